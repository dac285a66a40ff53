/*
 * Judges whether an ESS signing-certificate reference names a given certificate.
 * essCertIdReference walks an attribute value down to its first ESSCertID(v2), takes the hash
 * algorithm, the hash and the optional IssuerSerial, rates the IssuerSerial with issuerSerialNames
 * and passes the rest to judgeCertReference. That function asks a CertificateDigests for the
 * certificate's digest, which computes each algorithm once through certificateHash and keeps it,
 * then compares the two byte for byte. signedAttributesNameCertificate runs the same walk over the
 * matching signed attributes without logging. The judging and walking functions catch ASN.1
 * exceptions and turn them into a negative answer.
 */
#include "pki/EssCertId.h"

#include <cstring>
#include <utility>

#include "foundation/ZelLogger.h"
#include "foundation/crypto/SHA512.h"
#include "foundation/crypto/ZelDigest.h"
#include "pki/AlgorithmOids.h"

namespace {

// DER identifier octets compared against getTag(); every check below is on the whole identifier
// octet, so a constructed or context-tagged variant of these types does not match.
const u8 kSequenceTag = 0x30;
const u8 kOctetStringTag = 0x04;
const u8 kIntegerTag = 0x02;
const u8 kOidTag = 0x06;
const u8 kDirectoryNameTag = 0xA4;  // GeneralName directoryName [4]

}  // namespace

const char* const kOidSigningCertificate = "1.2.840.113549.1.9.16.2.12";
const char* const kOidSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";

bool certificateHash(const CASN1ObjectIdentifier& hashAlgorithm, const u8* data, u32 length, ZelByteArray& out) {
    static const CASN1ObjectIdentifier sha1(algoid::kSha1), sha256(algoid::kSha256), sha384(algoid::kSha384),
        sha512(algoid::kSha512);
    // Anything but an OBJECT IDENTIFIER is refused before the equals() comparisons, and out is
    // left untouched in that case.
    if (hashAlgorithm.getTag() != kOidTag) return false;
    out.clear();
    if (hashAlgorithm.equals(sha1) || hashAlgorithm.equals(sha256)) {
        // SHA-1 and SHA-256 share one digest object; the flag is set only for sha256.
        ZelDigest digest(hashAlgorithm.equals(sha256));
        digest.update(data, length);
        digest.finish(out);
        return true;
    }
    // SHA-384 runs on the SHA-512 context with its own initial values; the output length comes
    // from sha512Finish, so 48 or 64 bytes are appended.
    if (hashAlgorithm.equals(sha384) || hashAlgorithm.equals(sha512)) {
        SHA512Context ctx;
        if (hashAlgorithm.equals(sha384))
            sha384Init(ctx);
        else
            sha512Init(ctx);
        sha512Update(ctx, data, length);
        u8 digest[64];
        out.append(digest, sha512Finish(ctx, digest));
        return true;
    }
    return false;
}

CertificateDigests::CertificateDigests(const CCertificate& cert) { cert.toByteArray(m_der); }

// Linear search over the few algorithms already seen. A pointer returned here points into
// m_digests and stays valid only until a later call adds an algorithm. An algorithm
// certificateHash refuses is not stored, so it is tried again on every call.
const ZelByteArray* CertificateDigests::digest(const CASN1ObjectIdentifier& hashAlgorithm) {
    for (const auto& d : m_digests)
        if (d.first.equals(hashAlgorithm)) return &d.second;
    ZelByteArray digest;
    if (!certificateHash(hashAlgorithm, m_der.getData(), m_der.getLength(), digest)) return nullptr;
    m_digests.emplace_back(hashAlgorithm, std::move(digest));
    return &m_digests.back().second;
}

// The DER encoding is taken inside the try: a certificate that cannot be encoded gives digest
// OTHER rather than an exception.
CertBinding judgeCertReference(const CCertificate& cert, const CASN1ObjectIdentifier& hashAlgorithm, const u8* hash,
                               u32 length, IssuerSerialReference issuerSerial, const char* logTag) {
    try {
        CertificateDigests digests(cert);
        return judgeCertReference(digests, hashAlgorithm, hash, length, issuerSerial, logTag);
    } catch (...) {
        return CertBinding();  // OTHER
    }
}

CertBinding judgeCertReference(CertificateDigests& digests, const CASN1ObjectIdentifier& hashAlgorithm,
                               const u8* hash, u32 length, IssuerSerialReference issuerSerial, const char* logTag) {
    CertBinding binding;
    try {
        const ZelByteArray* digest = digests.digest(hashAlgorithm);
        if (!digest) {
            binding.digest = CertReference::UNJUDGED;
            return binding;
        }
        // The length is compared first so memcmp never reads past either buffer; a 20-byte SHA-1
        // hash against a 32-byte SHA-256 digest is OTHER without a byte compared.
        const bool equal = length == digest->getLength() && std::memcmp(hash, digest->getData(), length) == 0;
        binding.digest = equal ? CertReference::NAMES : CertReference::OTHER;
    } catch (...) {
        binding.digest = CertReference::OTHER;
        return binding;
    }
    // An ABSENT issuerSerial never warns; only one that was present and named another certificate
    // does, and only when the digest matched.
    if (binding.digest == CertReference::NAMES && issuerSerial == IssuerSerialReference::OTHER) {
        binding.issuerSerialWarning = true;
        if (logTag)
            g_logger.warning(0, logTag, "%s",
                         "signing-certificate reference: the certificate digest matches, but the issuer and "
                         "serial number name another certificate");
    }
    return binding;
}

