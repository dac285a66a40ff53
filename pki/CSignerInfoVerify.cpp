// Verification of CMS signers (RFC 5652 §5.6), countersignatures (§11.4) and
// time-stamp tokens (RFC 3161 §2.4.2) into a status word of VANTOR_STATUS_*
// bits, one per check that passed.
#include <cstring>
#include <memory>
#include <string>

#include "foundation/ZelLogger.h"
#include "foundation/ZelStringTable.h"
#include "foundation/crypto/ZelDigest.h"
#include "foundation/crypto/ZelRSA.h"
#include "pki/CMS.h"
#include "pki/CertStore.h"
#include "pki/TimeStamp.h"
#include "vantor.h"

namespace {

const char* const kTag = "CSignerInfo::verifySignature";

const CASN1ObjectIdentifier& oidSha256() {
    static const CASN1ObjectIdentifier oid("2.16.840.1.101.3.4.2.1");
    return oid;
}
const CASN1ObjectIdentifier& oidSha1() {
    static const CASN1ObjectIdentifier oid("1.3.14.3.2.26");
    return oid;
}
const CASN1ObjectIdentifier& oidMessageDigest() {
    static const CASN1ObjectIdentifier oid("1.2.840.113549.1.9.4");
    return oid;
}
const CASN1ObjectIdentifier& oidContentType() {
    static const CASN1ObjectIdentifier oid("1.2.840.113549.1.9.3");
    return oid;
}
const CASN1ObjectIdentifier& oidSigningCertificateV2() {
    static const CASN1ObjectIdentifier oid("1.2.840.113549.1.9.16.2.47");
    return oid;
}

// Copies an INTEGER's content octets right-aligned into a 512-byte field;
// false when they do not fit.
bool putNumber(u8* field, const CASN1Content& integer) {
    u32 n = integer.getLength();
    if (n > RSA_MAX_MODULUS_LEN) return false;
    std::memcpy(field + RSA_MAX_MODULUS_LEN - n, integer.getData(), n);
    return true;
}

void digest(bool useSha256, const ZelByteArray& data, u8 out[32], u32& length) {
    ZelDigest d(useSha256);
    d.update(data.getData(), data.getLength());
    length = d.finish(out);
}

// Digest of the content octets of an OCTET STRING, read where they lie (the
// segments of a constructed one in order).
void digestContent(bool useSha256, const CASN1Object& octets, u8 out[32], u32& length) {
    ZelDigest d(useSha256);
    cms::forEachOctetStringSegment(octets, [&d](const u8* data, u32 n) { d.update(data, n); });
    length = d.finish(out);
}

std::string hex(const u8* p, u32 n) {
    ZelByteArray a(p, n);
    return a.toHexString();
}

}  // namespace

