#include "service/formats/CXAdESVerifier.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "foundation/ZelBase64.h"
#include "foundation/ZelLogger.h"
#include "foundation/crypto/ZelDigest.h"
#include "pki/AlgorithmOids.h"
#include "pki/EssCertId.h"
#include "pki/RsaSignature.h"
#include "service/atomicfile.h"
#include "service/formats/XmlCoverage.h"
#include "service/formats/XmlSigIds.h"
#include "service/formats/XmlTree.h"
#include "vantor.h"

namespace {

// The work of one verification grows with its document, whatever its
// signatures ask (XML Signature Best Practices §2.1 and §2.3: anyone can
// sign transforms with a key of their own): a budget of node visits, a
// constant multiple of the document, shared by every reference, transform
// and coverage judgement, and caps on what one signature may ask.
const unsigned long long kBudgetBase = 1000000ULL;
const unsigned long long kBudgetPerNode = 8ULL;
const int kMaxReferences = 1000;  // per signature
const int kMaxTransforms = 16;    // per reference, each XPath of a filter counted
// ds:Signature elements without SignedInfo (nothing to validate) that get a
// record; the rest are left out.
const int kMaxBareSignatures = 100;

// Base64 of an XML text: line breaks and indentation are not part of the
// value (XMLDSig §4.2 base64Binary).
bool decodeBase64Text(const std::string& text, ZelByteArray& out) {
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    if (compact.empty()) return false;
    return base64DecodeText(reinterpret_cast<const u8*>(compact.data()), static_cast<u32>(compact.size()), out);
}

// The elements of the document by their Id attribute. A value held by two
// elements resolves to neither: a second element with the signed Id is how
// a signature-wrapping attack moves the signed content aside.
class IdIndex {
public:
    explicit IdIndex(xmlNode* root) {
        forEachElement(root, [this](xmlNode* n) {
            if (hasAttribute(n, "Id")) m_ids[attribute(n, "Id")].push_back(n);
        });
    }
    xmlNode* find(const std::string& id) const {
        auto it = m_ids.find(id);
        return it != m_ids.end() && it->second.size() == 1 ? it->second[0] : nullptr;
    }
    size_t count(const std::string& id) const {
        auto it = m_ids.find(id);
        return it == m_ids.end() ? 0 : it->second.size();
    }

private:
    std::map<std::string, std::vector<xmlNode*>> m_ids;
};

// The data of a reference while its transforms run: a node set (a subtree
// of a document, less excluded subtrees) or octets (XMLDSig §4.4.3.3).
struct ReferenceData {
    xmlDoc* doc = nullptr;
    xmlNode* top = nullptr;  // null: the whole document
    std::vector<xmlNode*> excluded;
    bool isBytes = false;
    std::string bytes;
    bool external = false;  // the detached content, not this document
    XmlDocPtr owned;        // the detached content, parsed for a node-set transform
    // A Canonical XML transform ran: the node set stands for its canonical
    // octets, made only when they are digested.
    bool canonical = false;
    bool withComments = false;
    // XMLDSig §4.3.3.3: "" and "#id" select a node set without comment
    // nodes, which a Canonical XML with comments transform then has none
    // of to write.
    bool withoutComments = false;
    // Why the reference selects nothing, in words; "" when it does.
    std::string unresolved;
};

struct DocumentScope {
    xmlDoc* doc;
    const IdIndex* ids;
    const char* detachedContent;
    XmlDocumentNodes* nodes;
    XmlWorkBudget* budget;
    const std::vector<xmlNode*>* signatures;  // every ds:Signature element
};

// XMLDSig §4.4.3.2: "" the whole document, "#name" the element whose Id
// attribute is name, anything else the detached content, as octets: what
// the signer digested is told by the transforms, not guessed from whether
// the octets parse. The XPointer forms ("#xpointer(...)") are not
// resolved, nor other attributes of type ID (a SAML "ID").
bool dereference(const DocumentScope& scope, xmlNode* reference, ReferenceData& data) {
    if (!hasAttribute(reference, "URI") || !attribute(reference, "URI").empty()) {
        std::string uri = attribute(reference, "URI");
        if (!uri.empty() && uri[0] == '#') {
            const std::string id = uri.substr(1);
            if (id.compare(0, 9, "xpointer(") == 0) {
                data.unresolved = "the XPointer form is not resolved (only URI=\"\" and \"#\" with an Id value)";
                return false;
            }
            data.doc = scope.doc;
            data.withoutComments = true;
            data.top = scope.ids->find(id);
            if (!data.top)
                data.unresolved = scope.ids->count(id) > 1 ? "more than one element has that Id"
                                                          : "no element has that Id";
            return data.top != nullptr;
        }
        if (!scope.detachedContent || !*scope.detachedContent) {
            data.unresolved = "it names data outside the document, and no file of the signed content is set (option " +
                              std::to_string(VANTOR_OPT_PLAINTEXT) + ")";
            return false;
        }
        ZelByteArray content;
        if (const ZelFileResult read = readWholeFile(scope.detachedContent, content); !read) {
            data.unresolved = "the file of the signed content cannot be read (" + read.why() + ")";
            return false;
        }
        if (!scope.budget->spend(1 + content.getLength() / 16)) return false;
        data.isBytes = true;
        data.external = true;
        data.bytes.assign(reinterpret_cast<const char*>(content.getData()), content.getLength());
        return true;
    }
    data.doc = scope.doc;
    data.withoutComments = true;
    return true;
}

// XMLDSig §4.4.3.3: octets handed to a transform that takes a node set are
// parsed into one first.
bool asNodeSet(ReferenceData& data) {
    if (!data.isBytes) return true;
    data.owned = parseXml(reinterpret_cast<const u8*>(data.bytes.data()), data.bytes.size());
    if (!data.owned) return false;
    data.doc = data.owned.get();
    data.top = nullptr;
    data.excluded.clear();
    data.isBytes = false;
    data.bytes.clear();
    return true;
}

// Why the verification refuses a signature (what it asks that is not
// supported, the work bound): one error line, and its words for the report
// (the first of a signature is kept). Algorithm identifiers and expressions
// are the signer's text: at most 200 characters of one are quoted.
bool refuse(XAdESSignatureInfo& info, const char* tag, const std::string& where, const std::string& words) {
    g_logger.error(0, tag, "%s: %s", where.c_str(), words.c_str());
    if (info.refusal.empty()) info.refusal = words;
    return false;
}

bool notSupported(XAdESSignatureInfo& info, const std::string& where, const std::string& words) {
    return refuse(info, "validate", where, words);
}

const char* const kWorkBound = "the verification's work bound is reached";
const char* const kValueRefused = "the signature value does not verify with the certificate's key";

std::string quoted(const std::string& text) { return text.size() > 200 ? text.substr(0, 200) + "..." : text; }

// The ds:DigestMethod of a reference (XMLDSig §6.2.1, XML Encryption
// §5.7.2): SHA-256 or SHA-1; false for any other.
bool referenceDigestMethod(const xmlNode* reference, bool& sha256) {
    const xmlNode* method = childElement(reference, kNsDs, "DigestMethod");
    const std::string algorithm = method ? attribute(method, "Algorithm") : std::string();
    sha256 = algorithm == xmldsig::kSha256;
    return sha256 || algorithm == xmldsig::kSha1;
}

// Before a reference is dereferenced, every algorithm and expression it
// names is one the verification supports (XML Signature Best Practices
// §2.1: nothing a signature asks is run for a digest that is checked after
// it): its DigestMethod; the transforms of XMLDSig §6.6 known here (XPath
// Filter 2.0 subtracting the signatures, XPath filtering that keeps them
// out, enveloped signature, Canonical XML 1.0 with or without comments);
// and at most kMaxTransforms of them, each XPath of a filter counted.
bool referenceSupported(xmlNode* reference, XAdESSignatureInfo& info, const std::string& where) {
    bool sha256 = false;
    if (!referenceDigestMethod(reference, sha256)) {
        const xmlNode* method = childElement(reference, kNsDs, "DigestMethod");
        return notSupported(info, where,
                            "digest method " + quoted(method ? attribute(method, "Algorithm") : "(none)") +
                                " not supported");
    }
    xmlNode* transforms = childElement(reference, kNsDs, "Transforms");
    int count = 0;
    for (xmlNode* t = transforms ? transforms->children : nullptr; t; t = t->next) {
        if (t->type != XML_ELEMENT_NODE) continue;
        ++count;
        const std::string algorithm = attribute(t, "Algorithm");
        if (algorithm == xmldsig::kXPathFilter2) {
            for (xmlNode* x = t->children; x; x = x->next) {
                if (!isElement(x, xmldsig::kXPathFilter2, "XPath")) continue;
                ++count;
                if (!subtractsSignatures(x))
                    return notSupported(info, where,
                                        "XPath Filter 2.0 \"" + quoted(attribute(x, "Filter")) + "\" expression \"" +
                                            quoted(expressionText(x)) +
                                            "\" not supported (only the signatures may be subtracted)");
            }
        } else if (algorithm == xmldsig::kXPath) {
            xmlNode* x = childElement(t, kNsDs, "XPath");
            if (!x || !keepsOutSignatures(x))
                return notSupported(info, where,
                                    "XPath transform expression \"" + quoted(x ? expressionText(x) : "") +
                                        "\" not supported (only not(ancestor-or-self::ds:Signature))");
        } else if (algorithm != xmldsig::kC14N && algorithm != xmldsig::kC14NWithComments &&
                   algorithm != xmldsig::kEnvelopedSignature) {
            return notSupported(info, where, "transform " + quoted(algorithm) + " not supported");
        }
        if (count > kMaxTransforms)
            return refuse(info, "transform", where,
                          "More than " + std::to_string(kMaxTransforms) + " transforms in one reference: refused");
    }
    return true;
}

// XML-Signature XPath Filter 2.0, "subtract" only: the subtrees of the
// signatures leave the node set.
bool subtractFilter(const DocumentScope& scope, xmlNode* transform, ReferenceData& data) {
    bool any = false;
    for (xmlNode* xpath = transform->children; xpath; xpath = xpath->next) {
        if (!isElement(xpath, xmldsig::kXPathFilter2, "XPath")) continue;
        any = true;
        const std::vector<xmlNode*>* signatures = data.doc == scope.doc ? scope.signatures : nullptr;
        if (!subtractXPathFilter(data.doc, xpath, data.excluded, signatures) ||
            !scope.budget->spend(signatures ? signatures->size() : 1))
            return false;
    }
    return any;
}

// The XPath transform in its one form: the document's signatures leave the
// node set.
bool xpathFilter(const DocumentScope& scope, xmlNode* transform, ReferenceData& data) {
    xmlNode* xpath = childElement(transform, kNsDs, "XPath");
    if (!xpath || data.doc != scope.doc || !keepsOutSignatures(xpath)) return false;
    if (!scope.budget->spend(scope.signatures->size())) return false;
    data.excluded.insert(data.excluded.end(), scope.signatures->begin(), scope.signatures->end());
    return true;
}

// Canonical XML of octets parses them first (XMLDSig §4.4.3.3).
bool canonicalTransform(ReferenceData& data, bool withComments) {
    if (!asNodeSet(data)) return false;
    data.canonical = true;
    data.withComments = withComments && !data.withoutComments;
    return true;
}

// Runs the transforms of a reference (referenceSupported accepted them),
// XMLDSig §6.6.
bool transform(const DocumentScope& scope, xmlNode* reference, xmlNode* signature, ReferenceData& data) {
    xmlNode* transforms = childElement(reference, kNsDs, "Transforms");
    for (xmlNode* t = transforms ? transforms->children : nullptr; t; t = t->next) {
        if (t->type != XML_ELEMENT_NODE) continue;
        if (!isElement(t, kNsDs, "Transform")) return false;
        const std::string algorithm = attribute(t, "Algorithm");
        // After a Canonical XML transform the data are octets: the node-set
        // transforms do not take them.
        if (algorithm == xmldsig::kC14N || algorithm == xmldsig::kC14NWithComments) {
            if (!canonicalTransform(data, algorithm == xmldsig::kC14NWithComments)) return false;
        } else if (algorithm == xmldsig::kXPathFilter2) {
            if (data.canonical || !asNodeSet(data) || !subtractFilter(scope, t, data)) return false;
        } else if (algorithm == xmldsig::kXPath) {
            if (data.canonical || !asNodeSet(data) || !xpathFilter(scope, t, data)) return false;
        } else if (algorithm == xmldsig::kEnvelopedSignature) {
            if (data.isBytes || data.canonical || data.doc != signature->doc) return false;
            data.excluded.push_back(signature);
        } else {
            return false;
        }
    }
    // XMLDSig §4.3.3.2: a node set left at the end is canonicalised without
    // comments.
    return true;
}

// The digests of the node sets of the document one signature's references
// canonicalised: a reference that selects the same node set as an earlier
// one, with the same Canonical XML and digest, takes its digest again
// instead of canonicalising the document anew (ten references URI "" cost
// one canonical form).
class CanonicalDigests {
public:
    struct Key {
        xmlNode* top;
        std::vector<xmlNode*> excluded;  // sorted
        bool withComments;
        bool sha256;
        bool operator==(const Key& o) const {
            return top == o.top && excluded == o.excluded && withComments == o.withComments && sha256 == o.sha256;
        }
    };
    static Key keyOf(const ReferenceData& data, bool sha256) {
        Key key{data.top, data.excluded, data.canonical && data.withComments, sha256};
        std::sort(key.excluded.begin(), key.excluded.end());
        key.excluded.erase(std::unique(key.excluded.begin(), key.excluded.end()), key.excluded.end());
        return key;
    }
    const ZelByteArray* find(const Key& key) {
        m_reused = false;
        for (const auto& entry : m_entries)
            if (entry.first == key) {
                m_reused = true;
                return &entry.second;
            }
        return nullptr;
    }
    void add(Key key, const ZelByteArray& digest) { m_entries.emplace_back(std::move(key), digest); }
    // The last digest asked for was one taken again.
    bool reused() const { return m_reused; }

private:
    std::vector<std::pair<Key, ZelByteArray>> m_entries;
    bool m_reused = false;
};

// The digest of what the reference selected, under its DigestMethod. A
// node set of the document itself is selected through its marks first:
// that walk is what the reference spends of the budget, and what Canonical
// XML asks about; then libxml2's canonicalisation is paid for.
bool referenceDigest(const DocumentScope& scope, const ReferenceData& data, bool sha256, CanonicalDigests& digests,
                     ZelByteArray& out) {
    ZelDigest digest(sha256);
    const bool ownNodeSet = !data.isBytes && data.doc == scope.doc;
    const CanonicalDigests::Key key = ownNodeSet ? CanonicalDigests::keyOf(data, sha256) : CanonicalDigests::Key{};
    if (ownNodeSet) {
        if (const ZelByteArray* known = digests.find(key)) {
            out = *known;
            return scope.budget->spend(1);
        }
    }
    bool done = true;
    if (data.isBytes) {
        digest.update(reinterpret_cast<const u8*>(data.bytes.data()), static_cast<u32>(data.bytes.size()));
    } else {
        const bool withComments = data.canonical && data.withComments;
        XmlSink sink = [&digest](const u8* p, size_t n) { digest.update(p, static_cast<u32>(n)); };
        if (!ownNodeSet) {
            done = canonicalize(data.doc, data.top, data.excluded, withComments, sink, scope.budget);
        } else if (!scope.nodes->select(XmlNodeSet{data.top, data.excluded}, *scope.budget)) {
            done = false;
        } else if (data.excluded.empty() &&
                   (!data.top || 2 * scope.nodes->selectionSize() < scope.nodes->nodeCount())) {
            // The whole document, or a small subtree of it (copied on its
            // own), is canonicalised without asking node by node; a large
            // subtree is taken in place rather than copied.
            done = canonicalize(data.doc, data.top, data.excluded, withComments, sink, scope.budget);
        } else {
            done = canonicalize(data.doc, scope.nodes->selection(), withComments, sink, scope.budget);
        }
    }
    if (!done) return false;
    digest.finish(out);
    if (ownNodeSet) digests.add(key, out);
    return true;
}

// The digest of what the reference selected equals its ds:DigestValue; why
// says how not. Data that Canonical XML refuses (an entity reference left
// unexpanded, a namespace name that is not absolute) is named in an error
// line.
bool referenceDigestMatches(const DocumentScope& scope, xmlNode* reference, const ReferenceData& data,
                            CanonicalDigests& digests, XAdESSignatureInfo& info, const std::string& where,
                            std::string& why) {
    bool sha256 = false;
    ZelByteArray expected, actual;
    xmlNode* value = childElement(reference, kNsDs, "DigestValue");
    if (!referenceDigestMethod(reference, sha256) || !value || !decodeBase64Text(textContent(value), expected)) {
        why = "its ds:DigestValue is not base64 text";
        return false;
    }
    if (!referenceDigest(scope, data, sha256, digests, actual)) {
        if (!scope.budget->spent())
            refuse(info, "validate", where, "the referenced data cannot be put in canonical form (Canonical XML 1.0)");
        return false;
    }
    if (actual.getLength() != expected.getLength() ||
        std::memcmp(actual.getData(), expected.getData(), actual.getLength()) != 0) {
        why = "digest does not match";
        return false;
    }
    return true;
}

// A reference in words: "reference 2 (#invoice)".
std::string referenceLabel(const xmlNode* reference, int number) {
    const std::string uri = attribute(reference, "URI");
    return "reference " + std::to_string(number) + " (" +
           (!hasAttribute(reference, "URI") ? std::string("no URI") : uri.empty() ? "URI \"\"" : quoted(uri)) + ")";
}

// XMLDSig §3.2.1: the reference selects data, its transforms apply to them
// and the digest of the result is its ds:DigestValue; else why says which
// step failed.
bool referenceValid(const DocumentScope& scope, xmlNode* reference, xmlNode* signature, ReferenceData& data,
                    CanonicalDigests& digests, XAdESSignatureInfo& info, const std::string& where, std::string& why) {
    if (!dereference(scope, reference, data)) {
        why = data.unresolved.empty() ? "it selects nothing" : data.unresolved;
        return false;
    }
    if (!transform(scope, reference, signature, data)) {
        why = "its transforms do not apply to the data it selects";
        return false;
    }
    return referenceDigestMatches(scope, reference, data, digests, info, where, why);
}

// The octets of the ds:SignatureValue text.
bool decodedSignatureValue(const XAdESSignatureInfo& info, ZelByteArray& value) {
    const u8* text = info.signatureValue.getData();
    return text &&
           decodeBase64Text(std::string(reinterpret_cast<const char*>(text), info.signatureValue.getLength()), value);
}

// The RSA PKCS#1 v1.5 signature methods verified here, with the digest each
// signs (XMLDSig §6.4.2, RFC 6931 §2.3.2).
bool rsaSignatureMethod(const std::string& algorithm, RSADigestAlgorithm& digest) {
    if (algorithm == xmldsig::kRsaSha256) {
        digest = RSA_DIGEST_SHA256;
        return true;
    }
    if (algorithm == xmldsig::kRsaSha1) {
        digest = RSA_DIGEST_SHA1;
        return true;
    }
    return false;
}

// XMLDSig §3.2.2: the signature value over the canonical ds:SignedInfo,
// verified as its ds:SignatureMethod says. Its CanonicalizationMethod must
// be Canonical XML 1.0 (with or without comments) and its method an RSA
// PKCS#1 v1.5 one supported here, each named in an error line when not,
// before anything is canonicalised or decrypted; the DigestInfo inside the
// value must name that method's digest: a label over a value of another
// kind (an rsa-sha256 label over a SHA-1 DigestInfo) is not a signature of
// that method. The digest reported and the SHA-256 bit come from the value,
// not from the label.
bool signatureValueValid(const DocumentScope& scope, xmlNode* signedInfo, int index, XAdESSignatureInfo& info) {
    static const char* const kTag = "signatureValueValid";
    const std::string where = "Signature " + std::to_string(index);
    if (!info.x509Certificate)
        return refuse(info, kTag, where, "the signature carries no certificate (no ds:X509Certificate in its KeyInfo)");
    xmlNode* method = childElement(signedInfo, kNsDs, "CanonicalizationMethod");
    const std::string algorithm = method ? attribute(method, "Algorithm") : std::string();
    if (algorithm != xmldsig::kC14N && algorithm != xmldsig::kC14NWithComments)
        return notSupported(info, where, "canonicalisation method " + quoted(method ? algorithm : "(none)") +
                                             " not supported");
    xmlNode* signatureMethod = childElement(signedInfo, kNsDs, "SignatureMethod");
    const std::string methodName = signatureMethod ? attribute(signatureMethod, "Algorithm") : std::string();
    RSADigestAlgorithm methodDigest;
    if (!rsaSignatureMethod(methodName, methodDigest))
        return notSupported(info, where, "signature method " + quoted(signatureMethod ? methodName : "(none)") +
                                             " not supported");
    std::string canonical;
    if (!canonicalize(scope.doc, signedInfo, {}, algorithm == xmldsig::kC14NWithComments, canonical,
                      scope.budget)) {
        return refuse(info, kTag, where,
                      scope.budget->spent() ? kWorkBound
                                            : "its SignedInfo cannot be put in canonical form (Canonical XML 1.0)");
    }
    ZelByteArray value;
    if (!decodedSignatureValue(info, value))
        return refuse(info, kTag, where, "its ds:SignatureValue is not base64 text");

    std::unique_ptr<RSAPublicKeyRecord> key(new RSAPublicKeyRecord());
    const RsaKeyLoad loaded = loadRsaPublicKey(*info.x509Certificate, *key);
    if (!loaded) return refuse(info, kTag, where, "the certificate's key cannot be used: " + loaded.refusal());
    CASN1ObjectIdentifier named{CASN1Object()};
    ZelByteArray carried;
    if (!recoverDigestInfo(*key, value.getData(), value.getLength(), named, carried))
        return refuse(info, kTag, where, kValueRefused);
    RSADigestAlgorithm inValue;
    const bool knownDigest = digestAlgorithmOf(named, inValue);
    if (knownDigest) info.digestCode = inValue == RSA_DIGEST_SHA256 ? 2 : 1;
    if (!knownDigest || inValue != methodDigest)
        return refuse(info, kTag, where,
                      "the DigestInfo in the signature value does not name the digest of SignatureMethod \"" +
                          quoted(methodName) + "\"");
    info.sha256Value = methodDigest == RSA_DIGEST_SHA256;
    u8 digest[32];
    const u32 n =
        digestOf(methodDigest, reinterpret_cast<const u8*>(canonical.data()), static_cast<u32>(canonical.size()), digest);
    if (n == 0 || !verifyRsaDigest(*key, methodDigest, digest, n, value.getData(), value.getLength()))
        return refuse(info, kTag, where, kValueRefused);
    return true;
}

// Blanks around an element's text are layout, not part of the value.
std::string trimmed(const std::string& text) {
    const size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) return std::string();
    return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

// An xsd:integer text as plain decimal digits without leading zeros; "" for
// anything else.
std::string decimalDigits(const std::string& text) {
    std::string digits = trimmed(text);
    if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::string();
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return digits;
}

// XMLDSig §4.5.4: the X509IssuerName and X509SerialNumber of an
// IssuerSerial are the issuer's name in a string form and the serial
// number in decimal.
IssuerSerialReference issuerSerialReference(xmlNode* issuerSerial, const CCertificate& certificate) {
    if (!issuerSerial) return IssuerSerialReference::ABSENT;
    xmlNode* name = childElement(issuerSerial, kNsDs, "X509IssuerName");
    xmlNode* serial = childElement(issuerSerial, kNsDs, "X509SerialNumber");
    if (!name || !serial) return IssuerSerialReference::OTHER;
    return decimalDigits(textContent(serial)) == certificate.getSerialNumberDecimal() &&
                   certificate.getIssuer().matchesText(trimmed(textContent(name)))
               ? IssuerSerialReference::NAMES
               : IssuerSerialReference::OTHER;
}

// The digest identifiers a CertDigest uses (XMLDSig §6.2, XML Encryption
// §5.7.2, RFC 6931 §2.1.3) as the OIDs of the shared certificate-reference
// check; false for any other.
bool certDigestAlgorithm(const std::string& uri, CASN1ObjectIdentifier& oid) {
    static const struct {
        const char* uri;
        const char* oid;
    } kDigests[] = {
        {xmldsig::kSha1, algoid::kSha1},
        {xmldsig::kSha256, algoid::kSha256},
        {"http://www.w3.org/2001/04/xmldsig-more#sha384", algoid::kSha384},
        {"http://www.w3.org/2001/04/xmlenc#sha512", algoid::kSha512},
    };
    for (const auto& d : kDigests) {
        if (uri == d.uri) {
            oid = CASN1ObjectIdentifier(d.oid);
            return true;
        }
    }
    return false;
}

struct Binding {
    bool bound = false;     // a CertDigest names the certificate
    bool mismatch = false;  // a SigningCertificate names none
    bool issuerSerialWarning = false;
    // A CertDigest in an algorithm not computed here (its identifier),
    // where no other names the certificate: the binding cannot be judged.
    std::string unjudged;
};

// ETSI TS 101 903 §7.2.2: the SigningCertificate property names the
// certificate the signature is verified with. Its CertDigest decides (the
// check shared with CAdES, pki/EssCertId.h): the first Cert whose digest is
// that of the certificate binds it, an IssuerSerial beside it that names
// another one is a warning; a property whose digests name no such
// certificate binds the signature to another one. The Cert entries are read
// once and found by their digest, so that judging a certificate costs one
// digest per algorithm, however many entries and candidates there are.
class SigningCertificateEntries {
public:
    explicit SigningCertificateEntries(xmlNode* signedProperties)
        : m_signing(childElement(childElement(signedProperties, kNsXades, "SignedSignatureProperties"), kNsXades,
                                 "SigningCertificate")) {
        size_t position = 0;
        for (xmlNode* cert = m_signing ? m_signing->children : nullptr; cert; cert = cert->next) {
            if (!isElement(cert, kNsXades, "Cert")) continue;
            xmlNode* digest = childElement(cert, kNsXades, "CertDigest");
            xmlNode* method = childElement(digest, kNsDs, "DigestMethod");
            xmlNode* value = childElement(digest, kNsDs, "DigestValue");
            Entry entry{++position, std::string(), CASN1ObjectIdentifier(CASN1Object()), ZelByteArray(),
                        childElement(cert, kNsXades, "IssuerSerial")};
            entry.uri = method ? attribute(method, "Algorithm") : std::string();
            if (!method || !value || !decodeBase64Text(textContent(value), entry.expected)) continue;
            if (!certDigestAlgorithm(entry.uri, entry.algorithm)) {
                m_unjudged.push_back(std::move(entry));
                continue;
            }
            if (std::none_of(m_algorithms.begin(), m_algorithms.end(),
                             [&](const Entry& a) { return a.algorithm.equals(entry.algorithm); }))
                m_algorithms.push_back(entry);
            m_byDigest.emplace(key(entry.algorithm, entry.expected), std::move(entry));  // the first one stays
        }
    }

