// libFuzzer target for the replies of the remote signing services: the
// certificate and signing replies of both services, read from the same
// bytes. Nothing may escape a call, and the results must be consistent:
// a certificate exactly on success, a signature exactly of the modulus
// length on success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "pki/CCertificate.h"
#include "service/signers/CFirmaCollaudoRemoteSignature.h"
#include "service/signers/CRemoteSignature.h"
#include "service/signers/RemoteSoap.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void readBoth(const RemoteReplyPaths& paths, const uint8_t* data, size_t size) {
    CCertificate* raw = nullptr;
    ZelByteArray id;
    std::string loggable;
    u32 code = readCertificateReply(paths, data, size, &raw, id, &loggable);
    std::unique_ptr<CCertificate> certificate(raw);
    check((code == 0) == (certificate != nullptr));

    for (size_t modulus : {size_t{0}, size_t{128}, size_t{256}}) {
        ZelByteArray signature;
        std::string description;
        code = readSignatureReply(paths, data, size, modulus, signature, &description);
        if (code == 0)
            check(signature.getLength() == modulus && modulus > 0);
        else
            check(signature.getLength() == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readBoth(CRemoteSignature::kPaths, data, size);
    readBoth(CFirmaCollaudoRemoteSignature::kPaths, data, size);
    return 0;
}