u32 certificateStatusBits(const CCertificate& cert, RevocationInfo* revocation, bool unknownIsAnswer) {
    u32 word = cert.isValid() ? VANTOR_STATUS_CERT_VALID : 0;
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

    // The issuer among the trusted CAs, matched by name and, among several
    // of that name, by the key that verifies the certificate.
    bool signatureOk = false;
    const CCertificate* ca = CertStore::findIssuer(cert, &signatureOk);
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

u32 CSignerInfo::verifySignature(const CASN1OctetString& content, const CSignerInfo& signer,
                                 const CASN1SetOf& certificates, RevocationInfo* revocation) {
    g_logger.debug(0, "--> CSignerInfo::verifySignature", "Verify Revocation: %d", revocation ? 1 : 0);

    std::unique_ptr<CCertificate> found;
    try {
        found.reset(new CCertificate(signer.findCertificate(certificates)));
    } catch (int) {
        // No certificate for this sid (absent from the envelope, or a
        // subjectKeyIdentifier sid): nothing can be checked.
    }
    if (!found) {
        if (revocation) revocation->status = CERT_STATUS_UNKNOWN;
        g_logger.debug(0, kTag, "%s", "Signer certificate not found");
        return 0;
    }

    const CCertificate& cert = *found;
    u32 word = certificateStatusBits(cert, revocation, true);

    // The signer's RSA public key (RFC 8017 A.1.1).
    CASN1BitString publicKey = cert.getTBSCertificate().getSubjectPublicKeyInfo().getPublicKey();
    publicKey.value.remove(0);  // unused-bits octet; empty: ZEL_ERROR_INDEX_OUT_OF_RANGE
    ZelBufferedReader keyReader(publicKey.value.getData(), publicKey.value.getLength());
    CRSAPublicKey rsaKey(keyReader);

    try {
        RSAPublicKeyRecord key;
        std::memset(&key, 0, sizeof key);
        if (!putNumber(key.modulus, getIntegerAt0(rsaKey).value) ||
            !putNumber(key.exponent, getIntegerAt1(rsaKey).value))
            return word;
        u32 leading = 0;
        while (leading < RSA_MAX_MODULUS_LEN && key.modulus[leading] == 0) ++leading;
        key.bits = static_cast<u16>(8 * (RSA_MAX_MODULUS_LEN - leading));

        CASN1OctetString signature = signer.getEncryptedDigest();
        u8 block[RSA_MAX_MODULUS_LEN];
        u32 blockLength = 0;
        if (RSAPublicDecrypt(block, &blockLength, signature.value.getData(), signature.value.getLength(), &key) != 0)
            return word;
        g_logger.debug(0, kTag, "%s", "RSAPublicDecrypt OK");

        ZelBufferedReader digestReader(block, blockLength);
        CDigestInfo digestInfo(digestReader);
        CASN1ObjectIdentifier algorithm = digestInfo.getDigestAlgorithm().getAlgorithm();
        CASN1OctetString expected = digestInfo.getDigest();

        // RFC 5652 §5.4: with signed attributes the signature covers their
        // DER encoding as SET OF (tag 0x31), and the messageDigest attribute
        // binds the content.
        CASN1SetOf attributes = signer.getSignedAttributes();
        g_logger.debug(0, kTag, "Attrsize: %d", static_cast<int>(attributes.getCount()));
        ZelByteArray hashInput;
        ZelByteArray messageDigest;
        bool haveMessageDigest = false;
        bool messageDigestMalformed = false;
        if (attributes.getCount() > 0) {
            for (u32 i = 0; i < attributes.getCount(); ++i) {
                CASN1Sequence attribute(attributes.elementAt(i));
                CASN1ObjectIdentifier type(attribute.elementAt(0));
                if (type.equals(oidMessageDigest())) {
                    word |= VANTOR_STATUS_ATTR_MESSAGE_DIGEST;
                    CASN1SetOf values(attribute.elementAt(1));
                    // RFC 5652 §11.2: exactly one messageDigest attribute with
                    // exactly one value.
                    if (haveMessageDigest || values.getCount() != 1) messageDigestMalformed = true;
                    CASN1Object value = values.elementAt(0);
                    messageDigest.append(value.value.getData(), value.value.getLength());
                    haveMessageDigest = true;
                } else if (type.equals(oidContentType())) {
                    word |= VANTOR_STATUS_ATTR_CONTENT_TYPE;
                } else if (type.equals(oidSigningCertificateV2())) {
                    word |= VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE;
                }
            }
            attributes.toByteArray(hashInput);
        }

        bool useSha256;
        RSADigestAlgorithm rsaAlgorithm;
        if (algorithm == oidSha256()) {
            g_logger.debug(0, kTag, "%s", "SHA256 OK");
            word |= VANTOR_STATUS_SHA256;
            useSha256 = true;
            rsaAlgorithm = RSA_DIGEST_SHA256;
        } else if (algorithm == oidSha1()) {
            g_logger.debug(0, kTag, "%s", "SHA1");
            useSha256 = false;
            rsaAlgorithm = RSA_DIGEST_SHA1;
        } else {
            return word;
        }

        u8 h[32], d[32];
        u32 hLength, dLength;
        digestContent(useSha256, content, d, dLength);
        if (attributes.getCount() > 0) {
            digest(useSha256, hashInput, h, hLength);
        } else {
            // Without signed attributes the signature covers the content.
            std::memcpy(h, d, dLength);
            hLength = dLength;
        }
        g_logger.debug(0, kTag, "DigestValue: %s, %s", expected.value.toHexString(), hex(h, hLength).c_str());

        // Strict check (RFC 8017 §8.2.2): the whole recovered block must be
        // the one rebuilt from H, so DigestInfo parameters, digest length and
        // trailing bytes all count.
        if (RSAVerifyDigest(signature.value.getData(), signature.value.getLength(), rsaAlgorithm, h, hLength, &key) !=
            0) {
            g_logger.debug(0, kTag, "%s", "Not verified 3");
            return word;
        }
        bool contentOk;
        if (haveMessageDigest) {
            contentOk = !messageDigestMalformed && messageDigest.getLength() == dLength &&
                        std::memcmp(messageDigest.getData(), d, dLength) == 0;
        } else {
            // Without signed attributes the hash input is the content itself
            // (H == D); with attributes but no messageDigest the content is
            // not bound to the signature.
            contentOk = attributes.getCount() == 0;
        }
        if (contentOk) {
            word |= VANTOR_STATUS_SIGNATURE_VALID;
            g_logger.debug(0, kTag, "VERIFIED: %x", word);
        } else {
            g_logger.debug(0, kTag, "%s", "Not verified");
        }
    } catch (...) {
        g_logger.error(0, kTag, "%s", "Unexpected Exception");
    }
    return word;
}

u32 CSignerInfo::verifyCountersignature(u32 index, const CASN1SetOf& certificates, RevocationInfo* revocation) const {
    CSignerInfo countersigner(getCountersignatures().elementAt(index));
    return verifySignature(getEncryptedDigest(), countersigner, certificates, revocation);
}

u32 CSignedData::verify(u32 index, RevocationInfo* revocation) const {
    CContentInfo encapsulated = getContentInfo();
    if (encapsulated.getCount() < 2) return VANTOR_STATUS_NO_CONTENT;
    CSignerInfo signer(getSignerInfos().elementAt(index));
    CASN1OctetString content(encapsulated.getContent());
    return CSignerInfo::verifySignature(content, signer, getCertificates(), revocation);
}

u32 CTimeStampToken::verify(RevocationInfo* revocation) const {
    return getSignedData().verify(0, revocation);
}
