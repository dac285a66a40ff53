// The pieces of PDF signing on their own: the signature output device's
// placeholder search, byte ranges and signature writing; the update
// writer's cross-reference section and trailer; the free bottom for
// stacked fields; field names; the signature dictionary and appearance
// objects of a new field.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <podofo/podofo.h>

#include "service/formats/PdfSignedOutput.h"
#include "service/pdfhelper/HelperAnswers.h"
#include "service/pdfhelper/PdfIncrementalUpdate.h"
#include "service/pdfhelper/PdfSignOutputDevice.h"
#include "service/pdfhelper/PdfSignatureField.h"
#include "service/pdfhelper/PdfSignatureGenerator.h"
#include "service/pdfhelper/PdfText.h"

namespace {

using PoDoFo::PdfArray;
using PoDoFo::PdfDictionary;
using PoDoFo::PdfName;
using PoDoFo::PdfObject;
using PoDoFo::PdfReference;

const std::string kRangePlaceholder = "[ 0 1234567890 1234567890 1234567890]";
const std::string kBeacon(20000, '0');

std::string piecesText(const std::vector<ZelFilePiece>& pieces) {
    std::string text;
    for (const auto& piece : pieces) text.append(static_cast<const char*>(piece.data), piece.size);
    return text;
}

// What the device holds, read through it.
std::string deviceText(PdfSignOutputDevice& device) {
    std::string text(device.GetLength(), '\0');
    device.Seek(0);
    EXPECT_EQ(text.size(), device.Read(&text[0], text.size() + 10));
    return text;
}

const ZelByteArray kNoPrefix;

// The document as the helper hands it to the library, which signs it:
// prefix holds the bytes the device refers to, written receives the bytes
// written after them (the library's mapping of the device's file).
PdfSignedOutput signedOutput(PdfSignOutputDevice& device, const ZelByteArray& prefix, std::string& written) {
    pdfhelper::SignatureAnswer a;
    pdfhelper::describeWritten(device, a);
    written = deviceText(device).substr(a.prefixLength);
    return PdfSignedOutput(prefix.getData(), std::move(a), reinterpret_cast<u8*>(&written[0]));
}

const std::string kContentsPlaceholder = "<" + kBeacon + ">";

// The raw /ByteRange and /Contents values of a signature dictionary.
struct Placeholders {
    PoDoFo::PdfData range{kRangePlaceholder.data(), kRangePlaceholder.size()};
    PoDoFo::PdfData contents{kContentsPlaceholder.data(), kContentsPlaceholder.size()};
};

// A document: head, "/ByteRange" and its placeholder, "/Contents" and its
// placeholder, tail.
struct Layout {
    std::string text;
    size_t rangeAt = 0;     // the "[" of the /ByteRange value
    size_t contentsAt = 0;  // the "<" of the /Contents value
};
Layout layout(const std::string& head, const std::string& tail) {
    Layout l;
    l.text = head + "/ByteRange";
    l.rangeAt = l.text.size();
    l.text += kRangePlaceholder + "/Contents";
    l.contentsAt = l.text.size();
    l.text += kContentsPlaceholder + tail;
    return l;
}

// Writes the layout as PoDoFo's writer does: text in pieces, each
// placeholder in one write of its own object's bytes (PdfData::Write). The
// first `referred` bytes are referred to, not written.
void writeLayout(PdfSignOutputDevice& device, const Placeholders& p, const Layout& l, size_t referred = 0) {
    if (referred) device.ReferPrefix(l.text.data(), referred);
    device.ExpectPlaceholders(p.range, p.contents);
    auto text = [&](size_t from, size_t to) {
        if (to > from) device.Write(l.text.data() + from, to - from);
    };
    text(referred, l.rangeAt);
    device.Write(p.range.data().data(), p.range.data().size());
    text(l.rangeAt + kRangePlaceholder.size(), l.contentsAt);
    device.Write(p.contents.data().data(), p.contents.data().size());
    text(l.contentsAt + kContentsPlaceholder.size(), l.text.size());
}

// Text a caller may put anywhere in the document: an earlier signature's
// filled values, the placeholders' own text, a run of zeros.
const std::string kLookalikes = "(see /ByteRange" + kRangePlaceholder + "/Contents<" + kBeacon + "> and <>)";

// ISO 32000-1 §12.8.1 byte ranges: everything but the /Contents value, at
// the positions where the placeholders were written, whatever text stands
// before or after them. The same whether the device holds every byte or
// refers to the earlier part of the document (an incremental update's
// source) and holds the rest.
TEST(PdfSignOutputDevice, ByteRangeAndSignedBytes) {
    for (bool before : {false, true})
    for (bool after : {false, true})
    for (bool referred : {false, true}) {
        SCOPED_TRACE(std::string(before ? "lookalikes before" : "") + (after ? ", lookalikes after" : "") +
                     (referred ? ", earlier part referred" : ""));
        std::string head = "%PDF-1.7\n";
        if (before) head += "1 0 obj<</ByteRange[ 0 10 20 30]/Contents<ABCDEF>/Reason" + kLookalikes + ">>endobj\n";
        const size_t split = head.size();
        head += "3 0 obj<</Type/Sig";
        std::string tail = after ? "/Reason" + kLookalikes : "";
        tail += ">>endobj\ntrailer<</Root 4 0 R>>\n%%EOF\n";
        const Layout l = layout(head, tail);
        Placeholders p;
        PdfSignOutputDevice device;
        writeLayout(device, p, l, referred ? split : 0);
        ASSERT_TRUE(device.HasSignaturePosition());
        EXPECT_EQ(10000u, device.GetSignatureSize());
        device.AdjustByteRange();
        const size_t f = l.text.size();
        const size_t end = l.contentsAt + 20002;
        std::string expected = "[ 0 " + std::to_string(l.contentsAt) + " " + std::to_string(end) + " " +
                               std::to_string(f - end);
        expected += std::string(36 - expected.size(), ' ') + "]";
        std::string written = deviceText(device);
        ASSERT_EQ(f, written.size());
        EXPECT_EQ(expected, written.substr(l.rangeAt, 37));
        // The placeholder was replaced in place and nothing else changed.
        std::string restored = written;
        restored.replace(l.rangeAt, 37, kRangePlaceholder);
        EXPECT_EQ(l.text, restored);

        const ZelByteArray prefix(reinterpret_cast<const u8*>(l.text.data()), referred ? split : 0);
        std::string bytes;
        PdfSignedOutput output = signedOutput(device, prefix, bytes);
        std::string signedBytes;
        output.ForEachSignedRange([&](const u8* data, size_t n) { signedBytes.append(reinterpret_cast<const char*>(data), n); });
        EXPECT_EQ(written.substr(0, l.contentsAt) + written.substr(end), signedBytes);

        ASSERT_TRUE(output.SetSignature(ZelByteArray(reinterpret_cast<const u8*>("\x30\x03\x02\x01\x07"), 5)));
        std::string filled = written;
        filled.replace(l.contentsAt + 1, 10, "3003020107");
        EXPECT_EQ(filled, piecesText(output.Pieces()));
    }
}

TEST(PdfSignedOutput, SignatureIntoContents) {
    const Layout l = layout("%PDF-1.7\n1 0 obj<<", ">>endobj\n");
    struct Case {
        size_t length;
        bool fits;
    };
    for (Case c : {Case{1500, true}, Case{10000, true}, Case{10001, false}}) {
        SCOPED_TRACE(c.length);
        Placeholders p;
        PdfSignOutputDevice device;
        writeLayout(device, p, l);
        device.AdjustByteRange();
        std::string before = deviceText(device);
        std::string signature(c.length, '\0');
        for (size_t i = 0; i < c.length; ++i) signature[i] = static_cast<char>(i * 7 + 0xA0);
        const ZelByteArray data(reinterpret_cast<const u8*>(signature.data()), static_cast<u32>(signature.size()));
        std::string bytes;
        PdfSignedOutput output = signedOutput(device, kNoPrefix, bytes);
        EXPECT_EQ(10000u, output.SignatureCapacity());
        if (!c.fits) {
            EXPECT_FALSE(output.SetSignature(data));
            EXPECT_EQ(before, piecesText(output.Pieces()));
            continue;
        }
        ASSERT_TRUE(output.SetSignature(data));
        std::string after = piecesText(output.Pieces());
        ASSERT_EQ(before.size(), after.size());
        std::string hex;
        static const char* digits = "0123456789ABCDEF";
        for (unsigned char ch : signature) {
            hex += digits[ch >> 4];
            hex += digits[ch & 15];
        }
        EXPECT_EQ("<" + hex + std::string(20000 - hex.size(), '0') + ">", after.substr(l.contentsAt, 20002));
        EXPECT_EQ(before.substr(0, l.contentsAt), after.substr(0, l.contentsAt));
        EXPECT_EQ(before.substr(l.contentsAt + 20002), after.substr(l.contentsAt + 20002));
    }
}

// Only the placeholder objects themselves count: their text written by
// anything else, a placeholder written twice or not at all, or placeholders
// named after the writing began, give no position.
TEST(PdfSignOutputDevice, PlaceholdersNotWritten) {
    const Layout l = layout("%PDF-1.7\n1 0 obj<<", ">>endobj\n");
    struct Case {
        const char* name;
        std::function<void(PdfSignOutputDevice&, const Placeholders&)> write;
    };
    const Case cases[] = {
        {"their text, as one copy", [&](PdfSignOutputDevice& d, const Placeholders& p) {
             d.ExpectPlaceholders(p.range, p.contents);
             d.Write(l.text.data(), l.text.size());
         }},
        {"/Contents twice", [&](PdfSignOutputDevice& d, const Placeholders& p) {
             writeLayout(d, p, l);
             d.Write(p.contents.data().data(), p.contents.data().size());
         }},
        {"/ByteRange missing", [&](PdfSignOutputDevice& d, const Placeholders& p) {
             d.ExpectPlaceholders(p.range, p.contents);
             d.Write(l.text.data(), l.contentsAt);
             d.Write(p.contents.data().data(), p.contents.data().size());
         }},
        {"/ByteRange inside /Contents", [&](PdfSignOutputDevice& d, const Placeholders& p) {
             d.ExpectPlaceholders(p.range, p.contents);
             d.Write(l.text.data(), l.contentsAt);
             d.Write(p.contents.data().data(), p.contents.data().size());
             d.Seek(l.contentsAt + 100);
             d.Write(p.range.data().data(), p.range.data().size());
         }},
        {"another device's placeholders", [&](PdfSignOutputDevice& d, const Placeholders&) {
             Placeholders other;
             d.ExpectPlaceholders(other.range, other.contents);
             Placeholders written;
             d.Write(l.text.data(), l.rangeAt);
             d.Write(written.range.data().data(), written.range.data().size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placeholders p;
        PdfSignOutputDevice device;
        c.write(device, p);
        EXPECT_FALSE(device.HasSignaturePosition());
        EXPECT_THROW(device.AdjustByteRange(), PoDoFo::PdfError);
    }

    Placeholders p;
    PdfSignOutputDevice late;
    late.Write("%PDF", 4);
    EXPECT_THROW(late.ExpectPlaceholders(p.range, p.contents), PoDoFo::PdfError);

    // A referred prefix is never written over.
    PdfSignOutputDevice device;
    device.ReferPrefix(l.text.data(), l.text.size());
    device.Write("\n4 0 obj<</Type/Sig>>endobj\n", 28);
    device.Seek(10);
    EXPECT_THROW(device.Write("x", 1), PoDoFo::PdfError);
    EXPECT_EQ(l.text + "\n4 0 obj<</Type/Sig>>endobj\n", deviceText(device));
    EXPECT_THROW(device.ReferPrefix(l.text.data(), 10), PoDoFo::PdfError);
}

// The read-back of the written file: the signed document passes; a file
// whose /ByteRange or /Contents is not the one intended, or that cannot be
// read, does not.
TEST(PdfSignedOutput, CheckWritten) {
    const Layout l = layout("%PDF-1.7\n1 0 obj<</Type/Sig", "/Reason" + kLookalikes + ">>endobj\n%%EOF\n");
    Placeholders p;
    PdfSignOutputDevice device;
    writeLayout(device, p, l);
    device.AdjustByteRange();
    auto readFrom = [](const std::string& file) {
        return [&file](uint64_t offset, void* buffer, size_t length) {
            if (offset + length > file.size()) return false;
            std::memcpy(buffer, file.data() + offset, length);
            return true;
        };
    };
    std::string bytes;
    PdfSignedOutput output = signedOutput(device, kNoPrefix, bytes);
    const std::string unsignedFile = piecesText(output.Pieces());
    EXPECT_NE(nullptr, output.CheckWritten(unsignedFile.size(), readFrom(unsignedFile))) << "nothing signed yet";
    output.SetSignature(ZelByteArray(reinterpret_cast<const u8*>("\x30\x03\x02\x01\x07"), 5));
    const std::string good = piecesText(output.Pieces());
    EXPECT_EQ(nullptr, output.CheckWritten(good.size(), readFrom(good)));

    const size_t range = l.rangeAt, contents = l.contentsAt;
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
    };
    const Case cases[] = {
        {"a byte more", [](std::string& f) { f += '\n'; }},
        {"a range length changed", [&](std::string& f) { f[range + 4] = f[range + 4] == '9' ? '8' : '9'; }},
        {"a range written as text", [&](std::string& f) { f.replace(range, 3, "(0 "); }},
        {"the key moved", [&](std::string& f) { f[range - 1] = ' '; }},
        {"a signature digit", [&](std::string& f) { f[contents + 2] = 'F'; }},
        {"a filling zero", [&](std::string& f) { f[contents + 20000] = '1'; }},
        {"the string not closed", [&](std::string& f) { f[contents + 20001] = ')'; }},
        {"the /Contents key", [&](std::string& f) { f[contents - 3] = 'X'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = good;
        c.change(file);
        EXPECT_NE(nullptr, output.CheckWritten(file.size(), readFrom(file)));
    }
    EXPECT_NE(nullptr, output.CheckWritten(good.size(), [](uint64_t, void*, size_t) { return false; }));
}

// ISO 32000-1 §7.5.4, §7.5.6: subsections per run of consecutive numbers,
// the free-list head with a run from 1, /Size and /Prev, offsets as written.
TEST(PdfUpdateWriter, CrossReferenceSections) {
    std::vector<std::unique_ptr<PdfObject>> owned;
    std::vector<PdfObject*> list;
    for (uint32_t n : {40, 41, 42, 43, 44, 45, 46, 47, 1, 5, 6, 7}) {
        owned.push_back(std::make_unique<PdfObject>(PdfReference(n, 0), "Annot"));
        list.push_back(owned.back().get());
    }
    PdfObject trailer{PdfDictionary()};
    trailer.GetDictionary().AddKey(PdfName("Root"), PdfReference(1, 0));
    trailer.GetDictionary().AddKey(PdfName("Size"), static_cast<PoDoFo::pdf_int64>(30));
    trailer.GetDictionary().AddKey(PdfName("Prev"), static_cast<PoDoFo::pdf_int64>(999));
    trailer.GetDictionary().AddKey(PdfName("W"), PdfArray());  // from a cross-reference stream

    const std::string source = "%PDF-1.7 source bytes\n";
    PdfSignOutputDevice device;
    device.Write(source.data(), source.size());
    PdfWriter writer(list, trailer);
    writer.SetMinimumSize(30);
    writer.WriteUpdate(&device, 1234);
    std::string out = deviceText(device);

    size_t xref = out.find("xref\n");
    ASSERT_NE(std::string::npos, xref);
    auto offsetOf = [&](uint32_t n) { return out.find("\n" + std::to_string(n) + " 0 obj") + 1; };
    std::string table = "xref\n0 2\n0000000000 65535 f \n";
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsetOf(1));
    table += entry;
    table += "5 3\n";
    for (uint32_t n : {5, 6, 7}) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsetOf(n));
        table += entry;
    }
    table += "40 8\n";
    for (uint32_t n = 40; n <= 47; ++n) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsetOf(n));
        table += entry;
    }
    EXPECT_EQ(table, out.substr(xref, table.size()));
    // Objects in list order, the first right after the source.
    EXPECT_EQ(source.size(), offsetOf(40));
    EXPECT_LT(offsetOf(47), offsetOf(1));
    EXPECT_EQ("trailer\n<</Prev 1234/Root 1 0 R/Size 48>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n",
              out.substr(xref + table.size()));

