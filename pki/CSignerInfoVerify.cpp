// Verification of CMS signers (RFC 5652 §5.6), countersignatures (§11.4) and
// time-stamp tokens (RFC 3161 §2.4.2) into a status word of VANTOR_STATUS_*
// bits, one per check that passed. The RSA key and the signature value go
// through the verifier's one RSA check (pki/RsaSignature.h).
#include <cstring>
#include <memory>
#include <string>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/crypto/ZelDigest.h"
#include "pki/AlgorithmOids.h"
#include "pki/CMS.h"
#include "pki/CertStore.h"
#include "pki/EssCertId.h"
#include "pki/RsaSignature.h"
#include "pki/TimeStamp.h"
#include "vantor.h"

namespace {

const char* const kTag = "CSignerInfo::verifySignature";
const char* const kValueRefused = "the signature value does not verify with the certificate's key";
const u8 kOidTag = 0x06;

const CASN1ObjectIdentifier& oidMessageDigest() {
    static const CASN1ObjectIdentifier oid("1.2.840.113549.1.9.4");
    return oid;
}
const CASN1ObjectIdentifier& oidContentType() {
    static const CASN1ObjectIdentifier oid("1.2.840.113549.1.9.3");
    return oid;
}
const CASN1ObjectIdentifier& oidSigningCertificate() {
    static const CASN1ObjectIdentifier oid(kOidSigningCertificate);
    return oid;
}
const CASN1ObjectIdentifier& oidSigningCertificateV2() {
    static const CASN1ObjectIdentifier oid(kOidSigningCertificateV2);
    return oid;
}
const CASN1ObjectIdentifier& oidData() {
    static const CASN1ObjectIdentifier oid(cms::kOidData);
    return oid;
}
const CASN1ObjectIdentifier& oidTSTInfo() {
    static const CASN1ObjectIdentifier oid(tsp::kOidTSTInfo);
    return oid;
}

// What a signer signed: the content octets of an OCTET STRING, digested
// where they lie (the segments of a constructed one in order), or content
// its caller digested already.
class SignedContent {
public:
    explicit SignedContent(const CASN1Object& octets) : m_octets(&octets) {}
    explicit SignedContent(const ContentDigest& digest) : m_digest(&digest) {}

    // The digest under algorithm into out, and its length; 0 when the
    // caller digested the content under another algorithm, or did not.
    u32 digest(RSADigestAlgorithm algorithm, u8 out[32]) const {
        if (m_digest) {
            if (m_digest->algorithm != algorithm || m_digest->length == 0) return 0;
            std::memcpy(out, m_digest->value, m_digest->length);
            return m_digest->length;
        }
        ZelDigest d(algorithm == RSA_DIGEST_SHA256);
        cms::forEachOctetStringSegment(*m_octets, [&d](const u8* data, u32 n) { d.update(data, n); });
        return d.finish(out);
    }

private:
    const CASN1Object* m_octets = nullptr;
    const ContentDigest* m_digest = nullptr;
};

// RFC 5652 §5.3, §5.4: digestAlgorithm names the digest of the content and
// of the signed attributes. It is not signed, so it must name the one the
// signature value does.
void refuseDigestAlgorithm(const CSignerInfo& signer, const CASN1ObjectIdentifier& signatureDigest, ZelVerdict* why) {
    refuseWith(why, kTag, "digestAlgorithm %s is not the digest the signature value names (%s): signature refused",
               signer.getDigestAlgorithm().getAlgorithm().toText().c_str(), signatureDigest.toText().c_str());
}

// A signatureAlgorithm other than RSA PKCS#1 v1.5 (RSASSA-PSS, ECDSA, DSA):
// the one scheme checked here is not the one the signer claims.
void refuseSignatureAlgorithm(const CSignerInfo& signer, ZelVerdict* why) {
    std::string label = "that cannot be read";
    try {
        label = algorithmInWords(CAlgorithmIdentifier(signer.getSignatureAlgorithm()).getAlgorithm());
    } catch (...) {
    }
    refuseWith(why, kTag, "signature algorithm %s is not supported (RSA PKCS#1 v1.5 only): signature refused",
               label.c_str());
}

std::string hex(const u8* p, u32 n) {
    ZelByteArray a(p, n);
    return a.toHexString();
}

}  // namespace

