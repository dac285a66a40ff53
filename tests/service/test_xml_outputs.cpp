// What XML signing and reading write through libvantor.so: the output names
// derived when none is set, nothing for a refused input or a read, and a
// warning for a TSA URL the XML signature does not use.
#include "xml_fixture.h"

namespace {

using namespace vtx;

// XAdES-BES as this library writes it holds no time stamp: a TSA URL set
// for XML signing is not contacted, and a warning line says that no time
// stamp is added.
TEST_F(XmlTest, TsaUrlGetsAWarning) {
    const std::string logFile = dir.file("vantor.log");
    api().set_string(VANTOR_OPT_LOGFILE, logFile.c_str());
    api().set_int(VANTOR_OPT_LOGLEVEL, 2);
    const std::string url = "http://127.0.0.1:" + std::to_string(vt::closedPort()) + "/tsa";
    const uint32_t rv = sign(write("doc.xml", kLayouts[0].xml), dir.file("signed.xml"), true, false, url);
    api().set_string(VANTOR_OPT_LOGFILE, "");
    api().set_int(VANTOR_OPT_LOGLEVEL, 1);
    EXPECT_EQ(0u, rv);
    const std::string log = vt::readFile(logFile);
    EXPECT_NE(std::string::npos, log.find("no time stamp is added to an XML signature (TSA URL " + url + ")")) << log;
}

// Output names when none is set: "<input>.xml" enveloped,
// "signed_<base name>.xml" beside a detached input; the context keeps its
// empty setting. Input that is not XML writes nothing.
TEST_F(XmlTest, OutputNamesAndRefusals) {
    const std::string input = write("doc.xml", "<doc>100</doc>");
    ASSERT_EQ(0u, sign(input, "", false, false));
    ASSERT_EQ(0u, sign(input, "", true, true));
    std::string log;
    EXPECT_EQ(0, xmlsecVerify(dir.file("doc.xml.xml"), &log)) << log;
    EXPECT_EQ(0, xmlsecVerify(dir.file("signed_doc.xml.xml"), &log)) << log;

    const std::string notXml = write("bad.xml", "<doc>unclosed");
    EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, sign(notXml, dir.file("bad-out.xml"), true, false));
    EXPECT_FALSE(vt::fileExists(dir.file("bad-out.xml")));
    EXPECT_EQ((std::vector<std::string>{"bad.xml", "doc.xml", "doc.xml.xml", "signed_doc.xml.xml"}),
              vt::listDir(dir.path()));
}

// Reading an ".xml" returns 0 and writes nothing, even for a missing file.
TEST_F(XmlTest, ReadWritesNothing) {
    for (const std::string& file : {fixtures->file("enveloped-sha256.xml"), dir.file("missing.xml")}) {
        SCOPED_TRACE(file);
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, file.c_str());
        api().read_set_string(ctx, VANTOR_OPT_OUTPUTFILE, dir.file("out").c_str());
        EXPECT_EQ(0u, api().read_read(ctx));
        api().read_cleanup(ctx);
        EXPECT_FALSE(vt::fileExists(dir.file("out")));
    }
}

}  // namespace
