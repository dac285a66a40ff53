/*
 * Loads an RSA public key from a SubjectPublicKeyInfo or a certificate into an RSAPublicKeyRecord,
 * and checks PKCS#1 v1.5 signatures with it. loadRsaPublicKey walks the DER, reduces the two
 * INTEGERs to magnitudes with magnitude, judges them with judgeNumbers, and only then writes them
 * right-aligned into the record. On the verification path, verifySignedValue strips the BIT
 * STRING's unused-bits octet and passes the DER bytes to verifySignedBytes. That function picks
 * the digest from the AlgorithmIdentifier, loads the signer's key, hashes the data and calls
 * verifyRsaDigest. The loaders and verifiers catch DER exceptions and return a refusal or false
 * instead.
 */
#include "pki/RsaSignature.h"

#include <cstring>
#include <memory>

#include "foundation/crypto/ZelDigest.h"
#include "pki/AlgorithmOids.h"
#include "foundation/ZelFailure.h"
#include "pki/CMS.h"

namespace {

const u8 kIntegerTag = 0x02;
const u8 kBitStringTag = 0x03;
const u8 kNullTag = 0x05;
const u8 kSequenceTag = 0x30;

// The magnitude of a non-negative INTEGER: its content octets without the
// leading zero octets. False for an empty or negative one.
bool magnitude(const CASN1Object& integer, const u8*& p, u32& n) {
    // Only the universal INTEGER tag counts; a context-tagged value is refused even when its
    // content is a number.
    if (integer.getTag() != kIntegerTag) return false;
    p = integer.value.getData();
    n = integer.value.getLength();
    // A set top bit in the first octet makes a DER INTEGER negative, so 80 01 is refused while 00
    // 80 01 is the positive 0x8001.
    if (n == 0 || (p[0] & 0x80) != 0) return false;
    // Every leading zero is stripped, so a zero INTEGER (content 00) returns true with n == 0, and
    // judgeNumbers then refuses it as 0.
    while (n > 0 && *p == 0) {
        ++p;
        --n;
    }
    return true;
}

// a < b for two magnitudes.
bool below(const u8* a, u32 an, const u8* b, u32 bn) {
    // This holds only because neither magnitude has leading zero octets. Then the longer one is
    // larger, and equal lengths compare big-endian octet by octet, which is what memcmp does.
    if (an != bn) return an < bn;
    return std::memcmp(a, b, an) < 0;
}

}  // namespace

namespace {

// Bits of a magnitude without leading zero octets.
u32 bitLength(const u8* p, u32 n) {
    if (n == 0) return 0;
    u32 top = 0;
    // Counts the bits of the top octet. For 65537 (01 00 01), p[0] = 0x01 and n = 3, so top is 1
    // and the result is 2 * 8 + 1 = 17.
    for (u8 b = p[0]; b; b >>= 1) ++top;
    return (n - 1) * 8 + top;
}

// The reason is wrapped, so a refusal reads, for example, "malformed RSA public key (no
// AlgorithmIdentifier)".
RsaKeyLoad malformed(const char* what) { return RsaKeyLoad::refused(std::string("malformed RSA public key (") + what + ")"); }

// The rules for the two numbers of an RSAPublicKey, as magnitudes.
RsaKeyLoad judgeNumbers(const u8* m, u32 mn, const u8* e, u32 en) {
    // Counting bits rather than content octets lets a modulus of exactly RSA_MAX_MODULUS_LEN
    // significant octets pass, because magnitude has already dropped its sign octet.
    const u32 modulusBits = bitLength(m, mn);
    if (modulusBits > RSA_MAX_MODULUS_LEN * 8)
        return RsaKeyLoad::refused("modulus of " + std::to_string(modulusBits) + " bits; at most " +
                                   std::to_string(RSA_MAX_MODULUS_LEN * 8) + " are supported");
    if (mn == 0) return RsaKeyLoad::refused("modulus is 0");
    // The last octet holds the least significant bit, so an even value has that bit clear.
    if ((m[mn - 1] & 1) == 0) return RsaKeyLoad::refused("modulus is even");
    const u32 exponentBits = bitLength(e, en);
    if (exponentBits > RSA_MAX_PUBLIC_EXPONENT_BITS)
        return RsaKeyLoad::refused("public exponent longer than " + std::to_string(RSA_MAX_PUBLIC_EXPONENT_BITS) +
                                   " bits (" + std::to_string(exponentBits) + " bits)");
    // bitLength gives 0 for en == 0, so a zero exponent passes the length check and is refused
    // here.
    if (en == 0) return RsaKeyLoad::refused("public exponent is 0");
    if ((e[en - 1] & 1) == 0) return RsaKeyLoad::refused("public exponent is even");
    // After the parity check, the single octet 01 is the only way a stripped magnitude can spell
    // 1.
    if (en == 1 && e[0] == 1) return RsaKeyLoad::refused("public exponent is 1");
    // below is strict, so an exponent equal to the modulus is refused too.
    if (!below(e, en, m, mn)) return RsaKeyLoad::refused("public exponent is not below the modulus");
    return RsaKeyLoad::loaded();
}

}  // namespace