    // /Size never below the source's.
    PdfSignOutputDevice small;
    std::vector<PdfObject*> one = {list[8]};  // object 1
    PdfWriter low(one, trailer);
    low.SetMinimumSize(30);
    low.WriteUpdate(&small, 10);
    EXPECT_NE(std::string::npos, deviceText(small).find("/Size 30>>"));
    EXPECT_THROW(low.WriteUpdate(nullptr, 10), PoDoFo::PdfError);
}

// A one-page PDF with signature fields: for each rect (left, bottom,
// right, top) a signed field, or an unsigned one with the given name.
struct FieldSpec {
    std::vector<double> rect;
    bool signedField;
    std::string name;
};
std::string pdfWithFields(const std::vector<FieldSpec>& fields) {
    PoDoFo::PdfMemDocument document;
    document.CreatePage(PoDoFo::PdfRect(0, 0, 600, 800));
    if (!fields.empty()) {
        PoDoFo::PdfAcroForm* form = document.GetAcroForm(true);
        PdfArray list;
        for (const FieldSpec& spec : fields) {
            PdfObject* field = document.GetObjects().CreateObject("Annot");
            PdfDictionary& d = field->GetDictionary();
            d.AddKey(PdfName("FT"), PdfName("Sig"));
            d.AddKey(PdfName("T"), PoDoFo::PdfString(spec.name));
            PdfArray rect;
            for (double v : spec.rect) rect.push_back(PdfObject(v));
            d.AddKey(PdfName("Rect"), rect);
            if (spec.signedField) d.AddKey(PdfName("V"), document.GetObjects().CreateObject("Sig")->Reference());
            list.push_back(field->Reference());
        }
        form->GetObject()->GetDictionary().AddKey(PdfName("Fields"), list);
    }
    PdfSignOutputDevice out;
    document.Write(&out);
    return deviceText(out);
}

