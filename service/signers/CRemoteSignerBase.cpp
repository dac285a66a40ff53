/*
 * Runs the exchange that remote signers share: the subclass builds each SOAP request, exchangeSoap
 * posts it to m_serviceUrl, and readCertificateReply or readSignatureReply pull values out of the
 * reply using the subclass's m_paths. GetCertificate must run before Sign, because it records the
 * certificate's RSA modulus length that Sign hands to the reply reader. Its id bytes come back to
 * Sign as certificateId.
 */
#include "service/signers/CRemoteSignerBase.h"

#include <cstring>
#include <string>

#include "foundation/ZelBase64.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "pki/CCertificate.h"
#include "pki/RsaSignature.h"

namespace {

const char* const kTagCertificate = "CRemoteSignerBase::GetCertificate";

// The text of an id as GetCertificate stored it (with its NUL, or without).
std::string idText(const ZelByteArray& id) {
    const char* p = reinterpret_cast<const char*>(id.getData());
    size_t n = 0;
    while (n < id.getLength() && p[n] != '\0') ++n;
    return std::string(p ? p : "", n);
}

}  // namespace

u32 CRemoteSignerBase::GetCertificate(const char*, CCertificate** certificate, ZelByteArray& certificateId) {
    *certificate = nullptr;
    ZelByteArray reply;
    u32 code = exchangeSoap(m_serviceUrl, *certificateRequest(), reply);
    if (code != 0) return code;

    const char* tag = "GetSOAPResponse";
    const std::string text(reinterpret_cast<const char*>(reply.getData()), reply.getLength());
    g_logger.debug(0, tag, "response len: %d", static_cast<int>(reply.getLength()));
    g_logger.debug(0, tag, "alloc: %p", static_cast<const void*>(text.c_str()));
    g_logger.debug(0, tag, "memcpy ok: %p", static_cast<const void*>(text.c_str()));

    std::string loggable, why;
    code = readCertificateReply(m_paths, reply.getData(), reply.getLength(), certificate, certificateId, &loggable,
                                &why);
    g_logger.debug(0, tag, "try to parse: %s", loggable.c_str());
    if (code != 0) return failWith(code, kTagCertificate, "%s", why.c_str());

    RSAPublicKeyRecord key;
    // Bytes in the modulus, so 2048 bits gives 256; 0 when the certificate's key cannot be loaded
    // as RSA.
    m_modulusLength = loadRsaPublicKey(**certificate, key) ? key.bits / 8u : 0;
    return 0;
}

u32 CRemoteSignerBase::Sign(const ZelByteArray& data, const ZelByteArray& certificateId, u32 mechanism,
                            ZelByteArray& signature) {
    g_logger.debug(0, m_signTag, "algo: %d", static_cast<int>(mechanism));
    // Room for the Base64 text and its NUL: a 32-byte digest gives (34/3)*4+1 = 45, which is 44
    // characters and then the terminator, which resize drops.
    std::string hash(static_cast<size_t>(data.getLength() + 2) / 3 * 4 + 1, '\0');
    base64Encode(&hash[0], data.getData(), data.getLength());
    hash.resize(hash.size() - 1);

    ZelByteArray reply;
    // The temporary strings and the request live until the end of this statement, so the pointers
    // stay valid for the whole exchange.
    u32 code = exchangeSoap(m_serviceUrl, *signRequest(hash.c_str(), idText(certificateId).c_str()), reply);
    if (code != 0) return code;

    std::string description, why;
    code = readSignatureReply(m_paths, reply.getData(), reply.getLength(), m_modulusLength, signature, &description,
                              &why);
    if (code == 0) return 0;
    // A refusal's description is the service's own text, decoded: a secret
    // it repeats stands there as itself.
    maskSecrets(description, {m_password, m_otpPin});
    maskSecrets(why, {m_password, m_otpPin});
    if (!description.empty()) g_logger.debug(0, "SOAP Error", "%s", description.c_str());
    // The failure line's tag is the "algo" line's without its arrow.
    const char* tag = std::strncmp(m_signTag, "--> ", 4) == 0 ? m_signTag + 4 : m_signTag;
    return failWith(code, tag, "%s", why.c_str());
}