RsaKeyLoad loadRsaPublicKey(const CSubjectPublicKeyInfo& spki, RSAPublicKeyRecord& key) {
    static const CASN1ObjectIdentifier rsaEncryption(algoid::kRsaEncryption);
    // Every exception thrown below, from elementAt or from the decoders, ends in the catch and
    // becomes a malformed refusal, so this overload never throws.
    try {
        if (spki.getCount() != 2) return malformed("not a SubjectPublicKeyInfo of two elements");
        CASN1Object algorithmValue = spki.elementAt(0);
        // The tag is checked before a CAlgorithmIdentifier is built from the value, so a value
        // that is not a SEQUENCE gets its own reason.
        if (algorithmValue.getTag() != kSequenceTag) return malformed("no AlgorithmIdentifier");
        CAlgorithmIdentifier algorithm(algorithmValue);
        if (!algorithm.getAlgorithm().equals(rsaEncryption))
            return RsaKeyLoad::refused("public key algorithm " + algorithmInWords(algorithm.getAlgorithm()) +
                                       " is not supported (RSA only)");
        // RFC 3279 §2.3.1: the parameters are NULL; absent ones are met too.
        if (algorithm.getCount() > 2) return malformed("extra AlgorithmIdentifier elements");
        // With parameters present they must be an empty NULL: 05 00 passes, while 05 01 00 is
        // refused.
        if (algorithm.getCount() == 2) {
            CASN1Object parameters = algorithm.elementAt(1);
            if (parameters.getTag() != kNullTag || parameters.value.getLength() != 0)
                return malformed("parameters other than NULL");
        }

        CASN1BitString bits = spki.getPublicKey();
        // A BIT STRING's first content octet counts its unused bits. A key must be whole octets,
        // so that octet must be 0, and at least one key octet must follow it.
        if (bits.getTag() != kBitStringTag || bits.value.getLength() < 2 || bits.value.get(0) != 0)
            return malformed("not a BIT STRING of whole octets");
        // The RSAPublicKey DER starts after the unused-bits octet, so it is one octet shorter than
        // the BIT STRING content.
        CASN1Content der(bits.value.getData() + 1, bits.value.getLength() - 1);
        CASN1Sequence rsa(der);
        if (rsa.getTag() != kSequenceTag || rsa.getCount() != 2) return malformed("not a SEQUENCE of two INTEGERs");

        CASN1Object modulusValue = rsa.elementAt(0);
        CASN1Object exponentValue = rsa.elementAt(1);
        const u8 *m, *e;
        u32 mn, en;
        if (!magnitude(modulusValue, m, mn) || !magnitude(exponentValue, e, en))
            return malformed("its numbers are not non-negative INTEGERs");
        RsaKeyLoad judged = judgeNumbers(m, mn, e, en);
        if (!judged) return judged;

        // The record is zeroed first, so the octets to the left of each right-aligned number are
        // zero and act as big-endian padding.
        std::memset(&key, 0, sizeof key);
        // Each number is right-aligned: a 256-octet modulus fills the last 256 octets of its
        // buffer. judgeNumbers has already bounded mn, so the offset cannot go negative.
        std::memcpy(key.modulus + RSA_MAX_MODULUS_LEN - mn, m, mn);
        // The exponent is right-aligned at the same width as the modulus; judgeNumbers has capped
        // it at 64 bits, which is at most 8 octets.
        std::memcpy(key.exponent + RSA_MAX_MODULUS_LEN - en, e, en);
        // This counts significant octets, not bits: a 2047-bit modulus stored in 256 octets gives
        // 2048.
        key.bits = static_cast<u16>(mn * 8);
        // At this point judged is the loaded outcome, whose refusal is empty.
        return judged;
    } catch (...) {
        return malformed("DER that cannot be read");
    }
}

