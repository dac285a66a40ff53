// The ds:SignatureValue over the canonical ds:SignedInfo (XMLDSig §3.2.2).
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

// The octets of the ds:SignatureValue text.
bool decodedSignatureValue(const XAdESSignatureInfo& info, ZelByteArray& value) {
    const u8* text = info.signatureValue.getData();
    return text &&
           decodeBase64Text(std::string(reinterpret_cast<const char*>(text), info.signatureValue.getLength()), value);
}

// The RSA PKCS#1 v1.5 signature methods verified here, with the digest each
// signs (XMLDSig §6.4.2, RFC 6931 §2.3.2).
bool rsaSignatureMethod(const std::string& algorithm, RSADigestAlgorithm& digest) {
    if (algorithm == xmldsig::kRsaSha256) {
        digest = RSA_DIGEST_SHA256;
        return true;
    }
    if (algorithm == xmldsig::kRsaSha1) {
        digest = RSA_DIGEST_SHA1;
        return true;
    }
    return false;
}

// XMLDSig §3.2.2: the signature value over the canonical ds:SignedInfo,
// verified as its ds:SignatureMethod says. Its CanonicalizationMethod must
// be Canonical XML 1.0 (with or without comments) and its method an RSA
// PKCS#1 v1.5 one supported here, each named in an error line when not,
// before anything is canonicalised or decrypted; the DigestInfo inside the
// value must name that method's digest: a label over a value of another
// kind (an rsa-sha256 label over a SHA-1 DigestInfo) is not a signature of
// that method. The digest reported and the SHA-256 bit come from the value,
// not from the label.
bool signatureValueValid(const DocumentScope& scope, xmlNode* signedInfo, int index, XAdESSignatureInfo& info) {
    static const char* const kTag = "signatureValueValid";
    const std::string where = "Signature " + std::to_string(index);
    if (!info.x509Certificate)
        return refuse(info, kTag, where, "the signature carries no certificate (no ds:X509Certificate in its KeyInfo)");
    xmlNode* method = childElement(signedInfo, kNsDs, "CanonicalizationMethod");
    const std::string algorithm = method ? attribute(method, "Algorithm") : std::string();
    if (algorithm != xmldsig::kC14N && algorithm != xmldsig::kC14NWithComments)
        return notSupported(info, where, "canonicalisation method " + quoted(method ? algorithm : "(none)") +
                                             " not supported");
    xmlNode* signatureMethod = childElement(signedInfo, kNsDs, "SignatureMethod");
    const std::string methodName = signatureMethod ? attribute(signatureMethod, "Algorithm") : std::string();
    RSADigestAlgorithm methodDigest;
    if (!rsaSignatureMethod(methodName, methodDigest))
        return notSupported(info, where, "signature method " + quoted(signatureMethod ? methodName : "(none)") +
                                             " not supported");
    std::string canonical;
    if (!canonicalize(scope.doc, signedInfo, {}, algorithm == xmldsig::kC14NWithComments, canonical,
                      scope.budget)) {
        return refuse(info, kTag, where,
                      scope.budget->spent() ? kWorkBound
                                            : "its SignedInfo cannot be put in canonical form (Canonical XML 1.0)");
    }
    ZelByteArray value;
    if (!decodedSignatureValue(info, value))
        return refuse(info, kTag, where, "its ds:SignatureValue is not base64 text");

    std::unique_ptr<RSAPublicKeyRecord> key(new RSAPublicKeyRecord());
    const RsaKeyLoad loaded = loadRsaPublicKey(*info.x509Certificate, *key);
    if (!loaded) return refuse(info, kTag, where, "the certificate's key cannot be used: " + loaded.refusal());
    CASN1ObjectIdentifier named{CASN1Object()};
    ZelByteArray carried;
    if (!recoverDigestInfo(*key, value.getData(), value.getLength(), named, carried))
        return refuse(info, kTag, where, kValueRefused);
    RSADigestAlgorithm inValue;
    const bool knownDigest = digestAlgorithmOf(named, inValue);
    if (knownDigest) info.digestCode = inValue == RSA_DIGEST_SHA256 ? 2 : 1;
    if (!knownDigest || inValue != methodDigest)
        return refuse(info, kTag, where,
                      "the DigestInfo in the signature value does not name the digest of SignatureMethod \"" +
                          quoted(methodName) + "\"");
    info.sha256Value = methodDigest == RSA_DIGEST_SHA256;
    u8 digest[32];
    const u32 n =
        digestOf(methodDigest, reinterpret_cast<const u8*>(canonical.data()), static_cast<u32>(canonical.size()), digest);
    if (n == 0 || !verifyRsaDigest(*key, methodDigest, digest, n, value.getData(), value.getLength()))
        return refuse(info, kTag, where, kValueRefused);
    return true;
}

}  // namespace xades
