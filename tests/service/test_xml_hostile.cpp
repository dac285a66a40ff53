// Hostile and broken XML documents through libvantor.so: entities, wrapped
// and duplicated Ids, documents that are not XML or beyond the parser's
// limits; each is refused or read as signed, and libxml2's own messages go
// to the log, never to the host's standard error stream.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "xml_fixture.h"

namespace {

using namespace vtx;

// Hostile and unusual documents: each is refused or read without
// expanding entities, and a signature is valid only for what it signed.
TEST_F(XmlTest, HostileAndUnusualDocuments) {
    {
        SCOPED_TRACE("two signatures, in document order");
        Verified v(fixtures->file("two-signatures.xml"));
        ASSERT_EQ(0u, v.code);
        ASSERT_EQ(2, v.count());
        EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
        EXPECT_TRUE(v.rec(1).status & VANTOR_STATUS_SIGNATURE_VALID);
        EXPECT_STREQ(kSha256, v.rec(0).digestAlgorithm);
        EXPECT_STREQ(kSha1, v.rec(1).digestAlgorithm);
    }
    // A second element with the signed Id (before the signed one, or with
    // the signed one moved into a ds:Object): the reference resolves to
    // neither.
    for (const char* fixture : {"duplicate-id.xml", "wrapped.xml"}) {
        SCOPED_TRACE(fixture);
        Verified v(fixtures->file(fixture));
        ASSERT_EQ(0u, v.code);
        ASSERT_EQ(1, v.count());
        EXPECT_EQ(kCertBits, v.rec(0).status & kCertBits);
        EXPECT_EQ(0u, v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
    }
    {
        // The external entity stays an unexpanded reference: the signature
        // is read, and is not valid.
        Verified v(fixtures->file("xxe.xml"));
        ASSERT_EQ(0u, v.code);
        ASSERT_EQ(1, v.count());
        EXPECT_EQ(0u, v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
    }
    {
        // libxml2's amplification limit refuses the document.
        Verified v(fixtures->file("billion-laughs.xml"));
        EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, v.code);
        EXPECT_EQ(nullptr, v.result.signerList);
    }
    const std::string report = dir.file("report.xml");
    for (const std::string& file : {fixtures->file("nosig.xml"), write("text.xml", "not < xml"),
                                    dir.file("missing.xml")}) {
        SCOPED_TRACE(file);
        Verified v(file, "", report);
        EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, v.code);
        EXPECT_EQ(nullptr, v.result.signerList);
        EXPECT_NE(std::string::npos, vt::readFile(report).find("84000005"));
    }
}

// No libxml2 message reaches the host's standard error stream (descriptor
// 2), whatever part of libxml2 reports it: the parser stopping at a text
// node over its limit (verification and signing refuse the file with words
// of their own), the parser's errors on a document that is not XML, and a
// namespace name that is not absolute (a parser warning, then Canonical
// XML's refusal of the signed info). Each message is in the log instead.
TEST_F(XmlTest, LibxmlMessagesGoToTheLog) {
    std::string made;
    ASSERT_EQ(0, makeXmlCoverage(vt::shq(pki->key("qualified")) + " " + vt::shq(pki->cert("qualified")) + " " +
                                     vt::shq(dir.path()) + " --shape hugetext 11",
                                 &made))
        << made;
    const std::string huge = dir.file("hugetext-11.xml");
    const std::string notXml = write("not-xml.xml", "<Invoice><Amount>100</Invoice>");
    const std::string relative =
        tampered("enveloped-sha256.xml", "<Invoice xmlns=", "<Invoice xmlns:r=\"relative/name\" xmlns=");
    const std::string relativeInContent =
        write("relative-content.xml", std::regex_replace(vt::readFile(fixtures->file("enveloped-sha256.xml")),
                                                         std::regex("<cbc:ID>"), "<cbc:ID xmlns:r=\"relative/name\">"));
    const std::string beyond = "beyond the XML parser's limits (a text node over 10,000,000 bytes)";

    // What the process writes on descriptor 2 while fn runs.
    auto stderrOf = [this](const std::function<void()>& fn) {
        const std::string path = dir.file("stderr.txt");
        std::fflush(stderr);
        const int saved = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        fn();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        return vt::readFile(path);
    };
    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t code;
        std::string errorLine;  // "" none
        const char* libxml2;    // a message of libxml2's in the log
    };
    const std::string report = dir.file("report.xml");
    const std::vector<Row> rows = {
        {"verify, huge text", [&] { return Verified(huge, "", report).code; }, VANTOR_ERROR_INVALID_FILE,
         huge + ": " + beyond, "xmlSAX2Characters: huge text node"},
        {"sign, huge text", [&] { return sign(huge, dir.file("signed.xml"), true, false); }, VANTOR_ERROR_INVALID_FILE,
         huge + ": " + beyond, "xmlSAX2Characters: huge text node"},
        {"verify, not XML", [&] { return Verified(notXml).code; }, VANTOR_ERROR_INVALID_FILE,
         notXml + ": not a well-formed XML document", "Opening and ending tag mismatch"},
        {"verify, relative namespace name", [&] { return Verified(relative).code; }, 0,
         "Signature 0: its SignedInfo cannot be put in canonical form (Canonical XML 1.0)", "Relative namespace UR"},
        {"verify, relative namespace name in the content", [&] { return Verified(relativeInContent).code; }, 0,
         "Signature 0, reference 1: the referenced data cannot be put in canonical form (Canonical XML 1.0)",
         "Relative namespace UR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t code = 1;
        std::string printed;
        const std::string log = logged(row.name, [&] { printed = stderrOf([&] { code = row.call(); }); });
        EXPECT_EQ("", printed);
        EXPECT_EQ(row.code, code);
        EXPECT_NE(std::string::npos, log.find(std::string(", 2, 0, libxml2, ")) ) << log;
        EXPECT_NE(std::string::npos, log.find(row.libxml2)) << log;
        const std::vector<std::string> errors = errorLines(log);
        if (!row.errorLine.empty()) {
            ASSERT_EQ(1u, errors.size()) << log;
            EXPECT_NE(std::string::npos, errors[0].find(row.errorLine)) << errors[0];
        }
    }
    Verified v(huge, "", report);
    EXPECT_NE(std::string::npos, vt::readFile(report).find(beyond));
}

}  // namespace