double freeBottom(const std::vector<FieldSpec>& fields, int left, int bottom) {
    std::string pdf = pdfWithFields(fields);
    PdfSignatureGenerator generator;
    EXPECT_GE(generator.Load(pdf.data(), pdf.size()), 0);
    return generator.FindFreeBottom(left, bottom);
}

TEST(PdfSignatureGenerator, FindFreeBottom) {
    auto at = [](double left, double bottom) { return FieldSpec{{left, bottom, left + 200, bottom + 60}, true, ""}; };
    struct Case {
        const char* name;
        std::vector<FieldSpec> fields;
        int left, bottom;
        double expected;
    };
    const Case cases[] = {
        {"no form", {}, 50, 700, 700},
        {"below a signed field in the column", {at(50, 700)}, 50, 700, 615},
        {"below two stacked fields", {at(50, 700), at(50, 615)}, 50, 700, 530},
        {"another left edge", {at(60, 700)}, 50, 700, 700},
        {"/Fields order: 600 first", {at(50, 600), at(50, 650)}, 50, 700, 515},
        {"/Fields order: 650 first", {at(50, 650), at(50, 600)}, 50, 700, 565},
        {"an invisible signature never moves it", {FieldSpec{{0, 0, 0, 0}, true, ""}}, 0, 0, 0},
        {"a field above the requested bottom", {at(50, 750)}, 50, 700, 700},
        {"a field lower down still moves it", {at(50, 300)}, 50, 700, 215},
        {"an unsigned field", {FieldSpec{{50, 700, 250, 760}, false, "Signature1"}}, 50, 700, 700},
        {"cut toward zero", {at(50, 600.5)}, 50, 700, 515},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, freeBottom(c.fields, c.left, c.bottom));
    }
    PdfSignatureGenerator empty;
    EXPECT_EQ(-1.0, empty.FindFreeBottom(50, 700));
}

