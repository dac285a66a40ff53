// The parts of XML Signature core validation (service/formats/CXAdESVerifier.cpp
// runs them): references and their transforms (XmlReferences.cpp), the
// signature value (XmlSignatureValue.cpp), the XAdES signing-certificate
// binding (XAdESSigningCertificate.cpp) and the signature's own elements
// that verification reads (XmlSignatureMachinery.cpp). Internal to the
// verifier.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelByteArray.h"
#include "pki/CCertificate.h"
#include "pki/EssCertId.h"
#include "service/formats/CXAdESVerifier.h"
#include "service/formats/XAdESPropertyValues.h"
#include "service/formats/XmlCoverage.h"
#include "service/formats/XmlTree.h"

namespace xades {

// Caps on what one signature may ask (XML Signature Best Practices §2.1
// and §2.3: anyone can sign transforms with a key of their own).
const int kMaxReferences = 1000;  // per signature
const int kMaxTransforms = 16;    // per reference, each XPath of a filter counted

extern const char* const kWorkBound;
extern const char* const kValueRefused;

// Base64 of an XML text: line breaks and indentation are not part of the
// value (XMLDSig §4.2 base64Binary).
bool decodeBase64Text(const std::string& text, ZelByteArray& out);

// Why the verification refuses a signature (what it asks that is not
// supported, the work bound): one error line, and its words for the report
// (the first of a signature is kept). Algorithm identifiers and expressions
// are the signer's text: at most 200 characters of one are quoted.
bool refuse(XAdESSignatureInfo& info, const char* tag, const std::string& where, const std::string& words);
bool notSupported(XAdESSignatureInfo& info, const std::string& where, const std::string& words);
std::string quoted(const std::string& text);

// The digest identifiers a CertDigest uses (XMLDSig §6.2, XML Encryption
// §5.7.2, RFC 6931 §2.1.3) as OIDs; false for any other.
bool certDigestAlgorithm(const std::string& uri, CASN1ObjectIdentifier& oid);

// The certificate an X509Certificate element holds; throws
// ZEL_ERROR_BAD_ENCODING (int) for content that is not one. exact (when
// given) tells whether the text is one DER certificate with nothing after
// it (PropertyValue::Certificate), the only form whose text is exempt from
// the coverage.
CCertificate* certificateFromText(const xmlNode* certificate, bool* exact = nullptr);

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

// ---- References (XmlReferences.cpp) ----

// The reference asks only what is supported (its DigestMethod, at most
// kMaxTransforms transforms of the supported kinds); else a refusal naming
// what is not.
bool referenceSupported(xmlNode* reference, XAdESSignatureInfo& info, const std::string& where);

// A reference in words: "reference 2 (#invoice)".
std::string referenceLabel(const xmlNode* reference, int number);

// XMLDSig §3.2.1: the reference selects data, its transforms apply to them
// and the digest of the result is its ds:DigestValue; else why says which
// step failed.
bool referenceValid(const DocumentScope& scope, xmlNode* reference, xmlNode* signature, ReferenceData& data,
                    CanonicalDigests& digests, XAdESSignatureInfo& info, const std::string& where, std::string& why);

// ---- The signature value (XmlSignatureValue.cpp) ----

// The octets of the ds:SignatureValue text.
bool decodedSignatureValue(const XAdESSignatureInfo& info, ZelByteArray& value);

// XMLDSig §3.2.2: the canonical SignedInfo's digest is what the signature
// value, opened with the certificate's key, carries.
bool signatureValueValid(const DocumentScope& scope, xmlNode* signedInfo, int index, XAdESSignatureInfo& info);

// ---- The signing certificate (XAdESSigningCertificate.cpp) ----

std::string trimmed(const std::string& text);
IssuerSerialReference issuerSerialReference(xmlNode* issuerSerial, const CCertificate& certificate);

struct Binding;
class SigningCertificateEntries;

// The KeyInfo certificates that may have made the signature: those whose
// key opens its value, in document order (the first when none does). Of
// several (one key certified twice, in any order), the signer is the one
// the signed properties name by its CertDigest, else the first. The one in
// use is always info.x509Certificate.
class SignerCandidates {
public:
    explicit SignerCandidates(XAdESSignatureInfo& info);
    ~SignerCandidates();
    SignerCandidates(const SignerCandidates&) = delete;
    SignerCandidates& operator=(const SignerCandidates&) = delete;

    // The signed properties a validated reference points at.
    void addSignedProperties(const ReferenceData& data, xmlNode* signature);

    // Chooses the signer and records what its signed properties say.
    void settle(int index);

private:
    Binding judge(const CCertificate& certificate, int index, bool log) const;
    // Puts candidate i in info.x509Certificate.
    void use(size_t i);

    XAdESSignatureInfo& m_info;
    std::vector<std::unique_ptr<CCertificate>*> m_slots;
    std::vector<xmlNode*> m_properties;
    std::vector<SigningCertificateEntries> m_entries;  // of each, read when the signer is settled
};

// ---- What verification reads of the signature (XmlSignatureMachinery.cpp) ----

// XMLDSig §4.1 and §4.3 (the schema): a Signature holds SignedInfo,
// SignatureValue, KeyInfo?, Object*, in that order, and its SignedInfo
// CanonicalizationMethod, SignatureMethod, Reference+. "" when it holds;
// else the words naming the element out of place or missing.
std::string signatureSchemaBreak(const xmlNode* signature, const xmlNode* signedInfo);

// What the verification of a valid signature read of its own elements,
// exempt from its coverage.
void recordRead(xmlNode* signature, xmlNode* signedInfo, const XAdESSignatureInfo& info,
                XmlSignatureCoverage& coverage);

}  // namespace xades