    void judge(const CCertificate& certificate, CertificateDigests& digests, int index, bool log,
               Binding& binding) const {
        if (!m_signing) return;
        const Entry* named = nullptr;
        const Entry* unjudged = m_unjudged.empty() ? nullptr : &m_unjudged.front();
        for (const Entry& first : m_algorithms) {
            const ZelByteArray* digest = digests.digest(first.algorithm);
            if (!digest) {  // no entry of this algorithm can be judged
                if (!unjudged || first.position < unjudged->position) unjudged = &first;
                continue;
            }
            auto it = m_byDigest.find(key(first.algorithm, *digest));
            if (it != m_byDigest.end() && (!named || it->second.position < named->position)) named = &it->second;
        }
        if (unjudged && (!named || unjudged->position < named->position) && binding.unjudged.empty())
            binding.unjudged = unjudged->uri;
        if (named) {
            const CertBinding b = judgeCertReference(digests, named->algorithm, named->expected.getData(),
                                                     named->expected.getLength(),
                                                     issuerSerialReference(named->issuerSerial, certificate),
                                                     log ? "judgeSigningCertificate" : nullptr);
            binding.bound = true;
            binding.issuerSerialWarning = binding.issuerSerialWarning || b.issuerSerialWarning;
            return;
        }
        // A digest this library does not compute may be the certificate's:
        // the property names another one only when every digest was judged.
        if (!binding.unjudged.empty()) return;
        if (log)
            g_logger.error(0, "judgeSigningCertificate",
                           "Signature %d: SigningCertificate names another certificate than the one in KeyInfo", index);
        binding.mismatch = true;
    }

private:
    struct Entry {
        size_t position;  // among the entries that can be read, from 1
        std::string uri;
        CASN1ObjectIdentifier algorithm;
        ZelByteArray expected;
        xmlNode* issuerSerial;
    };

