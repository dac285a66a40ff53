#include "service/formats/XmlCoverage.h"

#include <libxml/entities.h>

#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "service/formats/XmlSigIds.h"

struct XmlDocumentNodes::Mark {
    u32 selected = 0;  // stamp of the last walk that held the node
    u32 excluded = 0;  // stamp of the last walk whose set excluded its subtree
    bool exempt = false;  // machinery of a valid signature
};

namespace {

using Mark = XmlDocumentNodes::Mark;

Mark* markOf(const xmlNode* node) { return node ? static_cast<Mark*>(node->_private) : nullptr; }

void exempt(const xmlNode* node) {
    if (Mark* m = markOf(node)) m->exempt = true;
}

// The nodes whose children are nodes of the tree (an entity reference's
// children are the entity's declaration, shared by every reference to it).
bool hasTreeChildren(const xmlNode* n) {
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE;
}

bool isText(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

// XMLDSig §4.2: the SignatureValue holds base64 text, read up to its first
// child that is neither text nor a comment; an element there is no part of
// the value, and the value does not go on past it.
bool isSignatureValuePart(const xmlNode* child) {
    return isText(child) || child->type == XML_COMMENT_NODE;
}

bool isBlank(const xmlNode* n) {
    for (const xmlChar* c = n->content; c && *c; ++c)
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') return false;
    return true;
}

// XML 1.0 §2.8: a document type that declares something (element types,
// attribute lists with their defaults, entities, notations) or names an
// external subset. A reader that applies it sees attributes and text that
// no signature covers: Canonical XML 1.0 §2.1 leaves the document type
// declaration out of every node set.
bool declaresSomething(const xmlNode* n) {
    if (n->type != XML_DTD_NODE) return false;
    const xmlDtd* dtd = reinterpret_cast<const xmlDtd*>(n);
    for (const xmlNode* d = dtd->children; d; d = d->next)
        if (d->type == XML_ELEMENT_DECL || d->type == XML_ATTRIBUTE_DECL || d->type == XML_ENTITY_DECL) return true;
    return dtd->notations || dtd->ExternalID || dtd->SystemID;
}

// Content a signature must cover: an element, a text that is not blank, an
// entity reference left unexpanded, a processing instruction (a style sheet
// before the root changes what a browser shows), a document type that
// declares something. Comments are not: Canonical XML without comments
// never signs them.
bool isContent(const xmlNode* n) {
    switch (n->type) {
        case XML_ELEMENT_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PI_NODE: return true;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: return !isBlank(n);
        case XML_DTD_NODE: return declaresSomething(n);
        default: return false;
    }
}

// Walks the subtree of top in document order (pre-order), calling enter for
// each node; enter returns whether to walk the node's children.
template <typename Enter>
void walkSubtree(xmlNode* top, Enter enter) {
    for (xmlNode* n = top; n;) {
        if (enter(n) && hasTreeChildren(n) && n->children) {
            n = n->children;
            continue;
        }
        while (n && n != top && !n->next) n = n->parent;
        if (!n || n == top) break;
        n = n->next;
    }
}

// The elements a standard defines for a part of the signature machinery,
// by namespace and local name, each with whether it holds text (a value)
// or only elements.
class Vocabulary {
public:
    Vocabulary(std::initializer_list<const char*> namespaces, std::initializer_list<const char*> elements,
               std::initializer_list<const char*> texts) {
        for (const char* ns : namespaces) {
            for (const char* name : elements) m_defined[key(ns, name)] = false;
            for (const char* name : texts) m_defined[key(ns, name)] = true;
        }
    }
    void add(const Vocabulary& other) { m_defined.insert(other.m_defined.begin(), other.m_defined.end()); }

    bool defines(const xmlNode* element) const { return find(element) != m_defined.end(); }
    bool holdsText(const xmlNode* element) const {
        auto it = find(element);
        return it != m_defined.end() && it->second;
    }

private:
    static std::string key(const char* ns, const char* name) { return std::string(ns) + ' ' + name; }
    std::unordered_map<std::string, bool>::const_iterator find(const xmlNode* element) const {
        if (!element || element->type != XML_ELEMENT_NODE || !element->ns || !element->ns->href)
            return m_defined.end();
        return m_defined.find(key(reinterpret_cast<const char*>(element->ns->href),
                                  reinterpret_cast<const char*>(element->name)));
    }
    std::unordered_map<std::string, bool> m_defined;
};

const char* const kNsDsig11 = "http://www.w3.org/2009/xmldsig11#";

// XMLDSig §4.4.4 and §4.4.2 (XMLDSig 1.1 §4.5.4 and §4.5.2 for the dsig11
// elements): X509Data and KeyValue, the key information verification reads.
const Vocabulary& keyVocabulary() {
    static const Vocabulary vocabulary = [] {
        Vocabulary v({kNsDs}, {"X509Data", "X509IssuerSerial", "KeyValue", "RSAKeyValue", "DSAKeyValue"},
                     {"X509IssuerName", "X509SerialNumber", "X509SKI", "X509SubjectName", "X509Certificate",
                      "X509CRL", "Modulus", "Exponent", "P", "Q", "G", "Y", "J", "Seed", "PgenCounter"});
        v.add(Vocabulary({kNsDsig11}, {"ECKeyValue", "NamedCurve"}, {"X509Digest", "PublicKey"}));
        return v;
    }();
    return vocabulary;
}

// The elements of ETSI TS 101 903 v1.2.2 and v1.3.2 (with the additions of
// ETSI EN 319 132-1 to the v1.3.2 namespace) and v1.4.1, and the XML
// Signature elements they use. Elements whose content the standard leaves
// open (xsd:any: OtherCertificate, UnsignedDataObjectProperty, ...) are
// defined, their text is not.
const Vocabulary& xadesVocabulary() {
    static const Vocabulary vocabulary = [] {
        Vocabulary v(
            {kNsXades, xmldsig::kXades122},
            {"QualifyingProperties", "SignedProperties", "UnsignedProperties", "SignedSignatureProperties",
             "SignedDataObjectProperties", "UnsignedSignatureProperties", "UnsignedDataObjectProperties",
             "UnsignedDataObjectProperty", "SigningCertificate", "SigningCertificateV2", "Cert", "CertDigest",
             "IssuerSerial", "SignaturePolicyIdentifier", "SignaturePolicyId", "SigPolicyId", "SigPolicyHash",
             "SigPolicyQualifiers", "SigPolicyQualifier", "SignaturePolicyImplied", "SPUserNotice", "NoticeRef",
             "NoticeNumbers", "SignatureProductionPlace", "SignatureProductionPlaceV2", "SignerRole", "SignerRoleV2",
             "ClaimedRoles", "CertifiedRoles", "CertifiedRolesV2", "CertifiedRoleV2", "OtherAttributeCertificate",
             "SignedAssertions", "SignedAssertion", "DataObjectFormat", "ObjectIdentifier",
             "DocumentationReferences", "CommitmentTypeIndication", "CommitmentTypeId", "ObjectReference",
             "CommitmentTypeQualifiers", "CommitmentTypeQualifier", "AllSignedDataObjects",
             "AllDataObjectsTimeStamp", "IndividualDataObjectsTimeStamp", "SignatureTimeStamp",
             "SigAndRefsTimeStamp", "RefsOnlyTimeStamp", "ArchiveTimeStamp", "XAdESTimeStamp", "OtherTimeStamp",
             "Include", "ReferenceInfo", "HashDataInfo", "XMLTimeStamp", "CounterSignature",
             "CompleteCertificateRefs", "CertRefs", "CompleteRevocationRefs", "CRLRefs", "CRLRef",
             "DigestAlgAndValue", "CRLIdentifier", "OCSPRefs", "OCSPRef", "OCSPIdentifier", "OtherRefs", "OtherRef",
             "AttributeCertificateRefs", "AttributeRevocationRefs", "CertificateValues", "OtherCertificate",
             "RevocationValues", "CRLValues", "OCSPValues", "OtherValues", "OtherValue", "AttrAuthoritiesCertValues",
             "AttributeRevocationValues", "QualifyingPropertiesReference", "Any"},
            {"SigningTime", "EncapsulatedTimeStamp", "EncapsulatedX509Certificate", "EncapsulatedCRLValue",
             "EncapsulatedOCSPValue", "EncapsulatedPKIData", "CertifiedRole", "X509AttributeCertificate",
             "IssuerSerialV2", "Identifier", "Description", "DocumentationReference", "SPURI", "Organization", "int",
             "ExplicitText", "MimeType", "Encoding", "City", "StreetAddress", "StateOrProvince", "PostalCode",
             "CountryName", "ClaimedRole", "Issuer", "IssueTime", "Number", "ResponderID", "ByName", "ByKey",
             "ProducedAt"});
        v.add(Vocabulary({xmldsig::kXades141},
                         {"TimeStampValidationData", "ArchiveTimeStamp", "SignaturePolicyStore", "SPDocSpecification",
                          "RenewedDigests"},
                         {"SignaturePolicyDocument", "SPDocLocalURI"}));
        v.add(Vocabulary({kNsDs}, {"DigestMethod", "CanonicalizationMethod", "Transforms", "Transform"},
                         {"DigestValue", "X509IssuerName", "X509SerialNumber", "XPath"}));
        v.add(Vocabulary({xmldsig::kXPathFilter2}, {}, {"XPath"}));
        return v;
    }();
    return vocabulary;
}

// Exempts top and, below it, what the vocabulary defines: its elements and
// the texts of those that hold text. Anything else (an element it does not
// define, with all below it, a text in an element that holds elements, a
// processing instruction) stays content, as do the subtrees of the
// elements skip holds. Returns the nodes visited.
template <typename Skip>
unsigned long long exemptDefined(xmlNode* top, const Vocabulary& vocabulary, Skip skip) {
    unsigned long long visited = 0;
    walkSubtree(top, [&](xmlNode* n) {
        ++visited;
        if (n->type == XML_ELEMENT_NODE) {
            if (!vocabulary.defines(n) || skip(n)) return false;
            exempt(n);
            return true;
        }
        if (isText(n) && vocabulary.holdsText(n->parent)) exempt(n);
        return false;
    });
    return visited;
}

unsigned long long exemptSubtree(xmlNode* top) {
    unsigned long long visited = 0;
    walkSubtree(top, [&visited](xmlNode* n) {
        ++visited;
        exempt(n);
        return true;
    });
    return visited;
}

bool isQualifyingProperties(const xmlNode* n) {
    return isElement(n, kNsXades, "QualifyingProperties") ||
           isElement(n, xmldsig::kXades122, "QualifyingProperties");
}

// A ds:Object that holds only qualifying properties (ETSI TS 101 903 §6.3),
// with no attribute but its Id: processing instructions inside it are
// judged on their own.
bool holdsOnlyQualifyingProperties(const xmlNode* object) {
    for (const xmlAttr* a = object->properties; a; a = a->next)
        if (a->ns || !xmlStrEqual(a->name, reinterpret_cast<const xmlChar*>("Id"))) return false;
    bool properties = false;
    for (const xmlNode* c = object->children; c; c = c->next) {
        if (isQualifyingProperties(c))
            properties = true;
        else if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE || (isText(c) && !isBlank(c)))
            return false;
    }
    return properties;
}

// XMLDSig §4 and ETSI TS 101 903 §4: what a valid signature adds to the
// document besides the content it signs, as far as verification reads it:
// the ds:Signature element, its SignedInfo, the value text of its
// SignatureValue, its KeyInfo with the X509Data and KeyValue in it, and a
// ds:Object holding only qualifying properties with the XAdES elements in
// them (a SignedProperties only when a reference of the signature signs
// it). Returns the nodes visited.
unsigned long long exemptMachinery(const XmlSignatureCoverage& s) {
    unsigned long long visited = 1;
    exempt(s.signature);
    for (xmlNode* child = s.signature->children; child; child = child->next) {
        ++visited;
        if (isElement(child, kNsDs, "SignedInfo")) {
            visited += exemptSubtree(child);
        } else if (isElement(child, kNsDs, "SignatureValue")) {
            exempt(child);
            for (xmlNode* t = child->children; t && isSignatureValuePart(t); t = t->next, ++visited) exempt(t);
        } else if (isElement(child, kNsDs, "KeyInfo")) {
            exempt(child);
            for (xmlNode* k = child->children; k; k = k->next, ++visited)
                if (isElement(k, kNsDs, "X509Data") || isElement(k, kNsDs, "KeyValue"))
                    visited += exemptDefined(k, keyVocabulary(), [](const xmlNode*) { return false; });
        } else if (isElement(child, kNsDs, "Object") && holdsOnlyQualifyingProperties(child)) {
            exempt(child);
            // SignedProperties that no reference of the signature signs
            // whole claim to be signed and are not.
            std::unordered_set<const xmlNode*> signedWhole;
            for (const XmlNodeSet& set : s.sets)
                if (set.excluded.empty()) signedWhole.insert(set.top);
            auto unsignedProperties = [&signedWhole](const xmlNode* n) {
                return isQualifyingProperties(n->parent) &&
                       xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>("SignedProperties")) &&
                       signedWhole.count(n) == 0;
            };
            for (xmlNode* q = child->children; q; q = q->next, ++visited)
                if (isQualifyingProperties(q)) visited += exemptDefined(q, xadesVocabulary(), unsignedProperties);
        }
    }
    return visited;
}

