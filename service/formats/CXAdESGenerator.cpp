#include "service/formats/CXAdESGenerator.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "foundation/ZelBase64.h"
#include "foundation/ZelLogger.h"
#include "foundation/crypto/SHA256.h"
#include "foundation/crypto/ZelDigest.h"
#include "pki/AlgorithmOids.h"
#include "pki/CCertificate.h"
#include "pki/CMS.h"
#include "pki/CSignerInfoGenerator.h"
#include "service/formats/XmlSigIds.h"
#include "service/formats/XmlTree.h"
#include "service/signers/CBaseSigner.h"
#include "vantor.h"

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

std::string base64(const u8* data, u32 length) {
    std::string text(4 * ((length + 2) / 3) + 1, '\0');
    base64Encode(&text[0], data, length);
    text.resize(text.size() - 1);
    return text;
}

std::string base64(const ZelByteArray& bytes) { return base64(bytes.getData(), bytes.getLength()); }

// The digest of the canonical form of a subtree (the document when top is
// null) less the excluded subtrees, taken as libxml2 writes it; false when
// it cannot be canonicalised.
bool canonicalDigest(bool sha256Mode, xmlDoc* doc, xmlNode* top, const std::vector<xmlNode*>& excluded,
                     ZelByteArray& out) {
    ZelDigest digest(sha256Mode);
    if (!canonicalize(doc, top, excluded, false,
                      [&digest](const u8* data, size_t n) { digest.update(data, static_cast<u32>(n)); }))
        return false;
    digest.finish(out);
    return true;
}

// Adds the values of the element's identifier attributes: Id, ID or id, in
// any namespace (xml:id and wsu:Id too), as verifiers resolve "#name".
void addIdentifiers(const xmlNode* element, std::set<std::string>& into) {
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        if (xmlStrcasecmp(a->name, X("id")) != 0) continue;
        xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
        if (value) into.insert(reinterpret_cast<const char*>(value));
        xmlFree(value);
    }
}

// The first of "", "_2", "_3", ... that, added to each base, gives Ids that
// no element of the document carries. The first signature of a document
// keeps the Ids this library has always written.
std::string unusedIdSuffix(const std::set<std::string>& taken, const std::vector<std::string>& bases) {
    for (unsigned n = 1;; ++n) {
        const std::string suffix = n == 1 ? std::string() : "_" + std::to_string(n);
        bool free = true;
        for (const std::string& base : bases) free = free && taken.count(base + suffix) == 0;
        if (free) return suffix;
    }
}

// A transform whose node set leaves out every ds:Signature of the document
// (XMLDSig §6.6.3, XPath Filter 2.0 §3): the XPath Filter 2.0 that
// subtracts the signatures, or the XPath transform that keeps them out.
// The enveloped-signature transform removes only its own signature.
bool leavesOutEverySignature(const xmlNode* transform) {
    const std::string algorithm = attribute(transform, "Algorithm");
    if (algorithm == xmldsig::kXPathFilter2) {
        for (const xmlNode* xpath = transform->children; xpath; xpath = xpath->next)
            if (isElement(xpath, xmldsig::kXPathFilter2, "XPath") && subtractsSignatures(xpath)) return true;
        return false;
    }
    if (algorithm != xmldsig::kXPath) return false;
    const xmlNode* xpath = childElement(transform, kNsDs, "XPath");
    return xpath && keepsOutSignatures(xpath);
}

// Whether a reference of an earlier signature takes in a signature
// appended to the root: a reference to the whole document ("" or an
// XPointer) or to the root element by an Id, unless one of its transforms
// leaves out every signature of the document.
bool coversAddition(xmlNode* reference, const std::set<std::string>& rootIds) {
    if (!hasAttribute(reference, "URI")) return false;
    const std::string uri = attribute(reference, "URI");
    if (!uri.empty() && uri.rfind("#xpointer(", 0) != 0 && !(uri[0] == '#' && rootIds.count(uri.substr(1))))
        return false;
    xmlNode* transforms = childElement(reference, kNsDs, "Transforms");
    for (xmlNode* t = transforms ? transforms->children : nullptr; t; t = t->next)
        if (isElement(t, kNsDs, "Transform") && leavesOutEverySignature(t)) return false;
    return true;
}