    static std::string key(const CASN1ObjectIdentifier& algorithm, const ZelByteArray& digest) {
        return algorithm.toText() + '\0' +
               std::string(reinterpret_cast<const char*>(digest.getData()), digest.getLength());
    }

    xmlNode* m_signing;
    std::vector<Entry> m_algorithms;  // the first entry of each algorithm computed here
    std::vector<Entry> m_unjudged;    // entries in an algorithm not computed here, in order
    std::unordered_map<std::string, Entry> m_byDigest;
};

// The xades:SignedProperties a validated same-document reference points
// at, wherever it sits and whatever its Type says: the element itself, or
// those inside it that belong to no other ds:Signature.
std::vector<xmlNode*> referencedSignedProperties(const ReferenceData& data, xmlNode* signature) {
    std::vector<xmlNode*> found;
    if (data.external || data.isBytes || !data.top) return found;
    forEachElement(data.top, [&](xmlNode* n) {
        if (!isElement(n, kNsXades, "SignedProperties")) return;
        const xmlNode* owner = n->parent;
        while (owner && !isElement(owner, kNsDs, "Signature")) owner = owner->parent;
        if (n == data.top || !owner || owner == signature) found.push_back(n);
    });
    return found;
}

// The key opens the signature value (RFC 8017 §8.2.2 steps 2 and 3).
bool opensValue(const CCertificate& certificate, const ZelByteArray& value) {
    std::unique_ptr<RSAPublicKeyRecord> key(new RSAPublicKeyRecord());
    CASN1ObjectIdentifier algorithm{CASN1Object()};
    ZelByteArray digest;
    return loadRsaPublicKey(certificate, *key) &&
           recoverDigestInfo(*key, value.getData(), value.getLength(), algorithm, digest);
}

// The SHA-256 of a certificate's DER, as a key.
std::string encodingDigest(const CCertificate& certificate) {
    ZelByteArray der;
    certificate.toByteArray(der);
    u8 digest[32];
    const u32 n = digestOf(RSA_DIGEST_SHA256, der.getData(), der.getLength(), digest);
    return std::string(reinterpret_cast<const char*>(digest), n);
}

// The KeyInfo certificates that may have made the signature: those whose
// key opens its value, in document order (the first when none does). Of
// several (one key certified twice, in any order), the signer is the one
// the signed properties name by its CertDigest, else the first. The one in
// use is always info.x509Certificate.
class SignerCandidates {
public:
    explicit SignerCandidates(XAdESSignatureInfo& info) : m_info(info) {
        if (!info.x509Certificate) return;
        std::vector<std::unique_ptr<CCertificate>*> all{&info.x509Certificate};
        for (auto& c : info.otherCertificates) all.push_back(&c);
        ZelByteArray value;
        const bool decoded = all.size() > 1 && decodedSignatureValue(info, value);
        // Each distinct certificate is judged once: a copy of one met
        // before (told by the SHA-256 of its DER) adds no candidate.
        std::set<std::string> seen;
        for (auto* slot : all) {
            if (!decoded || !seen.insert(encodingDigest(**slot)).second) continue;
            if (opensValue(**slot, value)) m_slots.push_back(slot);
        }
        if (m_slots.empty()) m_slots.push_back(all[0]);
        use(0);
    }