RsaKeyLoad loadRsaPublicKey(const CCertificate& certificate, RSAPublicKeyRecord& key) {
    try {
        // An exception thrown while reaching the SubjectPublicKeyInfo becomes a refusal here; the
        // inner overload already catches its own errors.
        return loadRsaPublicKey(certificate.getTBSCertificate().getSubjectPublicKeyInfo(), key);
    } catch (...) {
        return malformed("the certificate has no SubjectPublicKeyInfo that can be read");
    }
}

bool rsaSignatureDigest(const CASN1Object& signatureAlgorithm, RSADigestAlgorithm& digest) {
    static const CASN1ObjectIdentifier sha1WithRSA(algoid::kSha1WithRsa);
    static const CASN1ObjectIdentifier sha256WithRSA(algoid::kSha256WithRsa);
    try {
        // The tag is checked first, so a value that is not a SEQUENCE returns false without an
        // AlgorithmIdentifier being built.
        if (signatureAlgorithm.getTag() != kSequenceTag) return false;
        CASN1ObjectIdentifier oid = CAlgorithmIdentifier(signatureAlgorithm).getAlgorithm();
        if (oid.equals(sha256WithRSA)) {
            digest = RSA_DIGEST_SHA256;
            return true;
        }
        if (oid.equals(sha1WithRSA)) {
            digest = RSA_DIGEST_SHA1;
            return true;
        }
    } catch (...) {
    }
    return false;  // sha224/384/512, PSS and everything else: no digest of ours
}

bool isRsaPkcs1SignatureLabel(const CASN1Object& signatureAlgorithm) {
    // pkcs-1 1.2.840.113549.1.1.n: 1 rsaEncryption; 2 md2, 3 md4, 4 md5,
    // 5 sha1, 11 sha256, 12 sha384, 13 sha512, 14 sha224, 15 sha512-224,
    // 16 sha512-256 WithRSAEncryption (10 is RSASSA-PSS, 7 RSAES-OAEP);
    // NIST 2.16.840.1.101.3.4.3.13 to 16: RSA PKCS#1 v1.5 with SHA3-224 to
    // SHA3-512.
    static const char* const labels[] = {
        algoid::kRsaEncryption,     algoid::kMd2WithRsa,        algoid::kMd4WithRsa,
        algoid::kMd5WithRsa,        algoid::kSha1WithRsa,       algoid::kSha256WithRsa,
        algoid::kSha384WithRsa,     algoid::kSha512WithRsa,     algoid::kSha224WithRsa,
        algoid::kSha512_224WithRsa, algoid::kSha512_256WithRsa, algoid::kSha3_224WithRsa,
        algoid::kSha3_256WithRsa,   algoid::kSha3_384WithRsa,   algoid::kSha3_512WithRsa};
    try {
        if (signatureAlgorithm.getTag() != kSequenceTag) return false;
        CASN1Object oid = CAlgorithmIdentifier(signatureAlgorithm).getAlgorithm();
        if (oid.getTag() != 0x06) return false;
        for (const char* label : labels) {
            // Each label is turned into an OID and compared on every call. The table holds fifteen
            // entries, so a call makes at most fifteen comparisons.
            if (CASN1ObjectIdentifier(label).equals(oid)) return true;
        }
    } catch (...) {
    }
    return false;
}

bool digestAlgorithmOf(const CASN1ObjectIdentifier& oid, RSADigestAlgorithm& digest) {
    static const CASN1ObjectIdentifier sha1(algoid::kSha1);
    static const CASN1ObjectIdentifier sha256(algoid::kSha256);
    if (oid.getTag() != 0x06) return false;
    if (oid.equals(sha256)) {
        digest = RSA_DIGEST_SHA256;
        return true;
    }
    if (oid.equals(sha1)) {
        digest = RSA_DIGEST_SHA1;
        return true;
    }
    return false;
}

std::string algorithmInWords(const CASN1ObjectIdentifier& oid) {
    static const struct {
        const char* oid;
        const char* name;
    } kNamed[] = {{algoid::kSha384, "SHA-384"}, {algoid::kSha512, "SHA-512"}};
    // Matching is done on the dotted text; an OID missing from the table comes back as that text
    // alone.
    std::string dotted = oid.toText();
    for (const auto& n : kNamed)
        if (dotted == n.oid) return std::string(n.name) + " (" + dotted + ")";
    return dotted;
}