u32 certificateStatusBits(const CCertificate& cert, RevocationInfo* revocation, bool unknownIsAnswer) {
    u32 word = cert.isValid() ? VANTOR_STATUS_CERT_VALID : 0;
    // RFC 5280 §4.2: a certificate whose extensions cannot be acted on (an
    // unhandled critical one, a value that does not decode as its type) is
    // rejected, as outside its validity period.
    std::string unusable;
    if (!cert.extensionsUsable(unusable)) {
        word &= ~VANTOR_STATUS_CERT_VALID;
        std::string subject = "?";
        try {
            ZelByteArray text;
            cert.getSubject().getNameAsString(text);
            subject = reinterpret_cast<const char*>(text.getData());
        } catch (...) {
        }
        g_logger.warning(0, "certificateStatusBits", "certificate \"%s\" is not valid for signing: %s",
                         subject.c_str(), unusable.c_str());
    }
    if (cert.isQualified()) word |= VANTOR_STATUS_CERT_QUALIFIED;
    if (cert.isNonRepudiation()) word |= VANTOR_STATUS_NON_REPUDIATION;
    if (cert.isSHA256()) word |= VANTOR_STATUS_CERT_SHA256;

    if (revocation) {
        revocation->status = CERT_STATUS_UNKNOWN;
        // A certificate outside its validity period is never sent to OCSP or
        // CRL.
        if (word & VANTOR_STATUS_CERT_VALID) {
            switch (cert.verifyStatus(revocation)) {
                case CERT_STATUS_GOOD: word |= VANTOR_STATUS_REVOCATION_CHECKED | VANTOR_STATUS_CERT_GOOD; break;
                case CERT_STATUS_REVOKED: word |= VANTOR_STATUS_REVOCATION_CHECKED | VANTOR_STATUS_CERT_REVOKED; break;
                case CERT_STATUS_SUSPENDED:
                    word |= VANTOR_STATUS_REVOCATION_CHECKED | VANTOR_STATUS_CERT_SUSPENDED;
                    break;
                case CERT_STATUS_UNKNOWN:
                    if (unknownIsAnswer) word |= VANTOR_STATUS_REVOCATION_CHECKED;
                    break;
                default: break;
            }
        }
    }

    // The anchor among the trusted CAs: the certificate itself when the CA
    // directory holds it, else its issuer, matched by name and, among
    // several of that name, by the key that verifies the certificate.
    bool signatureOk = false;
    const CCertificate* ca = CertStore::findAnchor(cert, &signatureOk);
    if (ca) {
        word |= VANTOR_STATUS_CA_FOUND;
        if (signatureOk) word |= VANTOR_STATUS_CERT_SIGNATURE_OK;
        if (ca->isValid()) {
            word |= VANTOR_STATUS_CA_VALID;
            if (revocation) {
                switch (ca->verifyStatus(nullptr)) {
                    case CERT_STATUS_GOOD: word |= VANTOR_STATUS_CA_REVOCATION_CHECKED | VANTOR_STATUS_CA_GOOD; break;
                    case CERT_STATUS_REVOKED:
                        word |= VANTOR_STATUS_CA_REVOCATION_CHECKED | VANTOR_STATUS_CA_REVOKED;
                        break;
                    case CERT_STATUS_SUSPENDED:
                        word |= VANTOR_STATUS_CA_REVOCATION_CHECKED | VANTOR_STATUS_CA_SUSPENDED;
                        break;
                    default: break;
                }
            }
        }
    }
    return word;
}