bool sameNamespace(const xmlNode* a, const xmlNode* b) {
    const xmlChar* x = a->ns ? a->ns->href : nullptr;
    const xmlChar* y = b->ns ? b->ns->href : nullptr;
    return x == y || (x && y && xmlStrEqual(x, y));
}

// "/a/b[2]/c[1]": qualified names, and below the document element the
// position among the siblings of the same name.
std::string elementPath(const xmlNode* element) {
    std::vector<std::string> steps;
    for (const xmlNode* n = element; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
        std::string step = reinterpret_cast<const char*>(n->name);
        if (n->ns && n->ns->prefix) step = std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":" + step;
        if (n->parent && n->parent->type == XML_ELEMENT_NODE) {
            int position = 1;
            for (const xmlNode* s = n->prev; s; s = s->prev)
                if (s->type == XML_ELEMENT_NODE && xmlStrEqual(s->name, n->name) && sameNamespace(s, n)) ++position;
            step += "[" + std::to_string(position) + "]";
        }
        steps.push_back(step);
    }
    std::string path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) path += "/" + *it;
    return path;
}

// Text of the document for a log line and the report, cut at a character
// boundary past a few hundred bytes.
std::string shortText(const xmlChar* text) {
    std::string s = text ? reinterpret_cast<const char*>(text) : "";
    const size_t kMax = 200;
    if (s.size() <= kMax) return s;
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut) + "...";
}