TEST(PdfSignatureGenerator, FieldNamesAreUnique) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::string expected;
    };
    std::vector<std::string> nine;
    for (int i = 1; i <= 9; ++i) nine.push_back("Signature" + std::to_string(i));
    const Case cases[] = {
        {"no form", {}, "Signature1"},
        {"an unsigned Signature1", {"Signature1"}, "Signature2"},
        {"after nine", nine, "Signature10"},
        {"a gap is filled", {"Signature2", "Other"}, "Signature1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FieldSpec> fields;
        for (const std::string& n : c.existing) fields.push_back({{0, 0, 0, 0}, false, n});
        std::string pdf = pdfWithFields(fields);
        PdfSignatureGenerator generator;
        ASSERT_EQ(0, generator.Load(pdf.data(), pdf.size()));
        EXPECT_EQ(c.expected, generator.FreeFieldName());
    }
    EXPECT_EQ(-1, PdfSignatureGenerator().Load("%PDF-1.4\nnot a pdf", 18));
}

// The new field and its signature dictionary as written.
TEST(PdfSignatureField, DictionaryAndAppearanceObjects) {
    std::string pdf = pdfWithFields({});
    PdfMemDocument document;
    document.Load(pdf.data(), pdf.size());
    document.SetWriteMode(PoDoFo::ePdfWriteMode_Compact);
    PdfSignatureField field(document.GetPage(0), PoDoFo::PdfRect(50, 100, 200, 100), &document,
                            PoDoFo::PdfString("Signature1"), "ETSI.CAdES.detached");
    field.SetSignatureReason(PoDoFo::PdfString("Reason:"), PoDoFo::PdfString("first"));
    field.SetSignatureReason(PoDoFo::PdfString("Why:"), PoDoFo::PdfString("second"));
    field.SetSignatureName(pdfTextString("Signed by:"), pdfTextString("Zoltán Győr"));
    field.SetSignaturePlaceholder(10000);
    field.SetGraphometricData(PoDoFo::PdfString("Tesvo_Sign_Biometric_Data"), PoDoFo::PdfString("GRAPHO"),
                              PoDoFo::PdfString("1.0"));
    field.SetAppearance(nullptr, std::string(2000, 'D').c_str());

    const PdfDictionary& sig = field.GetSignatureObject()->GetDictionary();
    std::string value;
    sig.GetKey(PdfName("SubFilter"))->ToString(value);
    EXPECT_EQ("/ETSI.CAdES.detached", value);
    EXPECT_EQ("second", sig.GetKey(PdfName("Reason"))->GetString().GetStringUtf8());
    const PdfObject* graphometric = sig.GetKey(PdfName("Tesvo_Sign_Biometric_Data"));
    ASSERT_TRUE(graphometric && graphometric->IsDictionary());
    EXPECT_EQ("GRAPHO", graphometric->GetDictionary().GetKey(PdfName("Encrypted_Graphometric_Data"))->GetString().GetStringUtf8());
    const PdfDictionary& widget = field.GetFieldObject()->GetDictionary();
    EXPECT_EQ(132, widget.GetKey(PdfName("F"))->GetNumber());
    EXPECT_EQ("Signature1", widget.GetKey(PdfName("T"))->GetString().GetStringUtf8());

    // PoDoFo's writer hands the device each placeholder object's own bytes,
    // so their positions are known; the raw values stand right after their
    // keys, /ByteRange first.
    PdfSignOutputDevice out;
    out.ExpectPlaceholders(field.GetByteRangePlaceholder(), field.GetContentsPlaceholder());
    document.Write(&out);
    ASSERT_TRUE(out.HasSignaturePosition());
    out.AdjustByteRange();
    std::string text = deviceText(out);
    size_t range = text.rfind("/ByteRange");
    ASSERT_NE(std::string::npos, range);
    const size_t contents = range + 10 + 37 + 9;
    std::string ranges = "[ 0 " + std::to_string(contents) + " " + std::to_string(contents + 20002) + " " +
                         std::to_string(text.size() - contents - 20002);
    ranges += std::string(36 - ranges.size(), ' ') + "]";
    EXPECT_EQ("/ByteRange" + ranges + "/Contents<" + kBeacon + ">", text.substr(range, 10 + 37 + 9 + 20002));
    EXPECT_NE(std::string::npos, text.find("/SigFlags 3"));

    // Resource names: n0, n2 and FRM exactly, the outer XObject "XOb" and
    // its number; n0 holds only the blank layer and is 100 x 100.
    const PdfObject* outerRef = widget.GetKey(PdfName("AP"))->GetDictionary().GetKey(PdfName("N"));
    PdfObject* outer = document.GetObjects().GetObject(outerRef->GetReference());
    const PdfDictionary& outerXObjects =
        outer->GetIndirectKey(PdfName("Resources"))->GetIndirectKey(PdfName("XObject"))->GetDictionary();
    PdfObject* frm = document.GetObjects().GetObject(outerXObjects.GetKey(PdfName("FRM"))->GetReference());
    const PdfDictionary& layers =
        frm->GetIndirectKey(PdfName("Resources"))->GetIndirectKey(PdfName("XObject"))->GetDictionary();
    ASSERT_TRUE(layers.HasKey(PdfName("n0")));
    ASSERT_TRUE(layers.HasKey(PdfName("n2")));
    PdfObject* n0 = document.GetObjects().GetObject(layers.GetKey(PdfName("n0"))->GetReference());
    PoDoFo::PdfRect box(n0->GetIndirectKey(PdfName("BBox"))->GetArray());
    EXPECT_EQ(100, box.GetWidth());
    EXPECT_EQ(100, box.GetHeight());
    char* buffer = nullptr;
    PoDoFo::pdf_long length = 0;
    n0->GetStream()->GetFilteredCopy(&buffer, &length);
    EXPECT_EQ("% DSBlank\n", std::string(buffer, length));
    PoDoFo::podofo_free(buffer);

    // The description is drawn cut to 1023 characters.
    PdfObject* n2 = document.GetObjects().GetObject(layers.GetKey(PdfName("n2"))->GetReference());
    n2->GetStream()->GetFilteredCopy(&buffer, &length);
    std::string content(buffer, length);
    PoDoFo::podofo_free(buffer);
    // The painter writes the text as hex strings; a field 100 high has the
    // description at y 80, the name at y 70 and the reason at y 60.
    auto hex = [](const std::string& s) {
        static const char* digits = "0123456789ABCDEF";
        std::string out = "<";
        for (unsigned char c : s) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out + ">";
    };
    EXPECT_NE(std::string::npos, content.find("5.000\n80.000\nTd " + hex(std::string(1023, 'D')) + " Tj"))
        << content.substr(0, 200);
    // The name line above it, in WinAnsiEncoding: "á" is E1, "ő" (which
    // it lacks) is "?".
    EXPECT_NE(std::string::npos, content.find("5.000\n70.000\nTd " + hex("Signed by: Zolt\xE1n Gy?r") + " Tj"));
    EXPECT_NE(std::string::npos, content.find("5.000\n60.000\nTd " + hex("Why: second") + " Tj"));
    EXPECT_EQ(std::string::npos, content.find("Reason:"));
}

