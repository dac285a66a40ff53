// The work of an XML verification is bounded by its document, through
// libvantor.so: references are dereferenced only after the signature value
// verified, XPath filters run only in a form of bounded cost, and hostile
// shapes cost in proportion to their size.
#include <sys/resource.h>

#include <algorithm>
#include <functional>

#include "xml_fixture.h"

namespace {

using namespace vtx;

// XML Signature Best Practices: nothing a signature refers to is
// dereferenced or transformed before its value verified, and an XPath
// filter is evaluated only in a form of bounded cost, within libxml2's
// operation limit. The filters below are signed by xmlsec1, which accepts
// each signature; ours are not valid, and the log says which bound held.
// The hand-made file carries the cubic filter over 3000 elements (hours of
// evaluation) under a junk signature value: neither verifying nor reading it
// dereferences a reference, which only the log can show, as the bounds
// would stop the filter early too.
TEST_F(XmlTest, XPathFiltersRunOnlyAuthenticatedAndBounded) {
    // Filters of other forms than the one that subtracts the signatures are
    // refused before anything is dereferenced, whatever they would cost.
    for (const char* fixture : {"filter-nested.xml", "filter-union.xml", "filter-predicates.xml"}) {
        SCOPED_TRACE(fixture);
        std::string log;
        EXPECT_EQ(0, xmlsecVerify(fixtures->file(fixture), &log)) << log;
        uint32_t status = 0;
        log = logged(fixture, [&] {
            Verified v(fixtures->file(fixture));
            ASSERT_EQ(1, v.count());
            status = v.rec(0).status;
        });
        EXPECT_EQ(kCertBits, status & kCertBits);
        EXPECT_EQ(0u, status & VANTOR_STATUS_SIGNATURE_VALID);
        EXPECT_NE(std::string::npos,
                  log.find(", 1, 0, validate, Signature 0, reference 1: XPath Filter 2.0 \"subtract\" expression \""))
            << log;
        EXPECT_EQ(std::string::npos, log.find("dereferenced and transformed")) << log;
    }

    const std::string junk = fixtures->file("filter-junk.xml");
    std::string log = logged("junk-verify", [&] {
        Verified v(junk);
        ASSERT_EQ(1, v.count());
        // No certificate: nothing verified, nothing covered.
        EXPECT_EQ(VANTOR_STATUS_PARTIAL_COVERAGE, v.rec(0).status);
    });
    EXPECT_NE(std::string::npos, log.find("Signature 0: its value does not verify; no reference is dereferenced"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("dereferenced and transformed")) << log;
    EXPECT_EQ(std::string::npos, log.find("XPath")) << log;

    log = logged("junk-read", [&] {
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, junk.c_str());
        EXPECT_EQ(0u, api().read_read(ctx));
        api().read_cleanup(ctx);
    });
    EXPECT_NE(std::string::npos, log.find("<-- getFrom_xml")) << log;
    EXPECT_EQ(std::string::npos, log.find("does not verify")) << log;
    EXPECT_EQ(std::string::npos, log.find("dereferenced and transformed")) << log;
    EXPECT_EQ(std::string::npos, log.find("XPath")) << log;
}

// The work of a verification is bounded by its document, whoever signed the
// transforms (each file is made with a key of its own, so the signature
// value verifies). A thousand references to one element, or ten to the whole
// document, canonicalise it once and are valid; 200 references to nested
// elements stop at the work bound, 10,000 filter steps at the cap on
// transforms; of 100,000 empty ds:Signature elements after a valid signature
// only the first hundred get a record. The log tells which bound held.
TEST_F(XmlTest, WorkGrowsWithTheDocument) {
    std::string log;
    for (const char* control : {"references-1.xml", "same-references.xml"}) {
        EXPECT_EQ(0, xmlsecVerify(fixtures->file(control), &log)) << log;
        Verified v(fixtures->file(control));
        ASSERT_EQ(1, v.count());
        EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID) << control;
        // The root around the signed element is not signed.
        if (std::string(control) == "references-1.xml") {
            EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_PARTIAL_COVERAGE);
        }
    }
    struct Row {
        const char* fixture;
        const char* logLine;  // nullptr: no error line
        int records;
        bool valid;
    };
    const Row rows[] = {
        {"references-1000.xml", nullptr, 1, true},
        {"same-references.xml", nullptr, 1, true},
        {"nested-references.xml", "the verification's work bound is reached", 1, false},
        {"predicates.xml", "XPath Filter 2.0 \"subtract\" expression \"/descendant::*[count(*)>=0]", 1, false},
        {"transforms.xml", "More than 16 transforms in one reference: refused", 1, false},
        {"empty-signatures.xml",
         "100000 ds:Signature elements without SignedInfo: those after the first 100 get no record", 101, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        uint32_t status = 0;
        log = logged(row.fixture, [&] {
            Verified v(fixtures->file(row.fixture));
            ASSERT_EQ(row.records, v.count());
            status = v.rec(0).status;
            for (int i = 1; i < v.count(); ++i) EXPECT_EQ(VANTOR_STATUS_PARTIAL_COVERAGE, v.rec(i).status);
        });
        EXPECT_EQ(kCertBits, status & kCertBits);
        EXPECT_EQ(row.valid, (status & VANTOR_STATUS_SIGNATURE_VALID) != 0) << std::hex << status;
        if (row.logLine) {
            EXPECT_NE(std::string::npos, log.find(row.logLine)) << log.substr(0, 4000);
        }
        EXPECT_EQ(row.logLine ? 1u : 0u, errorLines(log).size()) << log.substr(0, 4000);
    }
}

