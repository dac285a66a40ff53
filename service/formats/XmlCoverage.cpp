#include "service/formats/XmlCoverage.h"

#include <libxml/entities.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "service/formats/XAdESPropertyValues.h"
#include "service/formats/XmlSigIds.h"

struct XmlDocumentNodes::Mark {
    u32 selected = 0;  // stamp of the last walk that held the node
    u32 excluded = 0;  // stamp of the last walk whose set excluded its subtree
    bool exempt = false;  // read by the verification of a valid signature
    unsigned attributes = 0;   // the attributes defined on it, when exempt (AttributeBit)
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
        if (d->type == XML_ELEMENT_DECL || d->type == XML_ATTRIBUTE_DECL || d->type == XML_ENTITY_DECL ||
            d->type == XML_PI_NODE)
            return true;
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

// The attributes the XML Signature and XAdES schemas define on the
// elements verification reads, one bit each (attributes without namespace).
enum AttributeBit : unsigned {
    kId = 1 << 0,
    kAlgorithm = 1 << 1,
    kURI = 1 << 2,
    kType = 1 << 3,
    kTarget = 1 << 4,
    kEncoding = 1 << 5,
    kMimeType = 1 << 6,
    kLowerUri = 1 << 7,        // "uri" of xades:HashDataInfo (v1.2.2)
    kReferencedData = 1 << 8,  // of xades:Include
    kAnyAttribute = 0xFFFF,    // a signed element: whatever it carries is signed
};

unsigned attributeBit(const xmlAttr* a) {
    static const struct {
        const char* name;
        unsigned bit;
    } kNames[] = {{"Id", kId},       {"Algorithm", kAlgorithm}, {"URI", kURI},           {"Type", kType},
                  {"Target", kTarget}, {"Encoding", kEncoding}, {"MimeType", kMimeType}, {"uri", kLowerUri},
                  {"referencedData", kReferencedData}};
    if (a->ns) return 0;
    for (const auto& n : kNames)
        if (xmlStrEqual(a->name, reinterpret_cast<const xmlChar*>(n.name))) return n.bit;
    return 0;
}

// The first attribute of an exempt element that the schema does not define
// on it (null: none).
const xmlAttr* undefinedAttribute(const xmlNode* element, unsigned allowed) {
    if (allowed == kAnyAttribute) return nullptr;
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        const unsigned bit = attributeBit(a);
        if (!bit || !(allowed & bit)) return a;
    }
    return nullptr;
}

// Exempts an element verification read, with the attributes the schema
// defines on it.
void exemptElement(const xmlNode* element, unsigned attributes) {
    if (Mark* m = markOf(element)) {
        m->exempt = true;
        m->attributes |= attributes;
    }
}

