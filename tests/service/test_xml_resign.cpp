// Signing an XML document that already holds signatures, through
// libvantor.so: every earlier signature stays valid in ours and in xmlsec1,
// or signing is refused where one would break.
#include <set>

#include "xml_fixture.h"

namespace {

using namespace vtx;

// The values of the Id attributes of a signed file, in document order.
std::vector<std::string> idsOf(const std::string& text) {
    std::vector<std::string> ids;
    for (size_t at = 0; (at = text.find(" Id=\"", at)) != std::string::npos;) {
        at += 5;
        ids.push_back(text.substr(at, text.find('"', at) - at));
    }
    return ids;
}

// Signing a signed document, twice and three times, XAdES and plain, in
// place (output = input) or to a new file, over our own signatures and over
// xmlsec1's that leave room for more: after each signing every signature
// verifies, in ours and one by one in xmlsec1, ours cover the whole
// document and the earlier ones what they covered before, each XAdES
// signature keeps its signed properties, and no two elements carry the same
// Id.
TEST_F(XmlTest, ResigningKeepsEverySignatureValid) {
    struct Row {
        const char* what;
        std::string start;        // the document signed first
        int earlier;              // the signatures it holds
        std::vector<bool> cades;  // a signing each, XAdES or plain
        bool inPlace;
    };
    const Row rows[] = {
        {"XAdES three times, in place", kLayouts[0].xml, 0, {true, true, true}, true},
        {"plain three times, each to a new file", kLayouts[1].xml, 0, {false, false, false}, false},
        {"XAdES, plain, XAdES over a root that declares ds", kLayouts[2].xml, 0, {true, false, true}, true},
        {"an element already carries the SignedProperties Id",
         "<doc><p Id=\"xadesSignedProperties\">100</p></doc>", 0, {true, true}, false},
        {"over xmlsec1's signature that subtracts every signature", vt::readFile(fixtures->file("cosign-sha256.xml")),
         1, {true, false}, true},
        {"over xmlsec1's signature by Id", vt::readFile(fixtures->file("id-sha256.xml")), 1, {false, true}, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string current = write("resign" + std::to_string(n++) + ".xml", row.start);
        // What the earlier signatures cover before: xmlsec1's by Id leaves
        // the root around its element unsigned, and signing adds nothing it
        // would have to cover.
        std::vector<uint32_t> earlierCoverage;
        {
            Verified before(current);
            for (int i = 0; i < row.earlier; ++i)
                earlierCoverage.push_back(before.rec(i).status & VANTOR_STATUS_PARTIAL_COVERAGE);
        }
        for (size_t signing = 0; signing < row.cades.size(); ++signing) {
            const int count = row.earlier + static_cast<int>(signing) + 1;
            SCOPED_TRACE("after signing " + std::to_string(signing + 1));
            const std::string output = row.inPlace ? current : dir.file("resign" + std::to_string(n++) + ".xml");
            ASSERT_EQ(0u, sign(current, output, row.cades[signing], false));
            current = output;
            const std::string text = vt::readFile(current);
            const std::vector<std::string> ids = idsOf(text);
            EXPECT_EQ(ids.size(), std::set<std::string>(ids.begin(), ids.end()).size()) << text;

            Verified v(current);
            ASSERT_EQ(count, v.count());
            for (int i = 0; i < count; ++i) {
                SCOPED_TRACE("signature " + std::to_string(i + 1));
                const uint32_t s = v.rec(i).status;
                EXPECT_TRUE(s & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << s;
                // The other signatures and their signed properties are no
                // unsigned content.
                EXPECT_EQ(i < row.earlier ? earlierCoverage[i] : 0u, s & VANTOR_STATUS_PARTIAL_COVERAGE)
                    << std::hex << s;
                if (i >= row.earlier) {
                    EXPECT_EQ(row.cades[i - row.earlier] ? kXadesBits : 0u, s & kXadesBits);
                }
                std::string log;
                EXPECT_EQ(0, xmlsecVerify(current, &log, i + 1)) << log;
            }
        }
    }
}

// A signature over the whole document that does not subtract later
// signatures (xmlsec1's enveloped-signature transform) cannot stay valid
// beside another enveloped one, and a document that is itself a signature
// leaves nothing to sign: signing is refused with an error line, nothing is
// written, and a file signed in place stays as it was. A detached signature
// of such a document is made as before.
TEST_F(XmlTest, ResigningRefusedWhereASignatureWouldBreak) {
    const std::string detached = dir.file("detached.xml");
    ASSERT_EQ(0u, sign(write("content.xml", kLayouts[0].xml), detached, true, true));
    const std::string logFile = dir.file("vantor.log");
    api().set_string(VANTOR_OPT_LOGFILE, logFile.c_str());
    for (const std::string& fixture : {fixtures->file("enveloped-sha256.xml"), fixtures->file("two-signatures.xml"),
                                       detached}) {
        for (bool inPlace : {true, false}) {
            SCOPED_TRACE(fixture + (inPlace ? ", in place" : ", to a new file"));
            const std::string original = vt::readFile(fixture);
            const std::string input = write("signed.xml", original), output = dir.file("refused.xml");
            EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, sign(input, inPlace ? input : output, true, false));
            EXPECT_EQ(original, vt::readFile(input));
            EXPECT_FALSE(vt::fileExists(output));
        }
    }
    api().set_string(VANTOR_OPT_LOGFILE, "");
    const std::string lines = vt::readFile(logFile);
    EXPECT_NE(std::string::npos, lines.find("signature 1 of the document would not verify beside another")) << lines;
    EXPECT_NE(std::string::npos, lines.find("the document is itself a signature: nothing to sign")) << lines;

    const std::string input = write("signed.xml", vt::readFile(fixtures->file("enveloped-sha256.xml")));
    const std::string signature = dir.file("beside.xml");
    ASSERT_EQ(0u, sign(input, signature, true, true));
    std::string log;
    EXPECT_EQ(0, xmlsecVerify(input, &log)) << log;
    EXPECT_EQ(0, xmlsecVerify(signature, &log)) << log;
}

}  // namespace