// The CPU time (user and system, every thread of the process, in seconds)
// that fn spends; unlike wall-clock time it does not grow with the load of
// the machine. Children's time is not counted.
double cpuSeconds(const std::function<void()>& fn) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    fn();
    getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
}

// The shapes that cost minutes before (a filter of 48 string predicates
// around a large text; references with an unknown DigestMethod and filters
// over the document's own text; two thousand prefixes on the root around
// nested elements) are refused before anything is evaluated, or stop at the
// work bound, with one error line whose words the report repeats. Made at
// two sizes (tests/tools/make_xml_coverage.py --shape), the larger spends at
// most twice the node visits of the smaller (the "Work:" line), and at most
// about 2.5 times its CPU time (plus 30 ms for the cost of any call), so that
// work the counter does not charge cannot grow faster than the document
// either. The CPU time is the least of three verifications, which a loaded
// machine does not lower.
TEST_F(XmlTest, HostileShapesCostInProportion) {
    std::string log;
    struct Shape {
        const char* name;
        int scale;
        const char* words;  // the error line's words, repeated by the report
    };
    const Shape shapes[] = {
        {"strings", 64, "XPath Filter 2.0 \"subtract\" expression \"/descendant::*[contains(.,'q0') or"},
        {"translate", 10, "digest method urn:example:unknown-digest not supported"},
        {"namespaces", 1000, "the verification's work bound is reached"},
    };
    const std::string report = dir.file("report.xml");
    for (const Shape& shape : shapes) {
        unsigned long long work[2] = {0, 0};
        double cpu[2] = {0, 0};
        for (int doubled = 0; doubled < 2; ++doubled) {
            const int scale = shape.scale << doubled;
            const std::string name = std::string(shape.name) + "-" + std::to_string(scale) + ".xml";
            SCOPED_TRACE(name);
            std::string made;
            ASSERT_EQ(0, makeXmlCoverage(vt::shq(pki->key("qualified")) + " " + vt::shq(pki->cert("qualified")) +
                                             " " + vt::shq(dir.path()) + " --shape " + shape.name + " " +
                                             std::to_string(scale),
                                         &made))
                << made;
            uint32_t status = 0;
            log = logged(name, [&] {
                Verified v(dir.file(name), "", report);
                ASSERT_EQ(1, v.count());
                status = v.rec(0).status;
            });
            EXPECT_EQ(kCertBits, status & kCertBits);
            EXPECT_EQ(0u, status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << status;
            const std::vector<std::string> errors = errorLines(log);
            ASSERT_EQ(1u, errors.size()) << log.substr(0, 4000);
            EXPECT_NE(std::string::npos, errors[0].find(shape.words)) << errors[0];
            EXPECT_NE(std::string::npos,
                      vt::readFile(report).find(std::string("<errorMessage>Signature not valid: ") + shape.words));
            const size_t at = log.find(", Load, Work: ");
            ASSERT_NE(std::string::npos, at) << log.substr(0, 4000);
            work[doubled] = std::stoull(log.substr(at + 14));
            cpu[doubled] = cpuSeconds([&] { Verified v(dir.file(name)); });
            for (int run = 1; run < 3; ++run)
                cpu[doubled] = std::min(cpu[doubled], cpuSeconds([&] { Verified v(dir.file(name)); }));
        }
        EXPECT_GT(work[0], 0u);
        EXPECT_LE(work[1], 2 * work[0]) << shape.name;
        EXPECT_LE(cpu[1], 2.5 * cpu[0] + 0.030)
            << shape.name << ": " << cpu[0] << " s of CPU time, doubled " << cpu[1] << " s";
    }
}

}  // namespace