// Exempts the texts of an element that holds no element: its value.
void exemptValueText(const xmlNode* element) {
    for (const xmlNode* c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return;
    for (const xmlNode* c = element->children; c; c = c->next)
        if (isText(c)) exempt(c);
}

// The family of an element in the qualifying properties' schemas: 'x' for
// ETSI TS 101 903 v1.2.2 and v1.3.2 (with the additions of ETSI EN 319
// 132-1 to the v1.3.2 namespace), 'v' for v1.4.1, 'd' for XML Signature;
// 0 for any other.
char xadesFamily(const xmlNode* element) {
    if (!element->ns || !element->ns->href) return 0;
    const char* ns = reinterpret_cast<const char*>(element->ns->href);
    if (std::strcmp(ns, kNsXades) == 0 || std::strcmp(ns, xmldsig::kXades122) == 0) return 'x';
    if (std::strcmp(ns, xmldsig::kXades141) == 0) return 'v';
    if (std::strcmp(ns, kNsDs) == 0) return 'd';
    return 0;
}

using xades::PropertyValue;

// One element type of the unsigned qualifying properties: the attributes
// the schema defines on it, the type of its text value (None: it holds
// none), the element types it holds ("x:Name", "v:Name", "d:Name") and, of
// those, the ones it holds at most once. Types whose content the schema
// leaves open (xsd:any: UnsignedDataObjectProperty, OtherRef,
// OtherCertificate, OtherValue, XMLTimeStamp, and the ds:Signature of a
// CounterSignature, which is judged as a signature of its own) hold
// nothing verification reads; so does an XPath transform's expression,
// which it does not evaluate there.
struct PropertyType {
    unsigned attributes;
    PropertyValue value;
    std::vector<std::string> children;
    std::vector<std::string> once = {};
};

// ETSI TS 101 903 v1.3.2 §7.1 to §7.7 (v1.2.2 and v1.4.1 where they
// differ): below QualifyingProperties, the UnsignedProperties and what the
// schema puts at each place in them. SignedProperties are not here: what
// a validated reference signed is covered as signed, and nothing else is.
const std::unordered_map<std::string, PropertyType>& propertyTypes() {
    static const std::unordered_map<std::string, PropertyType> types = [] {
        std::unordered_map<std::string, PropertyType> t;
        const std::vector<std::string> timeStamp = {"x:Include", "x:ReferenceInfo", "x:HashDataInfo",
                                                    "d:CanonicalizationMethod", "x:EncapsulatedTimeStamp",
                                                    "x:XMLTimeStamp"};
        const std::vector<std::string> digest = {"d:DigestMethod", "d:DigestValue"};
        const std::vector<std::string> certificateValues = {"x:EncapsulatedX509Certificate", "x:OtherCertificate"};
        const std::vector<std::string> revocationValues = {"x:CRLValues", "x:OCSPValues", "x:OtherValues"};
        t["x:QualifyingProperties"] = {kId | kTarget, PropertyValue::None, {"x:UnsignedProperties"},
                                       {"x:UnsignedProperties"}};
        const std::vector<std::string> unsignedParts = {"x:UnsignedSignatureProperties",
                                                        "x:UnsignedDataObjectProperties"};
        t["x:UnsignedProperties"] = {kId, PropertyValue::None, unsignedParts, unsignedParts};
        t["x:UnsignedSignatureProperties"] = {
            kId, PropertyValue::None,
            {"x:CounterSignature", "x:SignatureTimeStamp", "x:CompleteCertificateRefs", "x:CompleteRevocationRefs",
             "x:AttributeCertificateRefs", "x:AttributeRevocationRefs", "x:SigAndRefsTimeStamp",
             "x:RefsOnlyTimeStamp", "x:CertificateValues", "x:RevocationValues", "x:AttrAuthoritiesCertValues",
             "x:AttributeRevocationValues", "x:ArchiveTimeStamp", "x:CompleteCertificateRefsV2",
             "x:AttributeCertificateRefsV2", "x:SigAndRefsTimeStampV2", "x:RefsOnlyTimeStampV2",
             "v:TimeStampValidationData", "v:ArchiveTimeStamp"}};
        t["x:UnsignedDataObjectProperties"] = {kId, PropertyValue::None, {"x:UnsignedDataObjectProperty"}};
        t["x:UnsignedDataObjectProperty"] = {kId, PropertyValue::None, {}};
        t["x:CounterSignature"] = {kId, PropertyValue::None, {}};
        for (const char* name : {"x:SignatureTimeStamp", "x:SigAndRefsTimeStamp", "x:RefsOnlyTimeStamp",
                                 "x:ArchiveTimeStamp", "x:SigAndRefsTimeStampV2", "x:RefsOnlyTimeStampV2",
                                 "v:ArchiveTimeStamp"})
            t[name] = {kId, PropertyValue::None, timeStamp, {"d:CanonicalizationMethod"}};
        t["x:Include"] = {kURI | kReferencedData, PropertyValue::None, {}};
        t["x:ReferenceInfo"] = {kId | kURI, PropertyValue::None, digest, digest};
        t["x:HashDataInfo"] = {kLowerUri, PropertyValue::None, {"d:Transforms"}};
        t["d:Transforms"] = {0, PropertyValue::None, {"d:Transform"}};
        t["d:Transform"] = {kAlgorithm, PropertyValue::None, {}};
        t["d:CanonicalizationMethod"] = {kAlgorithm, PropertyValue::None, {}};
        t["d:DigestMethod"] = {kAlgorithm, PropertyValue::None, {}};
        t["d:DigestValue"] = {0, PropertyValue::Digest, {}};
        t["x:EncapsulatedTimeStamp"] = {kId | kEncoding, PropertyValue::TimeStampToken, {}};
        t["x:XMLTimeStamp"] = {kId, PropertyValue::None, {}};
        for (const char* name : {"x:CompleteCertificateRefs", "x:AttributeCertificateRefs",
                                 "x:CompleteCertificateRefsV2", "x:AttributeCertificateRefsV2"})
            t[name] = {kId, PropertyValue::None, {"x:CertRefs"}};
        t["x:CertRefs"] = {0, PropertyValue::None, {"x:Cert"}};
        t["x:Cert"] = {kURI, PropertyValue::None, {"x:CertDigest", "x:IssuerSerial", "x:IssuerSerialV2"}};
        t["x:CertDigest"] = {0, PropertyValue::None, digest, digest};
        t["x:DigestAlgAndValue"] = {0, PropertyValue::None, digest, digest};
        const std::vector<std::string> issuerSerial = {"d:X509IssuerName", "d:X509SerialNumber"};
        t["x:IssuerSerial"] = {0, PropertyValue::None, issuerSerial, issuerSerial};
        t["x:IssuerSerialV2"] = {0, PropertyValue::IssuerSerial, {}};
        t["d:X509IssuerName"] = {0, PropertyValue::Name, {}};
        t["d:X509SerialNumber"] = {0, PropertyValue::Integer, {}};
        for (const char* name : {"x:CompleteRevocationRefs", "x:AttributeRevocationRefs"})
            t[name] = {kId, PropertyValue::None, {"x:CRLRefs", "x:OCSPRefs", "x:OtherRefs"}};
        t["x:CRLRefs"] = {0, PropertyValue::None, {"x:CRLRef"}};
        t["x:CRLRef"] = {0, PropertyValue::None, {"x:DigestAlgAndValue", "x:CRLIdentifier"}};
        t["x:CRLIdentifier"] = {kURI, PropertyValue::None, {"x:Issuer", "x:IssueTime", "x:Number"}};
        t["x:OCSPRefs"] = {0, PropertyValue::None, {"x:OCSPRef"}};
        t["x:OCSPRef"] = {0, PropertyValue::None, {"x:OCSPIdentifier", "x:DigestAlgAndValue"}};
        t["x:OCSPIdentifier"] = {kURI, PropertyValue::None, {"x:ResponderID", "x:ProducedAt"}};
        // v1.2.2: the responder's name as text; v1.3.2: ByName or ByKey.
        t["x:ResponderID"] = {0, PropertyValue::Name, {"x:ByName", "x:ByKey"}, {"x:ByName", "x:ByKey"}};
        t["x:OtherRefs"] = {0, PropertyValue::None, {"x:OtherRef"}};
        t["x:OtherRef"] = {0, PropertyValue::None, {}};
        for (const char* name : {"x:Issuer", "x:ByName"}) t[name] = {0, PropertyValue::Name, {}};
        for (const char* name : {"x:IssueTime", "x:ProducedAt"}) t[name] = {0, PropertyValue::DateTime, {}};
        t["x:Number"] = {0, PropertyValue::Integer, {}};
        t["x:ByKey"] = {0, PropertyValue::KeyHash, {}};
        for (const char* name : {"x:CertificateValues", "x:AttrAuthoritiesCertValues"})
            t[name] = {kId, PropertyValue::None, certificateValues};
        for (const char* name : {"x:RevocationValues", "x:AttributeRevocationValues"})
            t[name] = {kId, PropertyValue::None, revocationValues};
        t["x:OtherCertificate"] = {0, PropertyValue::None, {}};
        t["x:CRLValues"] = {0, PropertyValue::None, {"x:EncapsulatedCRLValue"}};
        t["x:OCSPValues"] = {0, PropertyValue::None, {"x:EncapsulatedOCSPValue"}};
        t["x:OtherValues"] = {0, PropertyValue::None, {"x:OtherValue"}};
        t["x:OtherValue"] = {0, PropertyValue::None, {}};
        t["x:EncapsulatedX509Certificate"] = {kId | kEncoding, PropertyValue::Certificate, {}};
        t["x:EncapsulatedCRLValue"] = {kId | kEncoding, PropertyValue::Crl, {}};
        t["x:EncapsulatedOCSPValue"] = {kId | kEncoding, PropertyValue::OcspResponse, {}};
        t["v:TimeStampValidationData"] = {kId | kURI, PropertyValue::None, {"x:CertificateValues", "x:RevocationValues"}};
        return t;
    }();
    return types;
}

std::string propertyKey(const xmlNode* element) {
    const char family = xadesFamily(element);
    return family ? std::string(1, family) + ":" + reinterpret_cast<const char*>(element->name) : std::string();
}

// The Id attributes of the elements of a signature, collected once for the
// same-document references of its unsigned properties. Counts the nodes it
// looked at into visited.
std::unordered_set<std::string> idsOf(xmlNode* signature, unsigned long long& visited) {
    std::unordered_set<std::string> ids;
    walkSubtree(signature, [&](xmlNode* n) {
        ++visited;
        if (n->type == XML_ELEMENT_NODE && hasAttribute(n, "Id")) ids.insert(attribute(n, "Id"));
        return true;
    });
    return ids;
}

// XMLDSig §4.3.3.2: a same-document reference "#id" to an element of the
// signature.
bool namesElementOf(const std::unordered_set<std::string>& signatureIds, const std::string& uri) {
    return uri.size() > 1 && uri[0] == '#' && signatureIds.count(uri.substr(1)) > 0;
}

// The attributes of an element of the unsigned properties whose values
// read as what the schema gives them: an algorithm the verifier knows, an
// Encoding XAdES defines for DER, a boolean, a same-document reference to
// an element of the signature; Id and Target are read as they stand (the
// QualifyingProperties is read only when its Target names the signature).
unsigned attributesThatRead(const xmlNode* element, unsigned defined,
                            const std::unordered_set<std::string>& signatureIds) {
    unsigned reads = defined;
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        const unsigned bit = attributeBit(a) & defined;
        if (!bit) continue;
        const std::string value = attribute(element, reinterpret_cast<const char*>(a->name));
        bool ok = true;
        if (bit == kAlgorithm) ok = xades::knownAlgorithm(value);
        if (bit == kEncoding) ok = xades::derEncodingUri(value);
        if (bit == kReferencedData) ok = value == "true" || value == "false" || value == "1" || value == "0";
        if (bit == kURI || bit == kLowerUri) ok = namesElementOf(signatureIds, value);
        if (!ok) reads &= ~bit;
    }
    return reads;
}

