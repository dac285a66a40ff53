// Detached XML signatures through libvantor.so: how their content is
// digested, and how their reference names it so that xmlsec1 finds it.
#include <filesystem>

#include "xml_fixture.h"

namespace {

using namespace vtx;

// Detached content is digested as its octets when the reference has no
// transforms, and as its canonical form after a Canonical XML transform
// (XMLDSig §4.4.3.2): the same document in canonical form (other octets)
// verifies only in the second case. xmlsec1, run beside each signature with
// the row's content under the referenced name, gives the same verdict.
TEST_F(XmlTest, DetachedContentOctetsOrCanonicalForm) {
    const std::string content = vt::readFile(fixtures->file("detached-content.xml"));
    std::string canonical;
    ASSERT_EQ(0, vt::run("xmllint --c14n " + vt::shq(fixtures->file("detached-content.xml")), &canonical));
    ASSERT_NE(content, canonical);
    std::string changed = content;
    changed.replace(changed.find(">100<"), 5, ">101<");
    struct Row {
        const char* what;
        const char* signature;
        std::string content;
        bool valid;
    };
    const Row rows[] = {
        {"no transforms, the signed octets", "detached-octets.xml", content, true},
        {"no transforms, the canonical form", "detached-octets.xml", canonical, false},
        {"C14N, the signed octets", "detached-c14n.xml", content, true},
        {"C14N, the canonical form", "detached-c14n.xml", canonical, true},
        {"C14N, another amount", "detached-c14n.xml", changed, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = dir.file("row" + std::to_string(n++));
        ASSERT_EQ(0, vt::run("mkdir " + vt::shq(folder)));
        const std::string signature = folder + "/signature.xml", contentFile = folder + "/detached-content.xml";
        vt::writeFile(signature, vt::readFile(fixtures->file(row.signature)));
        vt::writeFile(contentFile, row.content);
        std::string log;
        EXPECT_EQ(row.valid, xmlsecVerify(signature, &log) == 0) << log;
        Verified v(signature, contentFile);
        ASSERT_EQ(1, v.count());
        const uint32_t s = v.rec(0).status;
        EXPECT_EQ(kCertBits, s & kCertBits);
        EXPECT_EQ(row.valid, (s & VANTOR_STATUS_SIGNATURE_VALID) != 0) << std::hex << s;
        // A detached signature covers the whole of its content; one that
        // does not verify covers nothing.
        EXPECT_EQ(row.valid ? 0u : VANTOR_STATUS_PARTIAL_COVERAGE, s & VANTOR_STATUS_PARTIAL_COVERAGE);
    }
}

// A detached reference is the path from the signature's folder to its
// input, percent-encoded as RFC 3986 asks, whatever the signer's working
// directory: xmlsec1, run in the signature's folder, finds the input. The
// derived name is signed_<base name>.xml beside the input.
TEST_F(XmlTest, DetachedReferencesResolve) {
    struct Row {
        const char* name;
        const char* uri;
        bool relativeInput;  // named from the signer's working directory
        bool outputElsewhere;
    };
    const Row rows[] = {
        {"a#b.xml", "a%23b.xml", true, false},
        {"with space.xml", "with%20space.xml", false, false},
        {"100%.xml", "100%25.xml", true, false},
        {"caf\xc3\xa9.xml", "caf%C3%A9.xml", false, false},
        {"a:b.xml", "a%3Ab.xml", true, false},
        {"a#b.xml", "../docs/a%23b.xml", true, true},
    };
    ASSERT_EQ(0, vt::run("mkdir -p " + vt::shq(dir.file("docs")) + " " + vt::shq(dir.file("out"))));
    // The signer works in the scratch folder; the test's own is restored.
    struct WorkingDirectory {
        std::string saved;
        explicit WorkingDirectory(const std::string& to) : saved(std::filesystem::current_path()) {
            std::filesystem::current_path(to);
        }
        ~WorkingDirectory() { std::filesystem::current_path(saved); }
    } cwd(dir.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.outputElsewhere ? ", output in another folder" : ""));
        const std::string input = write("docs/" + std::string(row.name), kLayouts[0].xml);
        const std::string signature = row.outputElsewhere ? dir.file("out/signature.xml")
                                                          : dir.file("docs/signed_" + std::string(row.name) + ".xml");
        ASSERT_EQ(0u, sign(row.relativeInput ? "docs/" + std::string(row.name) : input,
                           row.outputElsewhere ? "out/signature.xml" : "", true, true));
        ASSERT_TRUE(vt::fileExists(signature));
        EXPECT_NE(std::string::npos, vt::readFile(signature).find("URI=\"" + std::string(row.uri) + "\""));
        std::string log;
        EXPECT_EQ(0, xmlsecVerify(signature, &log)) << log;
        Verified v(signature, input);
        ASSERT_EQ(1, v.count());
        EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
    }
}

}  // namespace