namespace {

// The single value of an attribute (RFC 5652 §5.3: contentType and
// messageDigest, RFC 5035 §5.4: signingCertificate(V2) carry exactly one);
// false for none or several.
bool singleValue(const CASN1Sequence& attribute, CASN1Object& value) {
    CASN1Object values = attribute.elementAt(1);
    if (values.getTag() != 0x31) return false;
    CASN1SetOf set(values);
    if (set.getCount() != 1) return false;
    value = set.elementAt(0);
    return true;
}

// What the signed attributes say, read before the digests are compared.
struct SignedAttributes {
    ZelByteArray encoding;       // DER of the SET (tag 0x31): what the signature covers
    ZelByteArray messageDigest;  // value of the messageDigest attribute
    bool present = false;
    bool haveMessageDigest = false;
    // Why the messageDigest attribute is not the one value RFC 5652 §11.2
    // asks for; "" when it is.
    std::string messageDigestMalformed;
    // A signingCertificate(V2) attribute names another certificate than the
    // one the signature is verified with.
    bool otherCertificate = false;
    // Its digest names the certificate, its issuerSerial another one.
    bool issuerSerialWarning = false;
    u32 bits = 0;  // VANTOR_STATUS_ATTR_* earned, VANTOR_STATUS_SIGNING_CERT_MISMATCH
};

// Walks the signed attributes: messageDigest (0x400 when present), contentType
// (0x200 only when its one value equals eContentType; a countersignature,
// without eContentType, never earns it), signingCertificateV2 (0x800 only
// when it, and a v1 signingCertificate beside it, name the certificate used).
// RFC 5035 §5.4: a signingCertificate or signingCertificateV2 attribute whose
// certHash names another certificate (or names none: malformed, or not one
// value) binds the signature to that one, so the signer is not the
// certificate found: VANTOR_STATUS_SIGNING_CERT_MISMATCH, and the signature
// is refused. The certHash decides; an issuerSerial that names another
// certificate beside a matching certHash is a warning
// (VANTOR_STATUS_ISSUER_SERIAL_MISMATCH). A reference hashed with an
// algorithm not computed here is not judged.
SignedAttributes readSignedAttributes(const CSignerInfo& signer, const CCertificate& cert,
                                      const CASN1ObjectIdentifier* eContentType, ZelVerdict* why) {
    SignedAttributes a;
    CASN1SetOf attributes = signer.getSignedAttributes();
    g_logger.debug(0, kTag, "Attrsize: %d", static_cast<int>(attributes.getCount()));
    if (attributes.getCount() == 0) return a;
    a.present = true;
    int contentTypes = 0, v1 = 0, v2 = 0;
    bool contentTypeOk = false, v1Ok = true, v2Ok = false;
    auto reference = [&](const CASN1Sequence& attribute, bool isV2) {
        CASN1Object value;
        CertBinding r = singleValue(attribute, value) ? essCertIdReference(value, isV2, cert) : CertBinding();
        if (r.digest == CertReference::OTHER) a.otherCertificate = true;
        if (r.issuerSerialWarning) a.issuerSerialWarning = true;
        return r.digest == CertReference::NAMES;
    };
    for (u32 i = 0; i < attributes.getCount(); ++i) {
        CASN1Sequence attribute(attributes.elementAt(i));
        CASN1Object typeValue = attribute.elementAt(0);
        if (typeValue.getTag() != kOidTag) continue;
        CASN1ObjectIdentifier type(typeValue);
        CASN1Object value;
        if (type.equals(oidMessageDigest())) {
            a.bits |= VANTOR_STATUS_ATTR_MESSAGE_DIGEST;
            // RFC 5652 §11.2: exactly one messageDigest attribute with
            // exactly one value.
            if (a.haveMessageDigest)
                a.messageDigestMalformed = "the messageDigest attribute appears more than once";
            else if (!singleValue(attribute, value))
                a.messageDigestMalformed = "the messageDigest attribute does not hold exactly one value";
            if (!a.haveMessageDigest) {
                CASN1SetOf values(attribute.elementAt(1));
                CASN1Object first = values.elementAt(0);
                a.messageDigest.append(first.value.getData(), first.value.getLength());
            }
            a.haveMessageDigest = true;
        } else if (type.equals(oidContentType())) {
            // RFC 5652 §11.1: one attribute, one value, equal to the
            // eContentType of the signed data.
            ++contentTypes;
            contentTypeOk = eContentType && singleValue(attribute, value) && value.getTag() == kOidTag &&
                            CASN1ObjectIdentifier(value).equals(*eContentType);
        } else if (type.equals(oidSigningCertificateV2())) {
            ++v2;
            v2Ok = reference(attribute, true);
        } else if (type.equals(oidSigningCertificate())) {
            ++v1;
            v1Ok = reference(attribute, false);
        }
    }
    if (contentTypes == 1 && contentTypeOk) a.bits |= VANTOR_STATUS_ATTR_CONTENT_TYPE;
    if (v2 == 1 && v2Ok && v1 <= 1 && v1Ok) a.bits |= VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE;
    if (contentTypes > 0 && !(a.bits & VANTOR_STATUS_ATTR_CONTENT_TYPE))
        g_logger.debug(0, kTag, "%s", "contentType attribute does not name the eContentType");
    if (a.otherCertificate) {
        a.bits |= VANTOR_STATUS_SIGNING_CERT_MISMATCH;
        refuseWith(why, kTag, "%s", "signingCertificate attribute names another certificate than the signer's");
    } else if (a.issuerSerialWarning) {
        a.bits |= VANTOR_STATUS_ISSUER_SERIAL_MISMATCH;
    } else if (v2 > 0 && !(a.bits & VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE)) {
        g_logger.debug(0, kTag, "%s", "signingCertificate attribute does not name the signer certificate");
    }
    attributes.toByteArray(a.encoding);
    return a;
}

// The signer check shared by the entry points. eContentType is null for a
// countersignature, which has no content type (RFC 5652 §11.4).
u32 verifySigner(const SignedContent& content, const CSignerInfo& signer, const CertificateIndex& certificates,
                 RevocationInfo* revocation, const CASN1ObjectIdentifier* eContentType, ZelVerdict* why) {
    g_logger.debug(0, "--> CSignerInfo::verifySignature", "Verify Revocation: %d", revocation ? 1 : 0);

    std::unique_ptr<CCertificate> found;
    try {
        found.reset(new CCertificate(signer.findCertificate(certificates)));
    } catch (int) {
        // No certificate for this sid in the envelope: nothing can be
        // checked.
    }
    if (!found) {
        if (revocation) revocation->status = CERT_STATUS_UNKNOWN;
        g_logger.debug(0, kTag, "%s", "Signer certificate not found");
        return 0;
    }

    const CCertificate& cert = *found;
    u32 word = certificateStatusBits(cert, revocation, true);

    std::unique_ptr<RSAPublicKeyRecord> key(new RSAPublicKeyRecord());
    const RsaKeyLoad loaded = loadRsaPublicKey(cert, *key);
    if (!loaded) {
        refuseWith(why, kTag, "the signer certificate's key cannot be used: %s", loaded.refusal().c_str());
        return word;
    }

    try {
        CASN1OctetString signature = signer.getEncryptedDigest();
        const u8* sig = signature.value.getData();
        const u32 sigLength = signature.value.getLength();
        // The DigestInfo inside the signature value names the digest.
        CASN1ObjectIdentifier algorithmOid{CASN1Object()};
        ZelByteArray expected;
        // The signature is checked as RSA PKCS#1 v1.5 whatever the label
        // says; a SignerInfo that labels it otherwise (DSA, ECDSA, PSS)
        // claims another scheme and is refused, as openssl refuses it.
        const bool rsaLabel = isRsaPkcs1SignatureLabel(signer.getSignatureAlgorithm());
        if (!recoverDigestInfo(*key, sig, sigLength, algorithmOid, expected)) {
            if (!rsaLabel)
                refuseSignatureAlgorithm(signer, why);
            else
                refuseWith(why, kTag, "%s", kValueRefused);
            return word;
        }
        g_logger.debug(0, kTag, "%s", "RSAPublicDecrypt OK");

        // RFC 5652 §5.4: with signed attributes the signature covers their
        // DER encoding as SET OF (tag 0x31), and the messageDigest attribute
        // binds the content.
        SignedAttributes attributes = readSignedAttributes(signer, cert, eContentType, why);
        word |= attributes.bits;

        RSADigestAlgorithm algorithm;
        if (!digestAlgorithmOf(algorithmOid, algorithm)) {
            // The signature value names a digest the library does not
            // compute (SHA-384, SHA-512, ...): it cannot be checked.
            refuseWith(why, kTag, "digest algorithm %s is not supported", algorithmInWords(algorithmOid).c_str());
            return word;
        }
        if (algorithm == RSA_DIGEST_SHA256) {
            g_logger.debug(0, kTag, "%s", "SHA256 OK");
            word |= VANTOR_STATUS_SHA256;
        } else {
            g_logger.debug(0, kTag, "%s", "SHA1");
        }

        u8 h[32], d[32];
        const u32 dLength = content.digest(algorithm, d);
        if (dLength == 0) {
            // Digested by the caller under the digest digestAlgorithm names,
            // which is not this one.
            refuseDigestAlgorithm(signer, algorithmOid, why);
            return word;
        }
        u32 hLength = dLength;
        if (attributes.present) {
            hLength = digestOf(algorithm, attributes.encoding.getData(), attributes.encoding.getLength(), h);
        } else {
            // Without signed attributes the signature covers the content.
            std::memcpy(h, d, dLength);
        }
        g_logger.debug(0, kTag, "DigestValue: %s, %s", expected.toHexString(), hex(h, hLength).c_str());

        if (!verifyRsaDigest(*key, algorithm, h, hLength, sig, sigLength)) {
            refuseWith(why, kTag, "%s", kValueRefused);
            return word;
        }
        if (!rsaLabel) refuseSignatureAlgorithm(signer, why);
        // A digestAlgorithm other than the signature value's digest (a digest
        // the library does not compute among them) leaves the signature
        // unverified, as openssl leaves it, instead of being passed over.
        RSADigestAlgorithm named;
        const bool digestNamed = signer.getNamedDigest(named) && named == algorithm;
        if (!digestNamed) refuseDigestAlgorithm(signer, algorithmOid, why);
        bool contentOk;
        if (attributes.haveMessageDigest) {
            contentOk = attributes.messageDigestMalformed.empty() && attributes.messageDigest.getLength() == dLength &&
                        std::memcmp(attributes.messageDigest.getData(), d, dLength) == 0;
        } else {
            // Without signed attributes the hash input is the content itself
            // (H == D); with attributes but no messageDigest the content is
            // not bound to the signature.
            contentOk = !attributes.present;
        }
        if (contentOk && rsaLabel && digestNamed && !attributes.otherCertificate) {
            word |= VANTOR_STATUS_SIGNATURE_VALID;
            g_logger.debug(0, kTag, "VERIFIED: %x", word);
        } else if (!contentOk && rsaLabel && digestNamed && !attributes.otherCertificate) {
            // RFC 5652 §5.4, §11.2: the content is bound through the one
            // messageDigest value (the other refusals wrote their line).
            refuseWith(why, kTag, "%s",
                       !attributes.messageDigestMalformed.empty() ? attributes.messageDigestMalformed.c_str()
                       : attributes.haveMessageDigest ? "the message digest does not match the content"
                                                      : "the signed attributes carry no messageDigest attribute");
        }
    } catch (...) {
        refuseWith(why, kTag, "the signature cannot be checked (%s)", exceptionInWords().c_str());
    }
    return word;
}

}  // namespace