    // The signed properties a validated reference points at.
    void addSignedProperties(const ReferenceData& data, xmlNode* signature) {
        for (xmlNode* properties : referencedSignedProperties(data, signature)) m_properties.push_back(properties);
    }

    // Chooses the signer and records what its signed properties say.
    void settle(int index) {
        if (m_slots.empty()) return;
        for (xmlNode* properties : m_properties) m_entries.emplace_back(properties);
        size_t chosen = 0;
        for (size_t i = 0; m_slots.size() > 1 && i < m_slots.size(); ++i) {
            const Binding b = judge(**m_slots[i], index, false);
            if (b.bound && !b.mismatch) {
                chosen = i;
                break;
            }
        }
        use(chosen);
        const Binding binding = judge(*m_info.x509Certificate, index, true);
        m_info.signedPropertiesBound = binding.bound && !binding.mismatch;
        m_info.signingCertificateMismatch = binding.mismatch;
        m_info.issuerSerialWarning = binding.issuerSerialWarning && !binding.mismatch;
        // A signature whose signing certificate cannot be told is not valid.
        if (!binding.bound && !binding.mismatch && !binding.unjudged.empty()) {
            notSupported(m_info, "Signature " + std::to_string(index),
                         "signing certificate digest algorithm " + quoted(binding.unjudged) + " not supported");
            m_info.coreValid = false;
        }
    }

private:
    Binding judge(const CCertificate& certificate, int index, bool log) const {
        Binding binding;
        CertificateDigests digests(certificate);
        for (const SigningCertificateEntries& entries : m_entries) entries.judge(certificate, digests, index, log, binding);
        return binding;
    }