// The position (from 1, in document order) of the first earlier signature
// that would no longer verify with the new one appended to the root; 0 when
// none would.
int brokenBy(xmlNode* added, const std::vector<xmlNode*>& earlier) {
    std::set<std::string> rootIds;
    addIdentifiers(added->parent, rootIds);
    for (size_t i = 0; i < earlier.size(); ++i) {
        xmlNode* signedInfo = childElement(earlier[i], kNsDs, "SignedInfo");
        for (xmlNode* r = signedInfo ? signedInfo->children : nullptr; r; r = r->next)
            if (isElement(r, kNsDs, "Reference") && coversAddition(r, rootIds)) return static_cast<int>(i) + 1;
    }
    return 0;
}

struct XmlNodeFree {
    void operator()(xmlNode* node) const { xmlFreeNode(node); }
};

// Every namespace declaration of the document, in document order; a prefix
// (the default namespace counting as one) keeps its first binding.
std::vector<std::pair<std::string, std::string>> collectNamespaces(xmlNode* root) {
    std::vector<std::pair<std::string, std::string>> found;
    auto known = [&](const std::string& prefix) {
        for (const auto& d : found)
            if (d.first == prefix) return true;
        return false;
    };
    forEachElement(root, [&](xmlNode* n) {
        for (xmlNs* ns = n->nsDef; ns; ns = ns->next) {
            std::string prefix = ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "";
            if (!known(prefix) && ns->href) found.emplace_back(prefix, reinterpret_cast<const char*>(ns->href));
        }
    });
    return found;
}

// xmlNewNs adds nothing for a prefix the element already declares, so the
// signature's own ds, xadesv1410 and xades bindings come first and stay.
void declareNamespaces(xmlNode* element, const std::vector<std::pair<std::string, std::string>>& declarations) {
    for (const auto& d : declarations)
        xmlNewNs(element, X(d.second.c_str()), d.first.empty() ? nullptr : X(d.first.c_str()));
}

xmlNode* add(xmlNode* parent, xmlNs* ns, const char* name) { return xmlNewChild(parent, ns, X(name), nullptr); }

xmlNode* addText(xmlNode* parent, xmlNs* ns, const char* name, const std::string& text) {
    // xmlNewTextChild escapes the text (an issuer name may hold "&" or "<").
    return xmlNewTextChild(parent, ns, X(name), X(text.c_str()));
}

void setAttribute(xmlNode* node, const char* name, const std::string& value) {
    xmlNewProp(node, X(name), X(value.c_str()));
}

std::string utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Logs the signer out when a step before signing fails.
class LogoutUnlessReleased {
public:
    explicit LogoutUnlessReleased(CBaseSigner* signer) : m_signer(signer) {}
    ~LogoutUnlessReleased() {
        if (m_signer) m_signer->Logout();
    }
    void release() { m_signer = nullptr; }
    LogoutUnlessReleased(const LogoutUnlessReleased&) = delete;
    LogoutUnlessReleased& operator=(const LogoutUnlessReleased&) = delete;

private:
    CBaseSigner* m_signer;
};

}  // namespace

CXAdESGenerator::CXAdESGenerator(const CSignatureGenerator& source, bool xades, const char* referenceUri)
    : CSignatureGeneratorBase(source),
      m_xades(xades),
      m_hashOnly(source.IsHashOnly()),
      m_referenceUri(referenceUri ? referenceUri : "") {}

u32 CXAdESGenerator::refuse(std::string why) {
    m_refusal = std::move(why);
    return VANTOR_ERROR_INVALID_FILE;
}