bool CSignerInfo::getNamedDigest(RSADigestAlgorithm& digest) const {
    try {
        CAlgorithmIdentifier digestAlgorithm = getDigestAlgorithm();
        return digestAlgorithmOf(digestAlgorithm.getAlgorithm(), digest) || rsaSignatureDigest(digestAlgorithm, digest);
    } catch (...) {
        return false;
    }
}

u32 CSignerInfo::verifySignature(const CASN1OctetString& content, const CSignerInfo& signer,
                                 const CASN1SetOf& certificates, RevocationInfo* revocation, ZelVerdict* why) {
    return verifySigner(SignedContent(content), signer, CertificateIndex(certificates), revocation, &oidData(), why);
}

u32 CSignerInfo::verifySignature(const CASN1OctetString& content, const CSignerInfo& signer,
                                 const CASN1SetOf& certificates, RevocationInfo* revocation,
                                 const CASN1ObjectIdentifier& eContentType, ZelVerdict* why) {
    return verifySigner(SignedContent(content), signer, CertificateIndex(certificates), revocation, &eContentType, why);
}

u32 CSignerInfo::verifySignature(const CASN1OctetString& content, const CSignerInfo& signer,
                                 const CertificateIndex& certificates, RevocationInfo* revocation,
                                 const CASN1ObjectIdentifier& eContentType, ZelVerdict* why) {
    return verifySigner(SignedContent(content), signer, certificates, revocation, &eContentType, why);
}