    // Puts candidate i in info.x509Certificate.
    void use(size_t i) {
        std::unique_ptr<CCertificate>* inUse = &m_info.x509Certificate;
        if (m_slots[i] == inUse) return;
        std::swap(*inUse, *m_slots[i]);
        for (auto*& slot : m_slots)
            if (slot == inUse) slot = m_slots[i];
        m_slots[i] = inUse;
    }

    XAdESSignatureInfo& m_info;
    std::vector<std::unique_ptr<CCertificate>*> m_slots;
    std::vector<xmlNode*> m_properties;
    std::vector<SigningCertificateEntries> m_entries;  // of each, read when the signer is settled
};

// One place of an XML Schema sequence: an element of the XML Signature
// namespace, at least min and at most max times.
struct SchemaPlace {
    const char* name;
    int min, max;
};

// The qualified name of an element as written ("ds:SignedInfo", "Total").
std::string qualifiedName(const xmlNode* element) {
    std::string name = reinterpret_cast<const char*>(element->name);
    if (element->ns && element->ns->prefix) name = reinterpret_cast<const char*>(element->ns->prefix) + (":" + name);
    return name;
}

// The child elements of parent follow the sequence (text, comments and
// processing instructions aside: the coverage judges them); otherwise the
// words naming the first element out of place, or the one missing.
std::string schemaSequenceBreak(const xmlNode* parent, const std::vector<SchemaPlace>& sequence) {
    size_t place = 0;
    int count = 0;
    const std::string where = " in " + qualifiedName(parent);
    for (const xmlNode* c = parent->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        while (place < sequence.size() &&
               !(isElement(c, kNsDs, sequence[place].name) && count < sequence[place].max)) {
            if (count < sequence[place].min) break;
            ++place;
            count = 0;
        }
        if (place == sequence.size() || !isElement(c, kNsDs, sequence[place].name))
            return "unexpected element " + quoted(qualifiedName(c)) + where;
        ++count;
    }
    for (; place < sequence.size(); ++place, count = 0)
        if (count < sequence[place].min) return "no ds:" + std::string(sequence[place].name) + where;
    return std::string();
}

// XMLDSig §4.1 and §4.3 (the schema): a Signature holds SignedInfo,
// SignatureValue, KeyInfo?, Object*, in that order, and its SignedInfo
// CanonicalizationMethod, SignatureMethod, Reference+. A signature of
// another shape is not valid: a second SignedInfo or SignatureValue is not
// what its verification reads. "" when it holds.
std::string signatureSchemaBreak(const xmlNode* signature, const xmlNode* signedInfo) {
    const int many = std::numeric_limits<int>::max();
    std::string words = schemaSequenceBreak(
        signature, {{"SignedInfo", 1, 1}, {"SignatureValue", 1, 1}, {"KeyInfo", 0, 1}, {"Object", 0, many}});
    if (words.empty())
        words = schemaSequenceBreak(
            signedInfo, {{"CanonicalizationMethod", 1, 1}, {"SignatureMethod", 1, 1}, {"Reference", 1, many}});
    return words;
}

// An RSAKeyValue part (XMLDSig §4.4.2.2, ds:CryptoBinary) equals the
// big-endian number of the key record.
bool sameCryptoBinary(const xmlNode* element, const u8* number, size_t length) {
    ZelByteArray value;
    if (!element || !decodeBase64Text(textContent(element), value)) return false;
    const u8* a = value.getData();
    size_t an = value.getLength();
    while (an > 0 && *a == 0) ++a, --an;
    while (length > 0 && *number == 0) ++number, --length;
    return an == length && std::memcmp(a, number, an) == 0;
}

// XMLDSig §4.4.2: a KeyValue holding the certificate's RSA key (null: the
// certificate holds none), as one RSAKeyValue of Modulus and Exponent; its
// elements, or none.
std::vector<xmlNode*> keyValueOfCertificate(xmlNode* keyValue, const RSAPublicKeyRecord* key) {
    xmlNode* rsa = childElement(keyValue, kNsDs, "RSAKeyValue");
    xmlNode* modulus = childElement(rsa, kNsDs, "Modulus");
    xmlNode* exponent = childElement(rsa, kNsDs, "Exponent");
    if (!key || !sameCryptoBinary(modulus, key->modulus, RSA_MAX_MODULUS_LEN) ||
        !sameCryptoBinary(exponent, key->exponent, RSA_MAX_MODULUS_LEN))
        return {};
    return {keyValue, rsa, modulus, exponent};
}

// XMLDSig §4.4.4: an X509Data element naming the certificate (its issuer
// and serial number, its subject, its subject key identifier) or carrying
// one; its elements, or none. Every X509Certificate is read (the signer is
// chosen among them); the names are checked against the signer's.
std::vector<xmlNode*> x509DataNaming(xmlNode* data, const CCertificate& certificate) {
    if (isElement(data, kNsDs, "X509Certificate")) return {data};
    if (isElement(data, kNsDs, "X509IssuerSerial")) {
        if (issuerSerialReference(data, certificate) != IssuerSerialReference::NAMES) return {};
        return {data, childElement(data, kNsDs, "X509IssuerName"), childElement(data, kNsDs, "X509SerialNumber")};
    }
    if (isElement(data, kNsDs, "X509SubjectName"))
        return certificate.getSubject().matchesText(trimmed(textContent(data))) ? std::vector<xmlNode*>{data}
                                                                                : std::vector<xmlNode*>{};
    if (isElement(data, kNsDs, "X509SKI")) {
        ZelByteArray ski;
        const ZelByteArray own = certificate.getSubjectKeyIdentifier();
        return own.getLength() > 0 && decodeBase64Text(textContent(data), ski) &&
                       ski.getLength() == own.getLength() &&
                       std::memcmp(ski.getData(), own.getData(), own.getLength()) == 0
                   ? std::vector<xmlNode*>{data}
                   : std::vector<xmlNode*>{};
    }
    return {};
}

// The KeyInfo the certificates were read from, and in it what carries or
// names the signer's certificate or its key.
std::vector<xmlNode*> keyInfoRead(xmlNode* signature, const CCertificate& certificate) {
    xmlNode* keyInfo = childElement(signature, kNsDs, "KeyInfo");
    if (!keyInfo) return {};
    std::unique_ptr<RSAPublicKeyRecord> key(new RSAPublicKeyRecord());
    if (!loadRsaPublicKey(certificate, *key)) key.reset();
    std::vector<xmlNode*> read{keyInfo};
    for (xmlNode* k = keyInfo->children; k; k = k->next) {
        if (isElement(k, kNsDs, "KeyValue")) {
            const std::vector<xmlNode*> value = keyValueOfCertificate(k, key.get());
            read.insert(read.end(), value.begin(), value.end());
        } else if (isElement(k, kNsDs, "X509Data")) {
            const size_t before = read.size();
            for (xmlNode* d = k->children; d; d = d->next) {
                const std::vector<xmlNode*> naming = x509DataNaming(d, certificate);
                read.insert(read.end(), naming.begin(), naming.end());
            }
            if (read.size() > before) read.push_back(k);
        }
    }
    return read;
}

bool isQualifyingProperties(const xmlNode* n) {
    return isElement(n, kNsXades, "QualifyingProperties") || isElement(n, xmldsig::kXades122, "QualifyingProperties");
}

// ETSI TS 101 903 §6.3: the QualifyingProperties of the signature (in its
// ds:Object children) that verification reads: the one whose
// SignedProperties a validated reference signed whole (with those), else
// the only one.
void qualifyingPropertiesRead(xmlNode* signature, XmlSignatureCoverage& coverage) {
    std::vector<xmlNode*> all;
    for (xmlNode* o = signature->children; o; o = o->next) {
        if (!isElement(o, kNsDs, "Object")) continue;
        for (xmlNode* q = o->children; q; q = q->next)
            if (isQualifyingProperties(q)) all.push_back(q);
    }
    for (xmlNode* q : all) {
        for (const XmlNodeSet& set : coverage.sets) {
            if (set.excluded.empty() && set.top && set.top->parent == q &&
                isElement(set.top, reinterpret_cast<const char*>(q->ns->href), "SignedProperties")) {
                coverage.qualifyingProperties = q;
                coverage.signedProperties = set.top;
                return;
            }
        }
    }
    if (all.size() == 1) coverage.qualifyingProperties = all[0];
}

// What the verification of a valid signature read of its own elements,
// exempt from its coverage.
void recordRead(xmlNode* signature, xmlNode* signedInfo, const XAdESSignatureInfo& info,
                XmlSignatureCoverage& coverage) {
    coverage.signedInfo = signedInfo;
    coverage.signatureValue = childElement(signature, kNsDs, "SignatureValue");
    if (info.x509Certificate) coverage.keyInfo = keyInfoRead(signature, *info.x509Certificate);
    qualifyingPropertiesRead(signature, coverage);
}

// Core validation (XMLDSig §3.2) of one signature, with the binding of its
// signed properties to its certificate, and the node sets its validated
// references selected, from which its coverage is judged once every
// signature of the document is validated. XML Signature Best Practices
// §2.1: the signature value is checked first; the references of a
// signature whose value does not verify are neither dereferenced nor
// transformed, and it covers nothing.
void validate(const DocumentScope& scope, xmlNode* signature, int index, XAdESSignatureInfo& info,
              XmlSignatureCoverage& coverage) {
    coverage.signature = signature;
    xmlNode* signedInfo = childElement(signature, kNsDs, "SignedInfo");
    if (!signedInfo) {
        // Words for its verdict; no error line each: a document may hold a
        // hundred such elements (Load names them in one line).
        info.refusal = "the signature has no ds:SignedInfo";
        return;
    }
    const std::string schemaBreak = signatureSchemaBreak(signature, signedInfo);
    if (!schemaBreak.empty()) {
        refuse(info, "validate", "Signature " + std::to_string(index), schemaBreak);
        return;
    }
    SignerCandidates signer(info);
    const bool signatureValid = signatureValueValid(scope, signedInfo, index, info);
    if (!signatureValid) {
        g_logger.debug(0, "validate", "Signature %d: its value does not verify; no reference is dereferenced", index);
        return;
    }
    int references = 0;
    for (xmlNode* reference = signedInfo->children; reference; reference = reference->next)
        if (isElement(reference, kNsDs, "Reference")) ++references;
    if (references > kMaxReferences) {
        refuse(info, "validate", "Signature " + std::to_string(index),
               std::to_string(references) + " references, more than " + std::to_string(kMaxReferences) +
                   ": not valid");
        return;
    }

    bool referencesValid = true;
    int number = 0;
    coverage.firstWalk = scope.nodes->lastWalk() + 1;
    CanonicalDigests digests;
    std::set<std::pair<xmlDoc*, xmlNode*>> searched;
    // The first reference that fails, in words: the signature's one error
    // line, unless a refusal on the way wrote its own.
    std::string firstFailure;
    for (xmlNode* reference = signedInfo->children; reference; reference = reference->next) {
        if (!isElement(reference, kNsDs, "Reference")) continue;
        ++number;
        // A reference asking what is not supported makes the signature not
        // valid: the rest are not looked at.
        const std::string where = "Signature " + std::to_string(index) + ", reference " + std::to_string(number);
        if (!referenceSupported(reference, info, where)) {
            referencesValid = false;
            break;
        }
        g_logger.debug(0, "validate", "Signature %d, reference %d: dereferenced and transformed", index, number);
        ReferenceData data;
        std::string why;
        const bool valid = referenceValid(scope, reference, signature, data, digests, info, where, why);
        if (scope.budget->spent()) {
            refuse(info, "validate", where, kWorkBound);
            referencesValid = false;
            break;
        }
        if (!valid && firstFailure.empty()) firstFailure = referenceLabel(reference, number) + ": " + why;
        referencesValid = referencesValid && valid;
        if (!valid) continue;
        // The signed properties below a node set are looked for once, and a
        // node set taken again adds nothing to the coverage: a reference
        // repeated a thousand times walks the document once.
        if (searched.insert(std::make_pair(data.doc, data.top)).second) signer.addSignedProperties(data, signature);
        if (!data.external && !data.isBytes && digests.reused()) continue;
        if (data.external) {
            coverage.content = coverage.content || !data.isBytes || !data.bytes.empty();
        } else {
            coverage.content = coverage.content || scope.nodes->selectionHasContent();
            coverage.sets.push_back(XmlNodeSet{data.top, std::move(data.excluded)});
        }
    }
    if (references == 0)
        refuse(info, "validate", "Signature " + std::to_string(index), "its ds:SignedInfo holds no ds:Reference");
    else if (!referencesValid && info.refusal.empty() && !firstFailure.empty())
        refuse(info, "validate", "Signature " + std::to_string(index), firstFailure);
    info.coreValid = references > 0 && referencesValid;
    signer.settle(index);
    coverage.valid = info.coreValid;
    coverage.lastWalk = scope.nodes->lastWalk();
    if (!info.coreValid) coverage.sets.clear();
    if (coverage.valid) recordRead(signature, signedInfo, info, coverage);
}

CCertificate* certificateFromText(xmlNode* certificate) {
    std::string text = textContent(certificate);
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r') compact += c;
    ZelByteArray bytes(reinterpret_cast<const u8*>(compact.data()), static_cast<u32>(compact.size()));
    return CCertificate::createCertificate(bytes);
}

// The first ds:X509Certificate of ds:KeyInfo/ds:X509Data (text that is no
// certificate throws), then the further ones (a chain, or one key certified
// twice) as candidates; a further one that is no certificate is passed
// over.
void readKeyInfoCertificates(xmlNode* signature, XAdESSignatureInfo& info) {
    xmlNode* keyInfo = childElement(signature, kNsDs, "KeyInfo");
    for (xmlNode* data = keyInfo ? keyInfo->children : nullptr; data; data = data->next) {
        if (!isElement(data, kNsDs, "X509Data")) continue;
        for (xmlNode* c = data->children; c; c = c->next) {
            if (!isElement(c, kNsDs, "X509Certificate")) continue;
            if (!info.x509Certificate) {
                info.x509Certificate.reset(certificateFromText(c));
                continue;
            }
            try {
                info.otherCertificates.emplace_back(certificateFromText(c));
            } catch (...) {
                g_logger.warning(0, "readKeyInfoCertificates", "%s", "a further X509Certificate is no certificate");
            }
        }
    }
}

void parseSignature(const DocumentScope& scope, xmlNode* signature, int index, bool validated,
                    XAdESSignatureInfo& info, XmlSignatureCoverage& coverage) {
    xmlNode* signedInfo = childElement(signature, kNsDs, "SignedInfo");
    xmlNode* method = childElement(signedInfo, kNsDs, "SignatureMethod");
    const std::string algorithm = method ? attribute(method, "Algorithm") : std::string();
    if (algorithm.find("sha256") != std::string::npos)
        info.digestCode = 2;
    else if (algorithm.find("sha512") != std::string::npos)
        info.digestCode = 3;
    else
        info.digestCode = 1;

    xmlNode* value = childElement(signature, kNsDs, "SignatureValue");
    if (value) {
        std::string text = signatureValueText(value);
        info.signatureValue.append(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
    }

    readKeyInfoCertificates(signature, info);
    if (validated) validate(scope, signature, index, info, coverage);
}

// Each signature's coverage from what its validated references selected.
// A signature whose judgement ran out of work budget is not valid.
void judgeCoverage(XmlDocumentNodes& nodes, XmlWorkBudget& budget, const std::vector<XmlSignatureCoverage>& coverage,
                   XAdESSignatureSet& set) {
    const std::vector<XmlCoverageVerdict> verdicts = judgeCoverage(nodes, coverage, budget);
    for (size_t i = 0; i < verdicts.size(); ++i) {
        XAdESSignatureInfo& info = *set.signatures[i];
        info.partialCoverage = !verdicts[i].whole;
        info.firstUncovered = verdicts[i].firstUncovered;
        if (verdicts[i].budgetSpent && info.coreValid) {
            refuse(info, "judgeCoverage", "Signature " + std::to_string(i), kWorkBound);
            info.coreValid = false;
        }
        if (!info.firstUncovered.empty())
            g_logger.warning(0, "judgeCoverage", "Signature %d does not cover %s", static_cast<int>(i),
                             info.firstUncovered.c_str());
    }
}

}  // namespace

bool CXAdESVerifier::Load(const char* fileName, const char* detachedContent, bool validated) {
    m_set.reset();
    ZelByteArray file;
    const ZelFileResult read = fileName ? readWholeFile(fileName, file) : ZelFileResult::refusal("no file named");
    if (!read) {
        m_refusal = "cannot be read (" + read.why() + ")";
        return false;
    }
    return LoadMemory(file.getData(), file.getLength(), detachedContent, validated);
}

bool CXAdESVerifier::LoadMemory(const u8* data, size_t length, const char* detachedContent, bool validated) {
    m_set.reset();
    XmlDocPtr doc = parseXml(data, length, &m_refusal);
    if (!doc) return false;
    m_refusal = "not a well-formed XML document";
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return false;
    std::vector<xmlNode*> signatures = findElements(root, kNsDs, "Signature");
    m_refusal = "an XML document without any XML Signature (no ds:Signature element)";
    if (signatures.empty()) return false;
    m_refusal.clear();
    IdIndex ids(root);
    XmlDocumentNodes nodes(doc.get());
    XmlWorkBudget budget(kBudgetBase + kBudgetPerNode * nodes.size());
    DocumentScope scope{doc.get(), &ids, detachedContent, &nodes, &budget, &signatures};
    std::unique_ptr<XAdESSignatureSet> set(new XAdESSignatureSet());
    std::vector<XmlSignatureCoverage> coverage;
    int bare = 0;
    for (xmlNode* signature : signatures) {
        // Elements without SignedInfo validate nothing; past a few they get
        // no record (a hundred thousand of them cost a record each).
        if (!childElement(signature, kNsDs, "SignedInfo") && ++bare > kMaxBareSignatures) continue;
        std::unique_ptr<XAdESSignatureInfo> info(new XAdESSignatureInfo());
        coverage.emplace_back();
        parseSignature(scope, signature, static_cast<int>(set->signatures.size()), validated, *info, coverage.back());
        set->signatures.push_back(std::move(info));
    }
    if (bare > kMaxBareSignatures)
        g_logger.error(0, "Load", "%d ds:Signature elements without SignedInfo: those after the first %d get no record",
                       bare, kMaxBareSignatures);
    if (validated) {
        judgeCoverage(nodes, budget, coverage, *set);
        g_logger.debug(0, "Load", "Work: %llu of %llu node visits", budget.used(), budget.total());
    }
    m_set = std::move(set);
    return true;
}

CASN1ObjectIdentifier CXAdESVerifier::GetDigestAlgorithmOid(int index) const {
    switch (getSignature(index).digestCode) {
        case 2: return CASN1ObjectIdentifier(algoid::kSha256);
        case 3: return CASN1ObjectIdentifier(algoid::kSha512);
        default: return CASN1ObjectIdentifier(algoid::kSha1);
    }
}

u32 CXAdESVerifier::Verify(int index, RevocationInfo* revocation) const {
    if (!m_set) return 0xFFFFFFFFu;
    const XAdESSignatureInfo& info = getSignature(index);
    if (!info.x509Certificate) return 0;
    u32 word = certificateStatusBits(*info.x509Certificate, revocation, false);
    if (info.sha256Value) word |= VANTOR_STATUS_SHA256;
    if (info.signedPropertiesBound)
        word |= VANTOR_STATUS_ATTR_CONTENT_TYPE | VANTOR_STATUS_ATTR_MESSAGE_DIGEST |
                VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE;
    // A signature bound to another certificate than the one it verifies
    // with is not valid, whatever its value and digests say.
    if (info.signingCertificateMismatch)
        word |= VANTOR_STATUS_SIGNING_CERT_MISMATCH;
    else if (info.coreValid)
        word |= VANTOR_STATUS_SIGNATURE_VALID;
    if (info.issuerSerialWarning) word |= VANTOR_STATUS_ISSUER_SERIAL_MISMATCH;
    if (info.partialCoverage) word |= VANTOR_STATUS_PARTIAL_COVERAGE;
    return word;
}
