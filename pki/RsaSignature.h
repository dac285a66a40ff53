// The one RSA public-key loader and the one strict PKCS#1 v1.5 signature
// check of the verifier, shared by the signer check (CMS signers,
// countersigners, time-stamp tokens), the certificate checks, CRLs and OCSP
// answers.
#pragma once

#include <string>
#include <utility>

#include "foundation/crypto/ZelRSA.h"
#include "pki/CCertificate.h"

// The outcome of loading an RSA public key: true when the key loaded, else
// why it was refused, in words ("public exponent is even").
class RsaKeyLoad {
public:
    static RsaKeyLoad loaded() { return RsaKeyLoad(std::string()); }
    static RsaKeyLoad refused(std::string why) { return RsaKeyLoad(std::move(why)); }
    explicit operator bool() const { return m_refusal.empty(); }
    const std::string& refusal() const { return m_refusal; }

private:
    explicit RsaKeyLoad(std::string refusal) : m_refusal(std::move(refusal)) {}
    std::string m_refusal;
};

// Longest public exponent taken: 64 bits. The cost of the public operation
// grows with the exponent's length; real keys use 65537 (17 bits), and
// OpenSSL refuses exponents over 64 bits for moduli over 3,072 bits.
const u32 RSA_MAX_PUBLIC_EXPONENT_BITS = 64;

// The RSA key of a SubjectPublicKeyInfo in the form the RSA functions take
// (RFC 3279 §2.3.1, RFC 8017 A.1.1): algorithm rsaEncryption with NULL or
// absent parameters; the BIT STRING's unused-bits octet 0; an RSAPublicKey
// SEQUENCE of exactly two non-negative INTEGERs. The modulus counts by its
// magnitude: leading zero octets (the sign octet among them) are dropped, so
// a 4096-bit modulus, 513 content octets with its sign octet, loads; a longer
// one does not. The modulus must be odd; the exponent odd, above 1, of at
// most RSA_MAX_PUBLIC_EXPONENT_BITS and below the modulus. Anything else is
// refused with its reason; never throws. key.bits is 8 × the modulus's
// significant octets. Every RSA public key the library uses (certificates,
// CMS signers, time stamps, OCSP, CRLs, XML and PDF signatures) is loaded
// here.
RsaKeyLoad loadRsaPublicKey(const CSubjectPublicKeyInfo& spki, RSAPublicKeyRecord& key);
RsaKeyLoad loadRsaPublicKey(const CCertificate& certificate, RSAPublicKeyRecord& key);

// The digest of a signature AlgorithmIdentifier: sha1WithRSAEncryption or
// sha256WithRSAEncryption (RFC 4055 §5). False for any other algorithm.
bool rsaSignatureDigest(const CASN1Object& signatureAlgorithm, RSADigestAlgorithm& digest);

// A CMS signatureAlgorithm (RFC 5652 §5.3) that labels an RSA PKCS#1 v1.5
// signature: rsaEncryption (RFC 3370 §3.2) or a <digest>WithRSAEncryption
// (RFC 8017 A.2.4: md2, md4, md5, sha1, sha224, sha256, sha384, sha512,
// sha512/224, sha512/256; the SHA-3 ones of NIST's arc), parameters not
// looked at. False for DSA, ECDSA, a curve OID, RSASSA-PSS and anything
// else. Only a label: the digest is the one the DigestInfo names, which the
// signature check restricts further. Never throws.
bool isRsaPkcs1SignatureLabel(const CASN1Object& signatureAlgorithm);

// The digest a DigestInfo names: sha1 or sha256. False for any other.
bool digestAlgorithmOf(const CASN1ObjectIdentifier& oid, RSADigestAlgorithm& digest);

// A digest or signature algorithm the library does not compute, in words
// for a refusal: "SHA-384 (2.16.840.1.101.3.4.2.2)", "SHA-512
// (2.16.840.1.101.3.4.2.3)", any other by its dotted number alone.
std::string algorithmInWords(const CASN1ObjectIdentifier& oid);

// SHA-1 or SHA-256 of the bytes into out; returns the digest length (20 or
// 32), 0 for any other algorithm.
u32 digestOf(RSADigestAlgorithm digest, const u8* data, u32 length, u8 out[32]);

// The DigestInfo a signature value carries, recovered by the public
// operation (RFC 8017 §8.2.2 steps 2 and 3) and decoded. False when the
// block does not open or holds no DigestInfo; never throws. Used where the
// signature value itself names its digest (CMS signer infos); the signature
// must still pass verifyRsaDigest.
bool recoverDigestInfo(const RSAPublicKeyRecord& key, const u8* signature, u32 signatureLength,
                       CASN1ObjectIdentifier& algorithm, ZelByteArray& digest);

// Strict check (RFC 8017 §8.2.2): the signature is exactly k octets and the
// whole recovered block equals 00 01 FF..FF 00 DigestInfo rebuilt from the
// algorithm and the digest, so DigestInfo parameters, digest length and
// trailing octets all count.
bool verifyRsaDigest(const RSAPublicKeyRecord& key, RSADigestAlgorithm digest, const u8* digestValue,
                     u32 digestLength, const u8* signature, u32 signatureLength);

// The signature verifies over data with signer's RSA key, the digest named
// by signatureAlgorithm (rsaSignatureDigest). Never throws.
bool verifySignedBytes(const CCertificate& signer, const CASN1Object& signatureAlgorithm, const u8* data,
                       u32 length, const u8* signature, u32 signatureLength);

// The same over the DER encoding of signedValue, the signature being a BIT
// STRING whose unused-bits octet is 0: a certificate's tbsCertificate, a
// CRL's tbsCertList, an OCSP answer's tbsResponseData. Never throws.
bool verifySignedValue(const CASN1Object& signedValue, const CASN1Object& signatureAlgorithm,
                       const CASN1Object& signature, const CCertificate& signer);