u32 CSignerInfo::verifySignature(const ContentDigest& content, const CSignerInfo& signer,
                                 const CASN1SetOf& certificates, RevocationInfo* revocation, ZelVerdict* why) {
    return verifySigner(SignedContent(content), signer, CertificateIndex(certificates), revocation, &oidData(), why);
}

u32 CSignerInfo::verifyCountersignature(u32 index, const CASN1SetOf& certificates, RevocationInfo* revocation,
                                        ZelVerdict* why) const {
    return verifyCountersignature(index, CertificateIndex(certificates), revocation, why);
}

u32 CSignerInfo::verifyCountersignature(u32 index, const CertificateIndex& certificates, RevocationInfo* revocation,
                                        ZelVerdict* why) const {
    return verifyCountersignature(CSignerInfo(getCountersignatures().elementAt(index)), certificates, revocation, why);
}

u32 CSignerInfo::verifyCountersignature(const CSignerInfo& countersigner, const CertificateIndex& certificates,
                                        RevocationInfo* revocation, ZelVerdict* why) const {
    CASN1OctetString value = getEncryptedDigest();
    return verifySigner(SignedContent(value), countersigner, certificates, revocation, nullptr, why);
}

u32 CSignedData::verify(u32 index, RevocationInfo* revocation, ZelVerdict* why) const {
    CContentInfo encapsulated = getContentInfo();
    if (encapsulated.getCount() < 2) return VANTOR_STATUS_NO_CONTENT;
    CSignerInfo signer(getSignerInfos().elementAt(index));
    CASN1OctetString content(encapsulated.getContent());
    CASN1ObjectIdentifier eContentType(encapsulated.getContentType());
    return verifySigner(SignedContent(content), signer, CertificateIndex(getCertificates()), revocation, &eContentType,
                        why);
}

