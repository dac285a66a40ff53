// One message, one line, for every reader of the log: a certificate name and
// a file name holding characters that readers take for line ends, read back
// with Python's str.splitlines as the oracle.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

// The forged line a hostile name would start if it were written raw.
const char kForged[] = "[Mon Jan  1 00:00:00 2026], 1, 0, FORGED";

// Python's reading of the log: strict UTF-8 (every byte that is not UTF-8
// must have been escaped), split by str.splitlines, which also breaks at
// U+0085, U+2028, U+2029, \v, \f and \x1c-\x1e. Prints the number of lines
// so read, then the number of '\n' bytes, then how many lines start with a
// time stamp.
int pythonLineCounts(const std::string& log, std::string* out) {
    const char* script =
        "import sys\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "lines = raw.decode('utf-8').splitlines()\n"
        "stamped = sum(1 for l in lines if l.startswith('[') and '], ' in l)\n"
        "print(len(lines), raw.count(b'\\n'), stamped)\n";
    return vt::run("python3 -c " + vt::shq(script) + " " + vt::shq(log), out);
}

TEST(LogLines, HostileCertificateAndFileNamesStayOnTheirLine) {
    vt::TempDir dir;
    // A signer whose name holds U+2028, U+2029 and U+0085 around a forged
    // line, signed by openssl.
    const std::string name =
        std::string("Signer\xe2\x80\xa8") + kForged + "\xe2\x80\xa9x\xc2\x85y";
    const std::string key = dir.file("k.pem"), cert = dir.file("c.pem"), content = dir.file("content.txt");
    vt::writeFile(content, "hello\n");
    ASSERT_EQ(vt::run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -utf8 -keyout " + vt::shq(key) +
                      " -out " + vt::shq(cert) + " -subj " + vt::shq("/CN=" + name) + " 2>/dev/null"),
              0);
    // A file name with a line break, raw 0x85 and 0xFF bytes (not UTF-8) and
    // U+2028, each before a forged line.
    const std::string input = dir.file(std::string("doc\n") + kForged + "\x85" + kForged + "\xff" + kForged +
                                       "\xe2\x80\xa8" + kForged + ".p7m");
    ASSERT_EQ(vt::run("openssl cms -sign -nodetach -outform DER -in " + vt::shq(content) + " -signer " +
                      vt::shq(cert) + " -inkey " + vt::shq(key) + " -out " + vt::shq(input)),
              0);

    const std::string log = dir.file("vantor.log");
    {
        vt::DebugLog debug(log);
        vt::SoVerification v(input, VANTOR_FILETYPE_AUTO);
        ASSERT_EQ(v.code, 0u);
        ASSERT_EQ(v.count(), 1);
        // Missing file of the same name: its failure line names it too.
        vt::SoVerification missing(input + ".missing.p7m", VANTOR_FILETYPE_AUTO);
        EXPECT_EQ(missing.code, VANTOR_ERROR_FILE_NOT_FOUND);
    }

    std::string counts;
    ASSERT_EQ(pythonLineCounts(log, &counts), 0) << counts;
    int pythonLines = 0, newlines = 0, stamped = 0;
    ASSERT_EQ(std::sscanf(counts.c_str(), "%d %d %d", &pythonLines, &newlines, &stamped), 3) << counts;
    EXPECT_GT(newlines, 10);
    EXPECT_EQ(pythonLines, newlines);
    EXPECT_EQ(stamped, newlines);

    // The file names are there, escaped where they would break a line; the
    // signer's name, text its holder chose, is traced by its length only.
    const std::string text = vt::readFile(log);
    EXPECT_EQ(text.find("Signer\\u2028"), std::string::npos) << text;
    const std::string shownFile = std::string("doc\\n") + kForged + "\\x85" + kForged + "\\xFF" + kForged +
                                  "\\u2028" + kForged + ".p7m";
    EXPECT_NE(text.find(shownFile), std::string::npos) << text;
    EXPECT_NE(text.find(shownFile + ".missing.p7m"), std::string::npos) << text;
}

}  // namespace
