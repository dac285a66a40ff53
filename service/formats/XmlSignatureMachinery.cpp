// The elements of a ds:Signature itself: their schema order, and what
// verification reads of them (exempt from the coverage).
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
// one; its elements, or none. Every X509Certificate that holds a
// certificate is read (the signer is chosen among them); the names are
// checked against the signer's.
std::vector<xmlNode*> x509DataNaming(xmlNode* data, const CCertificate& certificate) {
    if (isElement(data, kNsDs, "X509Certificate")) {
        // Read as the certificate it holds: exempt only when its text is one
        // DER certificate with nothing after it.
        try {
            bool exact = false;
            std::unique_ptr<CCertificate> held(certificateFromText(data, &exact));
            return exact ? std::vector<xmlNode*>{data} : std::vector<xmlNode*>{};
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            return {};
        }
    }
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
// ds:Object children) that verification reads: one whose Target is "#" and
// the signature's Id and whose SignedProperties a validated reference
// signed whole (with those). Without
// signed properties nothing binds qualifying properties to the signature:
// none is read.
void qualifyingPropertiesRead(xmlNode* signature, XmlSignatureCoverage& coverage) {
    if (!hasAttribute(signature, "Id")) return;
    const std::string target = "#" + attribute(signature, "Id");
    std::vector<xmlNode*> all;
    for (xmlNode* o = signature->children; o; o = o->next) {
        if (!isElement(o, kNsDs, "Object")) continue;
        for (xmlNode* q = o->children; q; q = q->next)
            if (isQualifyingProperties(q) && hasAttribute(q, "Target") && attribute(q, "Target") == target)
                all.push_back(q);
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

}  // namespace xades