// The first thing a document type declares, as its markup begins:
// '<!DOCTYPE Order SYSTEM "x.dtd">', '<!ATTLIST Total discount>',
// '<!ENTITY % ext>'.
std::string declarationText(const xmlNode* n) {
    const xmlDtd* dtd = reinterpret_cast<const xmlDtd*>(n);
    if (dtd->ExternalID)
        return "<!DOCTYPE " + shortText(dtd->name) + " PUBLIC \"" + shortText(dtd->ExternalID) + "\">";
    if (dtd->SystemID) return "<!DOCTYPE " + shortText(dtd->name) + " SYSTEM \"" + shortText(dtd->SystemID) + "\">";
    for (const xmlNode* d = dtd->children; d; d = d->next) {
        if (d->type == XML_ELEMENT_DECL) return "<!ELEMENT " + shortText(d->name) + ">";
        if (d->type == XML_ATTRIBUTE_DECL)
            return "<!ATTLIST " + shortText(reinterpret_cast<const xmlAttribute*>(d)->elem) + " " +
                   shortText(d->name) + ">";
        if (d->type == XML_ENTITY_DECL) {
            const xmlEntityType type = reinterpret_cast<const xmlEntity*>(d)->etype;
            const bool parameter = type == XML_INTERNAL_PARAMETER_ENTITY || type == XML_EXTERNAL_PARAMETER_ENTITY;
            return std::string("<!ENTITY ") + (parameter ? "% " : "") + shortText(d->name) + ">";
        }
    }
    // Notations are kept in a table, not as nodes.
    return "<!NOTATION>";
}

