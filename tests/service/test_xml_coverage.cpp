// What part of an XML document its signatures cover, through libvantor.so,
// on shapes made by xmlsec1 and tests/tools/make_xml_coverage.py.
#include "xml_fixture.h"

namespace {

using namespace vtx;

// VANTOR_STATUS_PARTIAL_COVERAGE from what the validated references
// selected: real shapes that sign all the content (an enveloping signature,
// a root around the signature and its signed Object, a list of signatures,
// the XPath transform that leaves out the signatures, XAdES 1.2.2 and 1.3.2
// with signed and unsigned qualifying properties) read whole. What a reader
// sees and no signature signs does not: the root around signed parts (its
// name, and the order of the parts it holds), an element wrapped around the
// signed root, a processing instruction, a document type that declares
// something, a reference to a part, the moved element, a copy of a valid
// signature whose own ds:Object holds a forged amount, a signature over
// nothing, a filter that takes content out, and anything in a signature's
// machinery that verification does not read (a KeyName, also in a
// signature inserted into signed content, an element in SignatureValue,
// a note among the unsigned properties). The report and a warning line name
// the first part left unsigned. Every signature verifies in xmlsec1, except one with an
// element in its ds:Signature; one whose value goes on inside an element is
// not valid in ours.
TEST_F(XmlTest, CoverageOfTheDocument) {
    struct Row {
        const char* fixture;
        int index;
        bool partial;
        const char* uncovered;  // the part the report names; "" none
        bool valid = true;      // in ours
        bool xmlsecValid = true;
        const char* content = "";  // the detached content
    };
    const char* const keyName = "/Invoice/ds:Signature[1]/ds:KeyInfo[1]/ds:KeyName[1]";
    const Row rows[] = {
        {"enveloped-sha256.xml", 0, false, ""},
        {"root-id.xml", 0, false, ""},
        {"signed-root.xml", 0, false, ""},
        {"two-signatures.xml", 0, false, ""},
        {"enveloping.xml", 0, false, ""},
        {"root-object.xml", 0, false, ""},
        {"signature-list.xml", 0, false, "", true, true, "list-content.xml"},
        {"signature-list.xml", 1, false, "", true, true, "list-content.xml"},
        {"xpath-enveloped.xml", 0, false, ""},
        {"xades-bound.xml", 0, false, ""},
        {"xades-122.xml", 0, false, ""},
        {"xades-unsigned.xml", 0, false, ""},
        {"id-sha256.xml", 0, true, "/Envelope"},
        {"two-signatures.xml", 1, true, "/Envelope"},
        {"four-parts.xml", 0, true, "/inv:Batch"},
        {"four-parts-swapped.xml", 0, true, "/inv:Batch"},
        {"voided-root.xml", 0, true, "/VoidedRoot"},
        {"sub-element.xml", 0, true, "/inv:Batch"},
        {"wrapped-unique.xml", 0, true, "/Envelope"},
        {"cancelled.xml", 0, true, "/Cancelled"},
        {"draft-void.xml", 0, true, "/Draft"},
        {"root-object-attribute.xml", 0, true, "/Document"},
        {"root-object-pi.xml", 0, true, "/Document/processing-instruction('render')[1]"},
        {"stylesheet.xml", 0, true, "/processing-instruction('xml-stylesheet')"},
        {"dtd-attlist.xml", 0, true, "&lt;!ATTLIST Amount discount&gt;"},
        {"dtd-entity.xml", 0, true, "&lt;!ENTITY terms&gt;"},
        {"dtd-system.xml", 0, true, "&lt;!DOCTYPE Invoice SYSTEM \"invoice-defaults.dtd\"&gt;"},
        {"keyname.xml", 0, true, keyName},
        {"inserted-signature.xml", 1, true, keyName},
        {"value-child.xml", 0, true, "/Invoice/ds:Signature[1]/ds:SignatureValue[1]/Approved[1]"},
        {"value-split.xml", 0, true, "", false},
        {"xades-note.xml", 0, true,
         "/Invoice/ds:Signature[1]/ds:Object[1]/xades:QualifyingProperties[1]/xades:UnsignedProperties[1]/"
         "xades:Note[1]"},
        {"copied-signature.xml", 0, true, "/Invoice/ds:Signature[1]/ds:Object[1]"},
        {"copied-signature.xml", 1, true, "/Invoice/ds:Signature[1]/ds:Object[1]"},
        {"over-nothing.xml", 0, true, ""},
    };
    const std::string report = dir.file("report.xml");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fixture) + " #" + std::to_string(row.index));
        std::string log;
        EXPECT_EQ(row.xmlsecValid, xmlsecVerify(fixtures->file(row.fixture), &log, row.index + 1) == 0) << log;
        uint32_t s = 0;
        log = logged(row.fixture, [&] {
            Verified v(fixtures->file(row.fixture), *row.content ? fixtures->file(row.content) : "", report);
            ASSERT_LT(row.index, v.count());
            s = v.rec(row.index).status;
        });
        EXPECT_EQ(row.valid, (s & VANTOR_STATUS_SIGNATURE_VALID) != 0) << std::hex << s;
        EXPECT_EQ(row.partial, (s & VANTOR_STATUS_PARTIAL_COVERAGE) != 0) << std::hex << s;
        // The warning line names the same part (the report escapes it).
        std::string part = row.uncovered;
        for (const auto& escape : {std::make_pair("&lt;", "<"), std::make_pair("&gt;", ">")})
            for (size_t at; (at = part.find(escape.first)) != std::string::npos;) part.replace(at, 4, escape.second);
        if (!part.empty()) {
            EXPECT_NE(std::string::npos, log.find(", 2, 0, judgeCoverage, Signature " + std::to_string(row.index) +
                                                  " does not cover " + part + "\n"))
                << log;
        }
        const std::string text = vt::readFile(report);
        const size_t signer = [&] {
            size_t at = 0;
            for (int i = 0; i <= row.index; ++i) at = text.find("<signer ", at + 1);
            return at;
        }();
        const std::string expected = std::string("<warningMessage>The signature covers only part of the document") +
                                     (*row.uncovered ? std::string(": ") + row.uncovered + " is not signed<" : "<");
        const size_t warning = text.find(expected, signer);
        EXPECT_EQ(row.partial, warning != std::string::npos && warning < text.find("</signer>", signer)) << text;
    }
}

}  // namespace