// The text of an element that holds no element (comments aside): its value.
bool valueText(const xmlNode* element, std::string& text) {
    for (const xmlNode* c = element->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE || c->type == XML_PI_NODE) return false;
        if (isText(c) && c->content) text += reinterpret_cast<const char*>(c->content);
    }
    return true;
}

// The Algorithm of the DigestMethod beside a DigestValue; empty without one.
std::string siblingDigestMethod(const xmlNode* element) {
    if (!element->parent) return std::string();
    for (const xmlNode* c = element->parent->children; c; c = c->next)
        if (isElement(c, kNsDs, "DigestMethod")) return attribute(c, "Algorithm");
    return std::string();
}

// Exempts top (an element of the type named key, in signature) and, below
// it, what the schema puts at each place, as far as it reads as its type:
// an element of another type there, or a second one where the schema has
// one, stays content with all below it; so do an attribute whose value does
// not read, a text value that does not decode as its type (ETSI TS 101 903
// §7: the DER of a time stamp, certificate, CRL or OCSP response, a
// distinguished name, an integer, a dateTime, base64 octets), a text where
// no value is, and processing instructions. Returns the nodes visited.
unsigned long long exemptByType(xmlNode* top, const std::string& key, xmlNode* signature) {
    const auto& types = propertyTypes();
    std::vector<std::pair<xmlNode*, const PropertyType*>> pending{{top, &types.at(key)}};
    unsigned long long visited = 0;
    const std::unordered_set<std::string> signatureIds = idsOf(signature, visited);
    while (!pending.empty()) {
        xmlNode* element = pending.back().first;
        const PropertyType& type = *pending.back().second;
        pending.pop_back();
        exemptElement(element, attributesThatRead(element, type.attributes, signatureIds));
        std::string text;
        if (type.value != PropertyValue::None && valueText(element, text) &&
            xades::propertyValueReads(type.value, text, siblingDigestMethod(element)))
            exemptValueText(element);
        std::vector<std::string> seen;
        for (xmlNode* c = element->children; c; c = c->next) {
            ++visited;
            if (c->type != XML_ELEMENT_NODE) continue;
            const std::string child = propertyKey(c);
            if (std::find(type.children.begin(), type.children.end(), child) == type.children.end()) continue;
            if (std::find(type.once.begin(), type.once.end(), child) != type.once.end()) {
                if (std::find(seen.begin(), seen.end(), child) != seen.end()) continue;
                seen.push_back(child);
            }
            pending.emplace_back(c, &types.at(child));
        }
    }
    return visited;
}

