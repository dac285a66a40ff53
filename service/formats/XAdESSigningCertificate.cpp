// The XAdES SigningCertificate property and the choice of the signer among
// the KeyInfo certificates (ETSI TS 101 903 §7.2.2).
#include "service/formats/XAdESVerifierParts.h"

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

namespace xades {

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


SignerCandidates::SignerCandidates(XAdESSignatureInfo& info) : m_info(info) {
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

SignerCandidates::~SignerCandidates() = default;

void SignerCandidates::addSignedProperties(const ReferenceData& data, xmlNode* signature) {
    for (xmlNode* properties : referencedSignedProperties(data, signature)) m_properties.push_back(properties);
}

void SignerCandidates::settle(int index) {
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

Binding SignerCandidates::judge(const CCertificate& certificate, int index, bool log) const {
    Binding binding;
    CertificateDigests digests(certificate);
    for (const SigningCertificateEntries& entries : m_entries) entries.judge(certificate, digests, index, log, binding);
    return binding;
}

void SignerCandidates::use(size_t i) {
    std::unique_ptr<CCertificate>* inUse = &m_info.x509Certificate;
    if (m_slots[i] == inUse) return;
    std::swap(*inUse, *m_slots[i]);
    for (auto*& slot : m_slots)
        if (slot == inUse) slot = m_slots[i];
    m_slots[i] = inUse;
}

}  // namespace xades