// What the report names for an uncovered node: the path of an element (of
// its parent for a text), a processing instruction's path, a document
// type's first declaration.
std::string uncoveredText(const xmlNode* n) {
    if (n->type == XML_DTD_NODE) return declarationText(n);
    if (n->type != XML_PI_NODE) return elementPath(n->type == XML_ELEMENT_NODE ? n : n->parent);
    std::string step = "processing-instruction('" + shortText(n->name) + "')";
    if (n->parent && n->parent->type == XML_ELEMENT_NODE) {
        int position = 1;
        for (const xmlNode* s = n->prev; s; s = s->prev)
            if (s->type == XML_PI_NODE && xmlStrEqual(s->name, n->name)) ++position;
        step += "[" + std::to_string(position) + "]";
    }
    return (n->parent && n->parent->type == XML_ELEMENT_NODE ? elementPath(n->parent) : std::string()) + "/" + step;
}

}  // namespace

std::string signatureValueText(const xmlNode* value) {
    std::string text;
    for (const xmlNode* c = value->children; c && isSignatureValuePart(c); c = c->next)
        if (isText(c) && c->content) text += reinterpret_cast<const char*>(c->content);
    return text;
}

XmlDocumentNodes::XmlDocumentNodes(xmlDoc* doc) : m_doc(doc) {
    walkSubtree(reinterpret_cast<xmlNode*>(doc), [this](xmlNode* n) {
        m_nodes.push_back(n);
        ++m_size;
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttr* a = n->properties; a; a = a->next) ++m_size;
            for (xmlNs* ns = n->nsDef; ns; ns = ns->next) ++m_size;
        }
        return true;
    });
    m_marks.reset(new Mark[m_nodes.size()]);
    for (size_t i = 0; i < m_nodes.size(); ++i) m_nodes[i]->_private = &m_marks[i];
}