// Both the serial and the issuer are compared as content octets, so equal values in another
// encoding do not match.
bool issuerSerialNames(const CASN1Object& issuerSerial, const CCertificate& cert) {
    try {
        if (issuerSerial.getTag() != kSequenceTag) return false;
        CASN1Sequence fields(issuerSerial);
        if (fields.getCount() != 2) return false;
        CASN1Object names = fields.elementAt(0);
        CASN1Object serial = fields.elementAt(1);
        if (names.getTag() != kSequenceTag || serial.getTag() != kIntegerTag) return false;
        if (serial.value != cert.getSerialNumber().value) return false;
        CASN1Object issuer = cert.getTBSCertificate().field(CCertificateInfo::Field::issuer);
        CASN1Sequence generalNames(names);
        for (u32 i = 0; i < generalNames.getCount(); ++i) {
            CASN1Object name = generalNames.elementAt(i);
            // Other GeneralName forms (DNS names, URIs and the like) are passed over; any one
            // directoryName equal to the issuer is enough.
            if (name.getTag() != kDirectoryNameTag) continue;
            CASN1Object inner = CASN1Sequence(name).elementAt(0);  // [4] EXPLICIT Name
            if (inner.getTag() == issuer.getTag() && inner.value == issuer.value) return true;
        }
    } catch (...) {
    }
    return false;
}

// Only the first ESSCertID of the certs list is judged; further entries and the policies are never
// read.
CertBinding essCertIdReference(const CASN1Object& value, bool v2, const CCertificate& cert, const char* logTag) {
    CertBinding malformed;
    try {
        // SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ESSCertID(v2), policies OPTIONAL }
        if (value.getTag() != kSequenceTag) return malformed;
        CASN1Object certsValue = CASN1Sequence(value).elementAt(0);
        if (certsValue.getTag() != kSequenceTag) return malformed;
        CASN1Object idValue = CASN1Sequence(certsValue).elementAt(0);
        if (idValue.getTag() != kSequenceTag) return malformed;
        CASN1Sequence id(idValue);

        // ESSCertIDv2 ::= SEQUENCE { hashAlgorithm DEFAULT sha256, certHash, issuerSerial OPTIONAL }
        // ESSCertID   ::= SEQUENCE { certHash (SHA-1), issuerSerial OPTIONAL }
        u32 at = 0;
        CASN1ObjectIdentifier hashAlgorithm(v2 ? algoid::kSha256 : algoid::kSha1);
        // In ESSCertIDv2 the optional AlgorithmIdentifier is the only element that can be a
        // SEQUENCE, since certHash is an OCTET STRING; e.g. { AlgId, hash, issuerSerial } gives at
        // = 1 and count 3.
        if (v2 && id.elementAt(0).getTag() == kSequenceTag) {
            hashAlgorithm = CAlgorithmIdentifier(id.elementAt(0)).getAlgorithm();
            at = 1;
        }
        CASN1Object certHash = id.elementAt(at);
        // More than at + 2 elements is malformed; exactly at + 2 means an IssuerSerial follows the
        // hash, at + 1 means none.
        if (certHash.getTag() != kOctetStringTag || id.getCount() > at + 2) return malformed;
        IssuerSerialReference issuerSerial = IssuerSerialReference::ABSENT;
        if (id.getCount() == at + 2)
            issuerSerial = issuerSerialNames(id.elementAt(at + 1), cert) ? IssuerSerialReference::NAMES
                                                                         : IssuerSerialReference::OTHER;
        return judgeCertReference(cert, hashAlgorithm, certHash.value.getData(), certHash.value.getLength(),
                                  issuerSerial, logTag);
    } catch (...) {
        return malformed;
    }
}

// Attributes whose type is not an OID, or not one of the two signing-certificate types, are
// skipped. An exception anywhere ends the whole scan with false, even if a later attribute would
// have named cert.
bool signedAttributesNameCertificate(const CASN1SetOf& signedAttributes, const CCertificate& cert) {
    static const CASN1ObjectIdentifier v1(kOidSigningCertificate), v2(kOidSigningCertificateV2);
    try {
        for (u32 i = 0; i < signedAttributes.getCount(); ++i) {
            CASN1Sequence attribute(signedAttributes.elementAt(i));
            CASN1Object type = attribute.elementAt(0);
            if (type.getTag() != kOidTag) continue;
            const bool isV2 = CASN1ObjectIdentifier(type).equals(v2);
            if (!isV2 && !CASN1ObjectIdentifier(type).equals(v1)) continue;
            CASN1SetOf values(attribute.elementAt(1));
            // The attribute must carry exactly one value. logTag is null so no warning line is
            // written, and UNJUDGED counts as not naming.
            if (values.getCount() == 1 &&
                essCertIdReference(values.elementAt(0), isV2, cert, nullptr).digest == CertReference::NAMES)
                return true;
        }
    } catch (...) {
    }
    return false;
}