// XMLDSig §4 and ETSI TS 101 903 §4: what a valid signature adds to the
// document besides the content it signs, as far as its verification read
// it (XmlSignatureCoverage). Returns the nodes visited.
unsigned long long exemptMachinery(const XmlSignatureCoverage& s) {
    unsigned long long visited = 1;
    // A signature inside another one has its place there only as a XAdES
    // CounterSignature; elsewhere it is content of the outer signature's
    // elements, not machinery of the document.
    for (const xmlNode* p = s.signature->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent, ++visited) {
        if (!isElement(p, kNsDs, "Signature")) continue;
        if (propertyKey(s.signature->parent) != "x:CounterSignature") return visited;
        break;
    }
    exemptElement(s.signature, kId);
    // What the signature value and a reference signed: exempt also when
    // another signature of the document is judged.
    for (xmlNode* signedPart : {s.signedInfo, s.signedProperties}) {
        if (!signedPart) continue;
        walkSubtree(signedPart, [&visited](xmlNode* n) {
            ++visited;
            exemptElement(n, kAnyAttribute);
            return true;
        });
    }
    if (xmlNode* value = s.signatureValue) {
        exemptElement(value, kId);
        for (xmlNode* t = value->children; t && isSignatureValuePart(t); t = t->next, ++visited) exempt(t);
    }
    for (xmlNode* k : s.keyInfo) {
        ++visited;
        exemptElement(k, isElement(k, kNsDs, "KeyInfo") ? unsigned{kId} : 0u);
        exemptValueText(k);
    }
    if (xmlNode* properties = s.qualifyingProperties) {
        // XMLDSig §4.5: the Object's MimeType and Encoding are free text,
        // which nothing reads.
        if (isElement(properties->parent, kNsDs, "Object")) exemptElement(properties->parent, kId);
        visited += exemptByType(properties, "x:QualifyingProperties", s.signature);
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

// "/a/b[1]/@name", "/a/b[1]/@p:name".
std::string attributePath(const xmlAttr* a) {
    std::string name = reinterpret_cast<const char*>(a->name);
    if (a->ns && a->ns->prefix) name = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" + name;
    return elementPath(a->parent) + "/@" + name;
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
            if (n->type != XML_DTD_NODE && isSigned(m)) continue;
            if (m.exempt) {
                const xmlAttr* a = n->type == XML_ELEMENT_NODE ? undefinedAttribute(n, m.attributes) : nullptr;
                if (a) {
                    verdict.firstUncovered = attributePath(a);
                    return verdict;
                }
                bool spent = false;
                const xmlNs* declaration = n->type == XML_ELEMENT_NODE ? unreadDeclaration(n, spent) : nullptr;
                if (spent) {
                    verdict.budgetSpent = true;
                    return verdict;
                }
                if (!declaration) continue;
                verdict.firstUncovered = elementPath(n) + "/@xmlns" +
                                         (declaration->prefix ? ":" + shortText(declaration->prefix) : std::string());
                return verdict;
            }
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

    bool isSigned(const Mark& m) const { return m.selected >= m_first && m.selected <= m_last; }

    // The declaration ns of element is in scope at node, an element below
    // it: no element between them declares its prefix again.
    static bool inScope(const xmlNs* ns, const xmlNode* element, const xmlNode* node, unsigned long long& visited) {
        for (const xmlNode* n = node; n && n != element; n = n->parent)
            for (const xmlNs* d = n->nsDef; d; d = d->next, ++visited)
                if (d->prefix == ns->prefix || (d->prefix && ns->prefix && xmlStrEqual(d->prefix, ns->prefix)))
                    return false;
        return true;
    }

    // Namespaces in XML §3: a declaration of an exempt element is read when
    // an exempt element in its scope is named in it, or when a signed
    // element has it in scope (Canonical XML 1.0 §2.3 renders the namespace
    // nodes in scope of a signed element: the signature signs it there; the
    // canonicalisation methods verified are inclusive ones).
    // The first declaration read neither way (null: none); the walk is
    // spent from the budget.
    const xmlNs* unreadDeclaration(xmlNode* element, bool& spent) {
        if (!element->nsDef) return nullptr;
        std::vector<const xmlNs*> used;
        std::vector<xmlNode*> signedTops;
        unsigned long long visited = 0;
        walkSubtree(element, [&](xmlNode* n) {
            ++visited;
            if (n->type != XML_ELEMENT_NODE) return false;
            const Mark* m = markOf(n);
            // What a reference or a signature value signed (SignedInfo,
            // SignedProperties: exempt with any attribute).
            if (m && (isSigned(*m) || (m->exempt && m->attributes == kAnyAttribute))) {
                signedTops.push_back(n);
                return false;
            }
            if (m && m->exempt && n->ns) used.push_back(n->ns);
            return true;
        });
        const xmlNs* unread = nullptr;
        for (const xmlNs* ns = element->nsDef; ns && !unread; ns = ns->next) {
            bool read = std::find(used.begin(), used.end(), ns) != used.end();
            for (size_t i = 0; i < signedTops.size() && !read; ++i) read = inScope(ns, element, signedTops[i], visited);
            if (!read) unread = ns;
        }
        spent = !m_budget.spend(visited / kCheapVisits + 1);
        return spent ? nullptr : unread;
    }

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
        // Inside a signature nothing is a wrapper: what stands there is the
        // signature's own elements, or content.
        bool inSignature = false;
        if (signature && !other)
            for (const xmlNode* p = element->parent; p && p->type == XML_ELEMENT_NODE && !inSignature;
                 p = p->parent, ++visited)
                inSignature = isElement(p, kNsDs, "Signature");
        if (!m_budget.spend(visited / kCheapVisits + 1)) return Wrapper::Spent;
        return signature && !other && !inSignature ? Wrapper::Yes : Wrapper::No;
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