XmlDocumentNodes::~XmlDocumentNodes() {
    for (xmlNode* n : m_nodes) n->_private = nullptr;
}

bool XmlDocumentNodes::Selection::contains(const xmlNode* node) const {
    const Mark* m = markOf(node);
    return m && m->selected == m_stamp;
}

// Walks the nodes of set once, a new stamp marking them and the roots it
// excludes, and spends a visit per node (in steps, so that a spent budget
// stops a walk early).
template <typename Visit>
bool XmlDocumentNodes::walk(const XmlNodeSet& set, XmlWorkBudget& budget, unsigned perVisit, Visit visit) {
    const u32 stamp = ++m_stamp;
    if (!budget.spend(set.excluded.size() + 1)) return false;
    for (xmlNode* e : set.excluded)
        if (Mark* m = markOf(e)) m->excluded = stamp;
    xmlNode* top = set.top ? set.top : reinterpret_cast<xmlNode*>(m_doc);
    // A subtree of an excluded node is excluded whole.
    for (const xmlNode* a = top; a; a = a->parent) {
        const Mark* m = markOf(a);
        if (m && m->excluded == stamp) return true;
    }
    unsigned long long visited = 0;
    bool enough = true;
    walkSubtree(top, [&](xmlNode* n) {
        Mark* m = markOf(n);
        if (!enough || !m || m->excluded == stamp) return false;
        m->selected = stamp;
        visit(n);
        if (++visited == 4096) {
            enough = budget.spend(visited / perVisit);
            visited = 0;
        }
        return true;
    });
    return enough && budget.spend((visited + perVisit - 1) / perVisit);
}

bool XmlDocumentNodes::select(const XmlNodeSet& set, XmlWorkBudget& budget) {
    m_selectionHasContent = false;
    m_selectionSize = 0;
    const bool done = walk(set, budget, 1, [this](const xmlNode* n) {
        ++m_selectionSize;
        if (n->type == XML_ELEMENT_NODE || isText(n)) m_selectionHasContent = true;
    });
    m_selected = m_stamp;
    return done;
}

