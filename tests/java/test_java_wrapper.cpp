// The Java wrapper in a real JVM. tests/java/VantorWrapperTest.java makes the
// calls and checks what a Java host sees; this fixture prepares what a JVM
// cannot prepare for itself (the SoftHSM2 token, whose configuration the
// module reads from the environment of the process that loads it), runs
// `java`, and checks the signed file with `openssl cms -verify`.
//
// In a sanitised build the JVM runs the sanitised library with the ASan
// runtime preloaded (see javaCommand): the native side is checked for memory
// errors as in every other test. LeakSanitizer cannot run inside a JVM, so
// leaks are measured by the Java program as resident memory instead.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"

namespace {

const char* const kToken = "vantor-java";
const char* const kPin = "pin-J4va-Sg";

// The Java program's command line for a group and its arguments.
std::string javaCommand(const std::string& group, const std::string& args) {
    std::string env;
    if (VANTOR_JAVA_PRELOAD[0] != '\0') {
        // The ASan runtime must be the first library of the process, and
        // libstdc++ must be there when it starts: ASan looks up the real
        // __cxa_throw once, at start-up, and the java launcher itself does
        // not load libstdc++. LeakSanitizer's tracer crashes inside the JVM
        // (detect_leaks=0); the JVM catches SIGSEGV for its own null checks
        // (handle_segv=0); the quarantine holds freed memory for a while and
        // would hide a leak in the resident-memory check (quarantine_size_mb=0).
        env = "LD_PRELOAD=" + vt::shq(VANTOR_JAVA_PRELOAD) +
              " ASAN_OPTIONS=detect_leaks=0:handle_segv=0:quarantine_size_mb=0:detect_odr_violation=0 ";
    }
    return env + vt::shq(VANTOR_JAVA_EXE) + " -cp " + vt::shq(std::string(VANTOR_JAR) + ":" + VANTOR_JAVA_TEST_JAR) +
           " VantorWrapperTest " + vt::shq(VANTOR_SO_PATH) + " " + group + " " + args + " 2>&1";
}

void runJava(const std::string& group, const std::string& args) {
    std::string out;
    int rc = vt::run(javaCommand(group, args), &out);
    EXPECT_TRUE(rc == 0 && out.find("ok " + group) != std::string::npos) << "exit status " << rc << "\n" << out;
    std::cout << out;
}

// Strings, refusals, contexts of 0: no token needed.
TEST(JavaWrapper, StringsReachTheSettersWholeAndRefusalsAreCodes) {
    vt::TempDir work;
    runJava("options", vt::shq(work.path()));
}

// A CAdES signature with a key on the token, made and verified through the
// wrapper; openssl accepts the envelope and finds the input in it.
TEST(JavaWrapper, SignsWithTheTokenAndVerifies) {
    vt::TestPki pki(false);
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    hsm.key(kToken, kPin, pki.key("qualified"), "signer", "01");
    hsm.cert(kToken, kPin, pki.certDer("qualified"), "signer", "01");
    vt::TempDir work;
    std::string input = work.file("contract.txt");
    vt::writeFile(input, "A contract signed from Java.\n");

    runJava("sign", vt::shq(work.path()) + " " + vt::shq(vt::softHsmModule()) + " " + vt::shq(kPin) + " " +
                        vt::shq(pki.caDir()) + " " + vt::shq(input));

    std::string log;
    ASSERT_EQ(0, vt::run("openssl cms -verify -binary -inform DER -in " + vt::shq(work.file("signed.p7m")) +
                             " -CAfile " + vt::shq(pki.chainPem()) + " -purpose any -out " +
                             vt::shq(work.file("content.txt")) + " 2>&1",
                         &log))
        << log;
    EXPECT_EQ(vt::readFile(input), vt::readFile(work.file("content.txt")));
}

// Thousands of verifications through the wrapper, of a good envelope and of
// one refused after its signer records were made (no certificates in it):
// the process's resident memory stays flat.
TEST(JavaWrapper, RepeatedVerificationKeepsMemoryFlat) {
    vt::TestPki pki(false);
    vt::TempDir work;
    vt::writeFile(work.file("doc.txt"), "Verified again and again.\n");
    std::string sign = "openssl cms -sign -binary -nodetach -outform DER -in " + vt::shq(work.file("doc.txt")) +
                       " -signer " + vt::shq(pki.cert("qualified")) + " -inkey " + vt::shq(pki.key("qualified"));
    std::string log;
    ASSERT_EQ(0, vt::run(sign + " -out " + vt::shq(work.file("valid.p7m")) + " 2>&1", &log)) << log;
    ASSERT_EQ(0, vt::run(sign + " -nocerts -out " + vt::shq(work.file("nocerts.p7m")) + " 2>&1", &log)) << log;

    runJava("memory", vt::shq(work.file("valid.p7m")) + " " + vt::shq(work.file("nocerts.p7m")));
}

// The hostile PDFs of tests/tools/make_hostile_pdfs.py verified and signed
// in the JVM: PoDoFo runs in the helper program, never in the JVM, so files
// that crashed or held the host give the codes the manifest names
// (VantorWrapperTest.pdf).
TEST(JavaWrapper, HostilePdfsLeaveTheJvmStanding) {
    vt::TestPki pki(false);
    vt::TempDir work;
    std::string out;
    ASSERT_EQ(0, vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_hostile_pdfs.py") +
                             " " + vt::shq(work.file("hostile")) + " " + vt::shq(pki.dir()) + " 2>&1",
                         &out))
        << out;
    runJava("pdf", vt::shq(work.path()) + " " + vt::shq(pki.p12("qualified", true)) + " " +
                       vt::shq(vt::TestPki::kP12Password) + " " + vt::shq(work.file("hostile/hostile.tsv")));
}

}  // namespace