u32 digestOf(RSADigestAlgorithm digest, const u8* data, u32 length, u8 out[32]) {
    // Returning 0 for any other value lets callers treat 0 as "no digest", which is how
    // verifySignedBytes uses it.
    if (digest != RSA_DIGEST_SHA256 && digest != RSA_DIGEST_SHA1) return 0;
    ZelDigest d(digest == RSA_DIGEST_SHA256);
    d.update(data, length);
    return d.finish(out);
}

bool recoverDigestInfo(const RSAPublicKeyRecord& key, const u8* signature, u32 signatureLength,
                       CASN1ObjectIdentifier& algorithm, ZelByteArray& digest) {
    try {
        u8 block[RSA_MAX_MODULUS_LEN];
        u32 blockLength = 0;
        // Any nonzero result from the public operation is a failure, and no DigestInfo is read.
        if (RSAPublicDecrypt(block, &blockLength, signature, signatureLength, &key) != 0) return false;
        ZelBufferedReader reader(block, blockLength);
        // Decoding throws when the block holds no DigestInfo, and the catch turns that into false.
        // The digest output is cleared and refilled only after decoding succeeds.
        CDigestInfo digestInfo(reader);
        algorithm = digestInfo.getDigestAlgorithm().getAlgorithm();
        digest.clear();
        digest.append(digestInfo.getDigest().value.getData(), digestInfo.getDigest().value.getLength());
        return true;
    } catch (...) {
        return false;
    }
}

bool verifyRsaDigest(const RSAPublicKeyRecord& key, RSADigestAlgorithm digest, const u8* digestValue,
                     u32 digestLength, const u8* signature, u32 signatureLength) {
    // RSAVerifyDigest returns 0 on a match; every other value counts as false.
    return RSAVerifyDigest(signature, signatureLength, digest, digestValue, digestLength, &key) == 0;
}

bool verifySignedBytes(const CCertificate& signer, const CASN1Object& signatureAlgorithm, const u8* data,
                       u32 length, const u8* signature, u32 signatureLength) {
    try {
        RSADigestAlgorithm algorithm;
        // The digest is chosen before the key is loaded, so an unsupported signature algorithm is
        // rejected without reading the certificate.
        if (!rsaSignatureDigest(signatureAlgorithm, algorithm)) return false;
        std::unique_ptr<RSAPublicKeyRecord> key(new RSAPublicKeyRecord());
        const RsaKeyLoad loaded = loadRsaPublicKey(signer, *key);
        if (!loaded) {
            ZelByteArray subject;
            signer.getSubject().getNameAsString(subject);  // NUL-terminated
            // %.300s caps the subject at 300 characters in the refusal line.
            refuseWith(nullptr, "verifySignedBytes", "the key of certificate %.300s cannot be used: %s",
                       reinterpret_cast<const char*>(subject.getData()), loaded.refusal().c_str());
            return false;
        }
        u8 digest[32];
        u32 digestLength = digestOf(algorithm, data, length, digest);
        // A zero length is checked so that an unrecognised digest never reaches the verifier.
        return digestLength != 0 && verifyRsaDigest(*key, algorithm, digest, digestLength, signature, signatureLength);
    } catch (...) {
        return false;
    }
}

bool verifySignedValue(const CASN1Object& signedValue, const CASN1Object& signatureAlgorithm,
                       const CASN1Object& signature, const CCertificate& signer) {
    try {
        // A signature is whole octets: the unused-bits octet is 0.
        if (signature.getTag() != kBitStringTag || signature.value.getLength() < 2 || signature.value.get(0) != 0)
            return false;
        ZelByteArray signedBytes;
        // The bytes signed are the DER encoding of the whole signedValue.
        signedValue.toByteArray(signedBytes);
        // The signature bytes start after the unused-bits octet, at offset 1, and are one octet
        // shorter than the BIT STRING content.
        return verifySignedBytes(signer, signatureAlgorithm, signedBytes.getData(), signedBytes.getLength(),
                                 signature.value.getData() + 1, signature.value.getLength() - 1);
    } catch (...) {
        return false;
    }
}
