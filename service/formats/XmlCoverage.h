// What the signatures of a document cover, judged from the node sets their
// validated references selected (XML Signature Best Practices §2.1, "see
// what is signed"), and the node sets themselves, kept as marks on the
// document's own nodes: a reference's node set costs one walk over what it
// holds and a membership test costs one look-up, whatever the number of
// subtrees a transform took out.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "service/formats/XmlTree.h"

// A same-document node set (XMLDSig §4.3.3.2): the subtree of top (the
// whole document when null) less the subtrees of the excluded nodes.
struct XmlNodeSet {
    xmlNode* top = nullptr;
    std::vector<xmlNode*> excluded;
};

// One mark per node of a document (the document node, the elements and
// their other children; attributes and namespace declarations go with their
// element), reached through the node's _private pointer, which nothing else
// in the library uses. The document must outlive the marks.
class XmlDocumentNodes {
public:
    explicit XmlDocumentNodes(xmlDoc* doc);
    ~XmlDocumentNodes();
    XmlDocumentNodes(const XmlDocumentNodes&) = delete;
    XmlDocumentNodes& operator=(const XmlDocumentNodes&) = delete;

    // The document's size for the work budget: its nodes, attributes and
    // namespace declarations.
    unsigned long long size() const { return m_size; }

    // Makes set the current selection for Canonical XML, spending a visit
    // per node it holds; false when the budget ran out first.
    bool select(const XmlNodeSet& set, XmlWorkBudget& budget);
    // The current selection, for Canonical XML.
    const XmlNodeTest& selection() const { return m_selection; }
    // The current selection holds an element or a text: a reference to it
    // signs some content.
    bool selectionHasContent() const { return m_selectionHasContent; }
    // The nodes of the current selection, and of the document.
    size_t selectionSize() const { return m_selectionSize; }
    size_t nodeCount() const { return m_nodes.size(); }
    // The stamp of the last walk: the walks from one stamp to another make
    // up a union of node sets.
    u32 lastWalk() const { return m_stamp; }

    struct Mark;

private:
    class Selection : public XmlNodeTest {
    public:
        explicit Selection(const u32& stamp) : m_stamp(stamp) {}
        bool contains(const xmlNode* node) const override;

    private:
        const u32& m_stamp;
    };
    friend class XmlCoverageJudge;
    // perVisit: the nodes one visit of the budget pays for (a walk that
    // only marks costs a small part of one that canonicalises).
    template <typename Visit>
    bool walk(const XmlNodeSet& set, XmlWorkBudget& budget, unsigned perVisit, Visit visit);

    xmlDoc* m_doc;
    std::vector<xmlNode*> m_nodes;  // document order, the document node first
    std::unique_ptr<Mark[]> m_marks;
    unsigned long long m_size = 0;
    u32 m_stamp = 0;
    u32 m_selected = 0;
    Selection m_selection{m_selected};
    bool m_selectionHasContent = false;
    size_t m_selectionSize = 0;
};

// What one signature's validation found, for the coverage judgement.
struct XmlSignatureCoverage {
    xmlNode* signature = nullptr;
    bool valid = false;    // core validation passed: what it read (below) is not content
    // What the verification of a valid signature read and checked of its
    // own elements (null, empty: nothing):
    xmlNode* signedInfo = nullptr;      // the SignedInfo its value verified
    xmlNode* signatureValue = nullptr;  // the SignatureValue whose text it decoded
    // The KeyInfo it read, and in it the elements that carry the signer's
    // certificate or name it or its key (X509Data, X509Certificate,
    // X509IssuerSerial with its two parts, X509SubjectName, X509SKI,
    // KeyValue, RSAKeyValue, Modulus, Exponent).
    std::vector<xmlNode*> keyInfo;
    // The one QualifyingProperties read: the one whose SignedProperties a
    // validated reference signed (those, below), or the only one.
    xmlNode* qualifyingProperties = nullptr;
    xmlNode* signedProperties = nullptr;
    bool content = false;  // a validated reference carried content (node set or detached octets)
    std::vector<XmlNodeSet> sets;  // the node sets of its validated same-document references
    // The walks its validation made of those sets (valid only when every
    // reference validated).
    u32 firstWalk = 1, lastWalk = 0;
};

// The coverage of one signature.
struct XmlCoverageVerdict {
    bool whole = false;
    // The first part not covered: the path of an element (of its parent for
    // a text), of an attribute ("/a/b[1]/@name") or of a processing
    // instruction, or the document type's first declaration; "" when whole
    // or not judged.
    std::string firstUncovered;
    bool budgetSpent = false;    // the judgement ran out of work budget: not judged
};

// Marking and judging cost one visit of the budget per kCheapVisits nodes.
constexpr unsigned kCheapVisits = 16;

// A signature covers the whole document when its validated references carry
// content and every element, non-blank text, processing instruction and
// attribute of the document lies in the union of their node sets, and its
// document type declares nothing. Exempt is only what verification itself
// read of the valid signatures (XmlSignatureCoverage: the ds:Signature
// element, its SignedInfo, the value text of its SignatureValue, the KeyInfo
// elements that carry or name the signer's certificate or key, and the one
// QualifyingProperties with its ds:Object, in which the unsigned properties
// ETSI TS 101 903 defines at each place), each element with only the
// attributes the schema defines on it; an element without attributes that
// holds only ds:Signature elements; and comments. One verdict per
// signature, in order; the judgement spends the budget.
std::vector<XmlCoverageVerdict> judgeCoverage(XmlDocumentNodes& nodes,
                                              const std::vector<XmlSignatureCoverage>& signatures,
                                              XmlWorkBudget& budget);

// The text of a ds:SignatureValue element as verification reads it (XMLDSig
// §4.2, base64 text): its text up to its first child that is neither text
// nor a comment. Only that text is exempt from the coverage judgement.
std::string signatureValueText(const xmlNode* value);