u32 CTimeStampToken::verify(RevocationInfo* revocation, ZelVerdict* why) const {
    CSignedData signedData = getSignedData();
    u32 word = signedData.verify(0, revocation, why);
    if (word == VANTOR_STATUS_NO_CONTENT || !(word & VANTOR_STATUS_SIGNATURE_VALID)) return word;
    // RFC 3161 §2.4.2: the token's eContentType is id-ct-TSTInfo; §2.3: the
    // TSA certificate is reserved for time stamping (critical
    // extendedKeyUsage, id-kp-timeStamping alone). Otherwise any certificate
    // under a trusted CA could vouch for any time.
    bool tstInfo = false;
    try {
        tstInfo = CASN1ObjectIdentifier(signedData.getContentInfo().getContentType()).equals(oidTSTInfo());
    } catch (...) {
    }
    bool tsaCertificate = false;
    std::string notTsa = "the token's signer certificate is not among those it carries";
    try {
        CSignerInfo signer(signedData.getSignerInfos().elementAt(0));
        tsaCertificate = signer.findCertificate(signedData.getCertificates()).isTimeStampingCertificate(&notTsa);
    } catch (...) {
    }
    const std::string structure = structureFault();
    if (!tstInfo) {
        refuseWith(why, kTag, "%s", "the token's eContentType is not id-ct-TSTInfo (RFC 3161 §2.4.2)");
        word &= ~VANTOR_STATUS_SIGNATURE_VALID;
    } else if (!tsaCertificate) {
        // The signature holds: the certificate is what is refused.
        if (why) why->setHeadline("TSA certificate not valid for time stamping");
        refuseWith(why, kTag, "%s", notTsa.c_str());
        word &= ~VANTOR_STATUS_SIGNATURE_VALID;
    } else if (!structure.empty()) {
        refuseWith(why, kTag, "%s", structure.c_str());
        word &= ~VANTOR_STATUS_SIGNATURE_VALID;
    }
    return word;
}
