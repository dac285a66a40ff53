// Signed signature fields of a PDF form: which fields count, and the walk
// from the trailer to /Fields with its codes. The documents are small PDFs
// written here object by object, each showing one shape of the form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/pdfhelper/PdfSignatureFields.h"

using namespace PoDoFo;

namespace {

// A PDF 1.7 file of the numbered objects (1 0 obj ... in order) with a
// classic cross-reference table and the given trailer dictionary.
std::string makePdf(const std::vector<std::string>& objects, const std::string& trailer) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string trailerOf(size_t objects) { return "<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R >>"; }

// Object 1 the catalog, 2 the pages, 3 the page; the form objects follow as 4, 5, ...
std::vector<std::string> withForm(const std::string& catalogExtra, const std::vector<std::string>& more) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}

void load(PdfMemDocument& document, const std::string& pdf) {
    PdfError::EnableLogging(false);
    PdfError::EnableDebug(false);
    document.LoadFromBuffer(pdf.data(), static_cast<long>(pdf.size()));
}

const char* kSigDict = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached >>";

}  // namespace

TEST(PdfSignatureFields, CountsSignedSignatureFieldsOfEveryFormShape) {
    // Objects 4.. : fields and signature dictionaries.
    const std::vector<std::string> fields = {
        "<< /FT /Sig /T (signed) /V 8 0 R /Rect [0 0 0 0] >>",   // 4: signed
        "<< /FT /Sig /T (empty) /Rect [0 0 0 0] >>",             // 5: unsigned signature field
        "<< /FT /Tx /T (text) /V 8 0 R >>",                      // 6: another type with a dictionary value
        "<< /FT /Sig /T (second) /V 8 0 R >>",                   // 7: signed
        kSigDict,                                                // 8
        "<< /FT /Sig /T (number) /V 10 0 R >>",                  // 9: /V names no dictionary
        "42",                                                    // 10
        "<< /FT /Sig /T (dangling) /V 99 0 R >>",                // 11: /V names no object
        "[4 0 R 5 0 R 6 0 R 7 0 R 9 0 R 11 0 R]",                // 12: the fields as an object
        "<< /Fields 12 0 R >>",                                  // 13: a form as an object
    };
    const std::string all = "[4 0 R 5 0 R 6 0 R 7 0 R 9 0 R 11 0 R]";
    struct Case {
        const char* name;
        std::string catalog;
        int32_t count;
    };
    const Case cases[] = {
        {"direct form and fields", "/AcroForm << /Fields " + all + " >>", 2},
        {"indirect /Fields", "/AcroForm << /Fields 12 0 R >>", 2},
        {"indirect /AcroForm", "/AcroForm 13 0 R", 2},
        {"no form", "", 0},
        {"form without /Fields", "/AcroForm << >>", 0},
        {"/Fields not an array", "/AcroForm << /Fields 8 0 R >>", 0},
        {"/AcroForm not a dictionary", "/AcroForm 10 0 R", 0},
        {"only unsigned fields", "/AcroForm << /Fields [5 0 R 6 0 R] >>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> objects = withForm(c.catalog, fields);
        PdfMemDocument document;
        load(document, makePdf(objects, trailerOf(objects.size())));
        EXPECT_EQ(GetSignatureCount(document), c.count);
    }
}

// A /Root naming no object or no dictionary (-3) is refused by PoDoFo's
// loader already, so it cannot be shown through a loaded document.
TEST(PdfSignatureFields, WalkCodesNameTheStepThatFails) {
    struct Case {
        const char* name;
        std::string catalog;
        std::string trailer;
        int32_t collect;
    };
    const Case cases[] = {
        {"/Root direct", "", "<< /Size 5 /Root << /Type /Catalog >> >>", -2},
        {"no /AcroForm", "", "", -4},
        {"/AcroForm not a dictionary", "/AcroForm 4 0 R", "", -5},
        {"no /Fields", "/AcroForm << >>", "", -6},
        {"/Fields not an array", "/AcroForm << /Fields 4 0 R >>", "", -7},
        {"empty /Fields", "/AcroForm << /Fields [] >>", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> objects = withForm(c.catalog, {"17"});
        PdfMemDocument document;
        load(document, makePdf(objects, c.trailer.empty() ? trailerOf(objects.size()) : c.trailer));
        std::vector<PdfObject*> found;
        EXPECT_EQ(CollectSignedSignatureFields(document, found), c.collect);
        EXPECT_TRUE(found.empty());
        // Without a form or fields nothing is signed; the structural codes stay.
        EXPECT_EQ(GetSignatureCount(document), c.collect < -3 ? 0 : c.collect);
    }
}

TEST(PdfSignatureFields, FieldsComeInFieldsOrder) {
    std::vector<std::string> objects = withForm("/AcroForm << /Fields [6 0 R 4 0 R] >>",
                                                {"<< /FT /Sig /T (a) /V 5 0 R >>", kSigDict,
                                                 "<< /FT /Sig /T (b) /V 5 0 R >>"});
    PdfMemDocument document;
    load(document, makePdf(objects, trailerOf(objects.size())));
    std::vector<PdfObject*> found;
    ASSERT_EQ(CollectSignedSignatureFields(document, found), 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->Reference().ObjectNumber(), 6u);
    EXPECT_EQ(found[1]->Reference().ObjectNumber(), 4u);
}

TEST(PdfSignatureFields, DirectValuesWhereReferencesBelongAreRefused) {
    // ISO 32000-1 Table 218 and Table 252: /Fields elements and a field's /V
    // are indirect references; a direct value is an invalid data type rather
    // than a field that is silently skipped or read.
    const char* catalogs[] = {
        "/AcroForm << /Fields [<< /FT /Sig /V 4 0 R >>] >>",
        "/AcroForm << /Fields [5 0 R] >>",
    };
    for (const char* catalog : catalogs) {
        SCOPED_TRACE(catalog);
        std::vector<std::string> objects =
            withForm(catalog, {kSigDict, "<< /FT /Sig /V << /Type /Sig >> >>"});
        PdfMemDocument document;
        load(document, makePdf(objects, trailerOf(objects.size())));
        try {
            GetSignatureCount(document);
            ADD_FAILURE() << "no error";
        } catch (const PdfError& e) {
            EXPECT_EQ(e.GetError(), ePdfError_InvalidDataType);
        }
    }
}

TEST(PdfSignatureFields, IsSignedSignatureFieldLooksAtTheFieldOnly) {
    std::vector<std::string> objects = withForm("", {kSigDict, "<< /FT /Sig /V 4 0 R >>", "<< /FT /Sig >>",
                                                     "<< /FT (/Sig) /V 4 0 R >>", "[/FT /Sig /V 4 0 R]"});
    PdfMemDocument document;
    load(document, makePdf(objects, trailerOf(objects.size())));
    auto object = [&](unsigned n) { return document.GetObjects().GetObject(PdfReference(n, 0)); };
    EXPECT_FALSE(IsSignedSignatureField(document, nullptr));
    EXPECT_TRUE(IsSignedSignatureField(document, object(5)));
    EXPECT_FALSE(IsSignedSignatureField(document, object(6)));  // unsigned
    EXPECT_FALSE(IsSignedSignatureField(document, object(7)));  // /FT a string, not the name
    EXPECT_FALSE(IsSignedSignatureField(document, object(8)));  // not a dictionary
}