// Caller texts (UTF-8) as PDF text strings (ISO 32000-1 §7.9.2.2, Annex
// D.2 and D.3) and as the WinAnsiEncoding bytes of an appearance line.
TEST(PdfText, TextStringsAndAppearanceText) {
    struct Case {
        const char* name;
        std::string text;
        std::string textString;  // the string's bytes: PDFDocEncoding, or FE FF and UTF-16BE
        std::string winAnsi;     // the bytes the painter draws
        size_t missing;
    };
    const std::string utf16 = "\xFE\xFF";
    const Case cases[] = {
        {"ASCII", "Quinn Qualified", "Quinn Qualified", "Quinn Qualified", 0},
        {"Latin letters", "Zolt\xC3\xA1n Cseg\xC3\xB6ldi", "Zolt\xE1n Cseg\xF6ldi", "Zolt\xE1n Cseg\xF6ldi", 0},
        {"euro, bullet, em dash", "\xE2\x82\xAC\xE2\x80\xA2\xE2\x80\x94", "\xA0\x80\x84", "\x80\x95\x97", 0},
        {"a letter neither has", "Gy\xC5\x91r", utf16 + std::string("\0G\0y\x01\x51\0r", 8), "Gy?r", 1},
        {"the byte-order mark's look-alike", "\xC3\xBE\xC3\xBF", utf16 + std::string("\0\xFE\0\xFF", 4), "\xFE\xFF", 0},
        {"beyond the BMP", "\xF0\x9D\x84\x9E!", utf16 + "\xD8\x34\xDD\x1E" + std::string("\0!", 2), "?!", 1},
        {"ISO 8859-1, not UTF-8", "\xE0\xE8", "\xE0\xE8", "\xE0\xE8", 0},
        {"an overlong form is not UTF-8", "\xC0\xAF", "\xC0\xAF", "\xC0\xAF", 0},
        {"a character cut at the end", "ab\xC3", "ab", "ab", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoDoFo::PdfString string = pdfTextString(c.text.c_str());
        std::string bytes;
        PdfObject(string).ToString(bytes);
        PoDoFo::PdfString expected(c.textString.data(), static_cast<PoDoFo::pdf_long>(c.textString.size()));
        std::string expectedBytes;
        PdfObject(expected).ToString(expectedBytes);
        EXPECT_EQ(expectedBytes, bytes);

        size_t missing = 99;
        PoDoFo::PdfString line = winAnsiText(c.text, 1023, &missing);
        PoDoFo::PdfRefCountedBuffer drawn =
            PoDoFo::PdfEncodingFactory::GlobalWinAnsiEncodingInstance()->ConvertToEncoding(line, nullptr);
        EXPECT_EQ(c.winAnsi, std::string(drawn.GetBuffer(), drawn.GetSize()));
        EXPECT_EQ(c.missing, missing);
    }
    size_t missing = 0;
    PoDoFo::PdfString cut = winAnsiText(std::string(5, 'x') + "\xC5\x91", 5, &missing);
    EXPECT_EQ(0u, missing);
    EXPECT_EQ("xxxxx", cut.GetStringUtf8());
    EXPECT_EQ("", pdfTextString(nullptr).GetStringUtf8());
}

}  // namespace
