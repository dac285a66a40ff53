#include "service/formats/CXAdESGenerator.h"

#include <libxml/tree.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/ZelBase64.h"
#include "foundation/crypto/SHA256.h"
#include "foundation/crypto/ZelDigest.h"
#include "pki/CCertificate.h"
#include "pki/CMS.h"
#include "pki/CSignerInfoGenerator.h"
#include "service/formats/XmlTree.h"
#include "service/formats/XmlSigIds.h"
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
// null), taken as libxml2 writes it; false when it cannot be canonicalised.
bool canonicalDigest(bool sha256Mode, xmlDoc* doc, xmlNode* top, ZelByteArray& out) {
    ZelDigest digest(sha256Mode);
    if (!canonicalize(doc, top, {}, false,
                      [&digest](const u8* data, size_t n) { digest.update(data, static_cast<u32>(n)); }))
        return false;
    digest.finish(out);
    return true;
}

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

CXAdESGenerator::CXAdESGenerator(const CSignatureGenerator& source, bool xades, const char* inputFileName)
    : CSignatureGeneratorBase(source),
      m_xades(xades),
      m_hashOnly(source.IsHashOnly()),
      m_inputFileName(inputFileName ? inputFileName : "") {}

u32 CXAdESGenerator::Generate(ZelByteArray* out, int detached, int verifyCertificate) {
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

    XmlDocPtr input = parseXml(m_content.getData(), m_content.getLength());
    if (!input) return VANTOR_ERROR_INVALID_FILE;
    xmlNode* root = xmlDocGetRootElement(input.get());
    if (!root) return VANTOR_ERROR_INVALID_FILE;
    const auto namespaces = collectNamespaces(root);

    // References and digests: SHA-256 in XAdES, SHA-1 otherwise, named by the
    // identifiers that go with them. The signature method follows, except
    // that a hash-only signer is always given a SHA-256 digest.
    const bool sha256References = m_xades;
    const bool sha256Signature = m_xades || m_hashOnly;
    const char* digestMethod = sha256References ? xmldsig::kSha256 : xmldsig::kSha1;

    // XMLDSig §4.3.3.2: the document reference covers the canonical form of
    // the input as parsed, before the signature is added; the XPath Filter
    // 2.0 subtract transform removes the signature again on verification.
    ZelByteArray documentDigest;
    if (!canonicalDigest(sha256References, input.get(), nullptr, documentDigest)) return VANTOR_ERROR_INVALID_FILE;

    m_signatureId = "signature_" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr))));

    XmlDocPtr detachedDoc;
    xmlDoc* doc = input.get();
    if (detached) {
        detachedDoc.reset(xmlNewDoc(X("1.0")));
        if (!detachedDoc) throw ZEL_ERROR_OUT_OF_MEMORY;
        doc = detachedDoc.get();
    }
    xmlNode* signature = xmlNewDocNode(doc, nullptr, X("Signature"), nullptr);
    if (!signature) throw ZEL_ERROR_OUT_OF_MEMORY;
    if (detached)
        xmlDocSetRootElement(doc, signature);
    else
        xmlAddChild(root, signature);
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
    setAttribute(reference, "URI", detached ? m_inputFileName : std::string());
    xmlNode* transforms = add(reference, ds, "Transforms");
    if (!detached) {
        xmlNode* filter = add(transforms, ds, "Transform");
        setAttribute(filter, "Algorithm", xmldsig::kXPathFilter2);
        xmlNode* xpath = addText(filter, nullptr, "XPath", "/descendant::ds:Signature");
        xmlSetNs(xpath, xmlNewNs(xpath, X(xmldsig::kXPathFilter2), X("dsig-xpath")));
        setAttribute(xpath, "Filter", "subtract");
    }
    // For the detached reference too: the digest is over the canonical form
    // of the parsed file, and the transform tells a verifier so.
    setAttribute(add(transforms, ds, "Transform"), "Algorithm", xmldsig::kC14N);
    setAttribute(add(reference, ds, "DigestMethod"), "Algorithm", digestMethod);
    addText(reference, ds, "DigestValue", base64(documentDigest));

    xmlNode* propertiesDigest = nullptr;
    if (m_xades) {
        xmlNode* propertiesReference = add(signedInfo, ds, "Reference");
        setAttribute(propertiesReference, "URI", std::string("#") + xmldsig::kSignedPropertiesId);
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
        setAttribute(signedProperties, "Id", xmldsig::kSignedPropertiesId);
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
        // resolving "#xadesSignedProperties" computes it.
        ZelByteArray digest;
        if (!canonicalDigest(sha256References, doc, signedProperties, digest)) return VANTOR_ERROR_INVALID_FILE;
        xmlNodeAddContent(propertiesDigest, X(base64(digest).c_str()));
    }

    // The canonical SignedInfo, in the document it is written in.
    ZelByteArray toSign, signedInfoDigest;
    if (!canonicalDigest(sha256Signature, doc, signedInfo, signedInfoDigest)) return VANTOR_ERROR_INVALID_FILE;
    if (m_hashOnly) {
        toSign.append(signedInfoDigest);
    } else {
        CAlgorithmIdentifier algorithm(sha256Signature ? CSignerInfoGenerator::kOidSha256
                                                       : CSignerInfoGenerator::kOidSha1);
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
