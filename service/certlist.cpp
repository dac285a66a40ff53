// vantor_sign_getcertificates and vantor_sign_freecertificates: the
// certificate objects of the PKCS#11 token named by a sign context.
#include <cstdlib>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "service/barrier.h"
#include "service/contexts.h"
#include "service/signers/CCryptoki.h"
#include "vantor.h"

namespace {

const char* const kTag = "vantor_sign_getcertificates";
const char* const kTagError = "<-- vantor_sign_getcertificates";

uint32_t listCertificates(SignContext* ctx, CertList* list) {
    void* c = static_cast<void*>(ctx);
    // The signer lives for this call only; its destructor logs out,
    // finalises and unloads the module, within the turn.
    std::unique_lock<std::mutex> turn = CCryptoki::TakeTurn();
    CCryptoki signer;
    u32 code = attachModule(signer, ctx->pkcs11Module, kTagError);
    if (code != 0) return code;
    g_logger.debug(0, kTag, "Context: %p, OpenSession", c);
    code = signer.OpenSession(ctx->slot);
    if (code != 0) return code;
    // No login: only the objects readable without one are listed.
    ZelFailureMark mark;
    code = signer.GetCertificates(list);
    if (code != 0) {
        if (!mark.reported())
            failWith(code, kTagError, "PKCS#11 module %s: the certificates cannot be listed: %s", ctx->pkcs11Module,
                     CCryptoki::ResultName(code));
        return code;
    }
    // One rule with signing: a call that fails leaves nothing behind, so the
    // list read before is not handed out beside the code.
    code = signer.CloseSession();
    if (code != 0) {
        vantor_sign_freecertificates(list);
        return failWith(code, kTagError, "PKCS#11 module %s: C_CloseSession failed: %s (0x%X)", ctx->pkcs11Module,
                        CCryptoki::ResultName(code), code);
    }
    return 0;
}

}  // namespace

extern "C" {

VANTOR_API uint32_t vantor_sign_getcertificates(SignContext* ctx, CertList* list) {
    return tracedCall("vantor_sign_getcertificates", "Context", ctx, [&]() -> uint32_t {
        if (!ctx || !list)
            return failWith(VANTOR_ERROR_GENERIC, kTagError, "no %s given (a null pointer)", ctx ? "list" : "context");
        if (ctx->pkcs11Module[0] == '\0') return 0;
        return listCertificates(ctx, list);
    });
}

// Releases each record's certificate bytes and the record array, and leaves
// the list empty (records null, count 0), so a second call releases nothing.
VANTOR_API CertList* vantor_sign_freecertificates(CertList* list) {
    if (!list) return list;
    if (list->records) {
        for (int32_t i = 0; i < list->count; ++i) {
            std::free(list->records[i].certificate);
            list->records[i].certificate = nullptr;
        }
        std::free(list->records);
    }
    list->records = nullptr;
    list->count = 0;
    return list;
}

}  // extern "C"
