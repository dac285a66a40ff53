#include "pki/EssCertId.h"

#include <cstring>

#include "pki/AlgorithmOids.h"
#include "pki/RsaSignature.h"

namespace {

const u8 kSequenceTag = 0x30;
const u8 kOctetStringTag = 0x04;
const u8 kIntegerTag = 0x02;
const u8 kDirectoryNameTag = 0xA4;  // GeneralName directoryName [4]

}  // namespace

CertReference certHashReference(const CCertificate& cert, const CASN1ObjectIdentifier& hashAlgorithm,
                                const u8* hash, u32 length) {
    try {
        RSADigestAlgorithm algorithm;
        if (!digestAlgorithmOf(hashAlgorithm, algorithm)) return CertReference::UNJUDGED;
        ZelByteArray der;
        cert.toByteArray(der);
        u8 digest[32];
        const u32 n = digestOf(algorithm, der.getData(), der.getLength(), digest);
        if (n == 0) return CertReference::UNJUDGED;
        return length == n && std::memcmp(hash, digest, n) == 0 ? CertReference::NAMES : CertReference::OTHER;
    } catch (...) {
        return CertReference::OTHER;
    }
}

bool issuerSerialNames(const CASN1Object& issuerSerial, const CCertificate& cert) {
    try {
        if (issuerSerial.getTag() != kSequenceTag) return false;
        CASN1Sequence fields(issuerSerial);
        if (fields.getCount() != 2) return false;
        CASN1Object names = fields.elementAt(0);
        CASN1Object serial = fields.elementAt(1);
        if (names.getTag() != kSequenceTag || serial.getTag() != kIntegerTag) return false;
        if (serial.value != cert.getSerialNumber().value) return false;
        CASN1Object issuer = cert.getTBSCertificate().elementAt(3);
        CASN1Sequence generalNames(names);
        for (u32 i = 0; i < generalNames.getCount(); ++i) {
            CASN1Object name = generalNames.elementAt(i);
            if (name.getTag() != kDirectoryNameTag) continue;
            CASN1Object inner = CASN1Sequence(name).elementAt(0);  // [4] EXPLICIT Name
            if (inner.getTag() == issuer.getTag() && inner.value == issuer.value) return true;
        }
    } catch (...) {
    }
    return false;
}

CertReference essCertIdReference(const CASN1Object& value, bool v2, const CCertificate& cert) {
    try {
        // SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ESSCertID(v2), policies OPTIONAL }
        if (value.getTag() != kSequenceTag) return CertReference::OTHER;
        CASN1Object certsValue = CASN1Sequence(value).elementAt(0);
        if (certsValue.getTag() != kSequenceTag) return CertReference::OTHER;
        CASN1Object idValue = CASN1Sequence(certsValue).elementAt(0);
        if (idValue.getTag() != kSequenceTag) return CertReference::OTHER;
        CASN1Sequence id(idValue);

        // ESSCertIDv2 ::= SEQUENCE { hashAlgorithm DEFAULT sha256, certHash, issuerSerial OPTIONAL }
        // ESSCertID   ::= SEQUENCE { certHash (SHA-1), issuerSerial OPTIONAL }
        u32 at = 0;
        CASN1ObjectIdentifier hashAlgorithm(v2 ? algoid::kSha256 : algoid::kSha1);
        if (v2 && id.elementAt(0).getTag() == kSequenceTag) {
            hashAlgorithm = CAlgorithmIdentifier(id.elementAt(0)).getAlgorithm();
            at = 1;
        }
        CASN1Object certHash = id.elementAt(at);
        if (certHash.getTag() != kOctetStringTag || id.getCount() > at + 2) return CertReference::OTHER;
        if (id.getCount() == at + 2 && !issuerSerialNames(id.elementAt(at + 1), cert)) return CertReference::OTHER;
        return certHashReference(cert, hashAlgorithm, certHash.value.getData(), certHash.value.getLength());
    } catch (...) {
        return CertReference::OTHER;
    }
}