u32 CXAdESGenerator::Generate(ZelByteArray* out, int detached, int verifyCertificate) {
    m_refusal.clear();
    CCertificate* raw = nullptr;
    ZelByteArray certificateId;
    u32 rv = m_signer->GetCertificate(m_alias, &raw, certificateId);
    std::unique_ptr<CCertificate> certificate(raw);
    LogoutUnlessReleased logout(m_signer);
    if (rv != 0) return rv;
    if (!certificate) return VANTOR_ERROR_CERT_NOT_FOUND;
    if (verifyCertificate) {
        u32 check = CheckSignerCertificate(*certificate);
        if (check != 0) return check;
    }
    logout.release();

    std::string unreadable;
    XmlDocPtr input = parseXml(m_content.getData(), m_content.getLength(), &unreadable);
    if (!input) return refuse(unreadable);
    xmlNode* root = xmlDocGetRootElement(input.get());
    if (!root) return refuse("an XML document without a root element");
    const auto namespaces = collectNamespaces(root);

    // References and digests: SHA-256 in XAdES, SHA-1 otherwise, named by the
    // identifiers that go with them. The signature method follows, except
    // that a hash-only signer is always given a SHA-256 digest.
    const bool sha256References = m_xades;
    const bool sha256Signature = m_xades || m_hashOnly;
    const char* digestMethod = sha256References ? xmldsig::kSha256 : xmldsig::kSha1;

    // The Ids are unique in the document the signature goes into: a second
    // element with the Id a reference names makes that reference resolve to
    // neither, which would cost an earlier signature its validity.
    const std::string signatureBase =
        "signature_" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr))));
    std::vector<std::string> bases{signatureBase};
    if (m_xades) bases.push_back(xmldsig::kSignedPropertiesId);
    std::set<std::string> taken;
    if (!detached) forEachElement(root, [&taken](xmlNode* n) { addIdentifiers(n, taken); });
    const std::string suffix = unusedIdSuffix(taken, bases);
    m_signatureId = signatureBase + suffix;
    const std::string signedPropertiesId = xmldsig::kSignedPropertiesId + suffix;

    XmlDocPtr detachedDoc;
    xmlDoc* doc = input.get();
    if (detached) {
        detachedDoc.reset(xmlNewDoc(X("1.0")));
        if (!detachedDoc) throw ZEL_ERROR_OUT_OF_MEMORY;
        doc = detachedDoc.get();
    }
    // An enveloped signature joins the input once the document digest is
    // taken; until then it is freed with this.
    std::unique_ptr<xmlNode, XmlNodeFree> unattached(xmlNewDocNode(doc, nullptr, X("Signature"), nullptr));
    xmlNode* signature = unattached.get();
    if (!signature) throw ZEL_ERROR_OUT_OF_MEMORY;
    if (detached) xmlDocSetRootElement(doc, unattached.release());
    xmlNs* ds = xmlNewNs(signature, X(kNsDs), X("ds"));
    xmlSetNs(signature, ds);
    xmlNewNs(signature, X(xmldsig::kXades141), X("xadesv1410"));
    xmlNs* xades = xmlNewNs(signature, X(kNsXades), X("xades"));
    declareNamespaces(signature, namespaces);
    setAttribute(signature, "Id", m_signatureId);

    xmlNode* signedInfo = add(signature, ds, "SignedInfo");
    setAttribute(add(signedInfo, ds, "CanonicalizationMethod"), "Algorithm", xmldsig::kC14N);
    setAttribute(add(signedInfo, ds, "SignatureMethod"), "Algorithm",
                 sha256Signature ? xmldsig::kRsaSha256 : xmldsig::kRsaSha1);
    xmlNode* reference = add(signedInfo, ds, "Reference");
    setAttribute(reference, "URI", detached ? m_referenceUri : std::string());
    xmlNode* transforms = add(reference, ds, "Transforms");
    xmlNode* xpath = nullptr;
    if (!detached) {
        xmlNode* filter = add(transforms, ds, "Transform");
        setAttribute(filter, "Algorithm", xmldsig::kXPathFilter2);
        xpath = addText(filter, nullptr, "XPath", "/descendant::ds:Signature");
        xmlSetNs(xpath, xmlNewNs(xpath, X(xmldsig::kXPathFilter2), X("dsig-xpath")));
        setAttribute(xpath, "Filter", "subtract");
    }
    // For the detached reference too: the digest is over the canonical form
    // of the parsed file, and the transform tells a verifier so.
    setAttribute(add(transforms, ds, "Transform"), "Algorithm", xmldsig::kC14N);
    setAttribute(add(reference, ds, "DigestMethod"), "Algorithm", digestMethod);
    xmlNode* documentDigest = add(reference, ds, "DigestValue");

    // XMLDSig §4.3.3.2: the document reference covers the node set its
    // transforms select, the input less every ds:Signature the XPath filter
    // subtracts (earlier signatures included), selected as a verifier
    // selects it. The filter runs before the new signature joins the input:
    // it would subtract that one too.
    std::vector<xmlNode*> excluded;
    if (xpath && !subtractXPathFilter(input.get(), xpath, excluded))
        return refuse("the document's signatures cannot be told apart from what they sign (XPath filter)");
    if (std::find(excluded.begin(), excluded.end(), root) != excluded.end())
        return refuse("the document is itself a signature: nothing to sign");
    ZelByteArray digest;
    if (!canonicalDigest(sha256References, input.get(), nullptr, excluded, digest))
        return refuse("the document cannot be put in canonical form (Canonical XML 1.0)");
    xmlNodeAddContent(documentDigest, X(base64(digest).c_str()));
    if (!detached) {
        xmlAddChild(root, unattached.release());
        // The earlier signatures (the filter found them) must hold as they
        // did: nothing is written otherwise, and a detached signature, which
        // leaves the document as it is, is the way to sign it.
        const int broken = brokenBy(signature, excluded);
        if (broken != 0)
            return refuse("signature " + std::to_string(broken) +
                          " of the document would not verify beside another: sign it detached instead");
    }

    xmlNode* propertiesDigest = nullptr;
    if (m_xades) {
        xmlNode* propertiesReference = add(signedInfo, ds, "Reference");
        setAttribute(propertiesReference, "URI", "#" + signedPropertiesId);
        setAttribute(propertiesReference, "Type", xmldsig::kSignedPropertiesType);
        setAttribute(add(add(propertiesReference, ds, "Transforms"), ds, "Transform"), "Algorithm", xmldsig::kC14N);
        setAttribute(add(propertiesReference, ds, "DigestMethod"), "Algorithm", digestMethod);
        propertiesDigest = add(propertiesReference, ds, "DigestValue");
    }

    xmlNode* signatureValue = add(signature, ds, "SignatureValue");
    ZelByteArray certificateDer;
    certificate->toByteArray(certificateDer);
    addText(add(add(signature, ds, "KeyInfo"), ds, "X509Data"), ds, "X509Certificate", base64(certificateDer));

    if (m_xades) {
        xmlNode* qualifying = add(add(signature, ds, "Object"), xades, "QualifyingProperties");
        setAttribute(qualifying, "Target", "#" + m_signatureId);
        xmlNode* signedProperties = add(qualifying, xades, "SignedProperties");
        setAttribute(signedProperties, "Id", signedPropertiesId);
        xmlNode* signatureProperties = add(signedProperties, xades, "SignedSignatureProperties");
        addText(signatureProperties, xades, "SigningTime", utcNow());
        xmlNode* cert = add(add(signatureProperties, xades, "SigningCertificate"), xades, "Cert");
        xmlNode* certDigest = add(cert, xades, "CertDigest");
        setAttribute(add(certDigest, ds, "DigestMethod"), "Algorithm", xmldsig::kSha256);
        u8 hash[32];
        sha256(certificateDer.getData(), certificateDer.getLength(), hash);
        addText(certDigest, ds, "DigestValue", base64(hash, 32));
        xmlNode* issuerSerial = add(cert, xades, "IssuerSerial");
        ZelByteArray issuer;
        certificate->getIssuer().getNameAsString(issuer);
        addText(issuerSerial, ds, "X509IssuerName",
                std::string(reinterpret_cast<const char*>(issuer.getData()), issuer.getLength()).c_str());
        addText(issuerSerial, ds, "X509SerialNumber", certificate->getSerialNumberDecimal());
        add(add(qualifying, xades, "UnsignedProperties"), xades, "UnsignedSignatureProperties");

        // The SignedProperties digest, over its canonical form where it
        // stands (ancestors' namespace declarations included), as a verifier
        // resolving its Id computes it.
        ZelByteArray propertiesHash;
        if (!canonicalDigest(sha256References, doc, signedProperties, {}, propertiesHash))
            return refuse("the signed properties cannot be put in canonical form (Canonical XML 1.0)");
        xmlNodeAddContent(propertiesDigest, X(base64(propertiesHash).c_str()));
    }

    // The canonical SignedInfo, in the document it is written in.
    ZelByteArray toSign, signedInfoDigest;
    if (!canonicalDigest(sha256Signature, doc, signedInfo, {}, signedInfoDigest))
        return refuse("the signed info cannot be put in canonical form (Canonical XML 1.0)");
    if (m_hashOnly) {
        toSign.append(signedInfoDigest);
    } else {
        CAlgorithmIdentifier algorithm(sha256Signature ? algoid::kSha256 : algoid::kSha1);
        CDigestInfo(algorithm, CASN1OctetString(signedInfoDigest)).toByteArray(toSign);
    }
    ZelByteArray value;
    rv = SignAndCheck(*certificate, toSign, m_hashOnly, certificateId, value);
    if (rv != 0) return rv;
    xmlNodeAddContent(signatureValue, X(base64(value).c_str()));

    // Serialised without formatting: white space added now would change
    // what was digested and signed.
    out->reserve(m_content.getLength() + 8192);
    serializeXml(doc, *out);
    return 0;
}