// The judgement of one signature after another over the same marks.
class XmlCoverageJudge {
public:
    XmlCoverageJudge(XmlDocumentNodes& nodes, XmlWorkBudget& budget) : m_nodes(nodes), m_budget(budget) {}

    XmlCoverageVerdict judge(const XmlSignatureCoverage& s) {
        XmlCoverageVerdict verdict;
        if (!s.content) return verdict;
        // The union of the node sets: a node is covered when the last walk
        // of one of them held it, which a range of stamps tells. The walks
        // validation made serve as they are when none came after them.
        u32 first = s.firstWalk, last = s.lastWalk;
        if (s.sets.empty() || last != m_nodes.m_stamp || first > last) {
            first = m_nodes.m_stamp + 1;
            for (const XmlNodeSet& set : s.sets) {
                if (!m_nodes.walk(set, m_budget, kCheapVisits, [](const xmlNode*) {})) {
                    verdict.budgetSpent = true;
                    return verdict;
                }
            }
            last = m_nodes.m_stamp;
        }
        m_first = first;
        m_last = last;
        if (!m_budget.spend(m_nodes.m_nodes.size() / kCheapVisits + 1)) {
            verdict.budgetSpent = true;
            return verdict;
        }
        const std::vector<xmlNode*>& order = m_nodes.m_nodes;
        for (size_t i = 0; i < order.size(); ++i) {
            xmlNode* n = order[i];
            const Mark& m = m_nodes.m_marks[i];
            if (!isContent(n)) continue;
            // A node set holds the document type node but Canonical XML
            // never renders it.
            if (n->type != XML_DTD_NODE && signedOrMachinery(m)) continue;
            if (n->type == XML_ELEMENT_NODE) {
                const Wrapper w = wrapper(n);
                if (w == Wrapper::Spent) {
                    verdict.budgetSpent = true;
                    return verdict;
                }
                if (w == Wrapper::Yes) continue;
            }
            verdict.firstUncovered = uncoveredText(n);
            return verdict;
        }
        verdict.whole = true;
        return verdict;
    }

private:
    enum class Wrapper { Yes, No, Spent };

    bool signedOrMachinery(const Mark& m) const { return m.exempt || (m.selected >= m_first && m.selected <= m_last); }

    // An element without attributes that holds signatures and nothing else
    // (blank text, comments; processing instructions are judged on their
    // own): a root or list around signatures, with nothing of its own. Its
    // children are looked at once and spent.
    Wrapper wrapper(const xmlNode* element) {
        if (element->properties) return Wrapper::No;
        bool signature = false, other = false;
        unsigned long long visited = 1;
        for (const xmlNode* c = element->children; c && !other; c = c->next, ++visited) {
            if (isElement(c, kNsDs, "Signature"))
                signature = true;
            else
                other = isContent(c) && c->type != XML_PI_NODE;
        }
        if (!m_budget.spend(visited / kCheapVisits + 1)) return Wrapper::Spent;
        return signature && !other ? Wrapper::Yes : Wrapper::No;
    }

    XmlDocumentNodes& m_nodes;
    XmlWorkBudget& m_budget;
    u32 m_first = 1, m_last = 0;  // the walks of the signature judged
};

std::vector<XmlCoverageVerdict> judgeCoverage(XmlDocumentNodes& nodes,
                                              const std::vector<XmlSignatureCoverage>& signatures,
                                              XmlWorkBudget& budget) {
    std::vector<XmlCoverageVerdict> verdicts;
    for (const XmlSignatureCoverage& s : signatures) {
        if (s.valid && !budget.spend(exemptMachinery(s) / kCheapVisits + 1)) {
            verdicts.resize(signatures.size());
            for (XmlCoverageVerdict& v : verdicts) v.budgetSpent = true;
            return verdicts;
        }
    }
    XmlCoverageJudge judge(nodes, budget);
    for (const XmlSignatureCoverage& s : signatures) verdicts.push_back(judge.judge(s));
    return verdicts;
}
