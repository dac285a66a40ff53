// vantor_sign_getcertificates and vantor_sign_freecertificates: the
// certificate objects of the PKCS#11 token named by a sign context.
#include <cstdlib>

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
    u32 code = signer.LoadModule(ctx->pkcs11Module);
    if (code == 0) code = signer.Attach();
    if (code != 0) {
        g_logger.error(0, kTagError, "Context: %p, Error Attach P11: %x", c, code);
        return code;
    }
    g_logger.debug(0, kTag, "Context: %p, OpenSession", c);
    code = signer.OpenSession(ctx->slot);
    if (code != 0) {
        g_logger.error(0, kTagError, "Context: %p, OpenSession Error: %x", c, code);
        return code;
    }
    // No login: only the objects readable without one are listed.
    code = signer.GetCertificates(list);
    if (code != 0) {
        g_logger.error(0, kTagError, "Context: %p, GetCertificates Error: %x", c, code);
        return code;
    }
    code = signer.CloseSession();
    if (code != 0) {
        g_logger.error(0, kTagError, "Context: %p, CloseSession Error: %x", c, code);
        return code;
    }
    return 0;
}

}  // namespace

extern "C" {

VANTOR_API uint32_t vantor_sign_getcertificates(SignContext* ctx, CertList* list) {
    return barrier([&]() -> uint32_t {
        g_logger.info(0, "--> vantor_sign_getcertificates", "Context: %p", static_cast<void*>(ctx));
        if (!ctx || !list) {
            g_logger.error(0, kTagError, "Context: %p, Error: %x", static_cast<void*>(ctx), VANTOR_ERROR_GENERIC);
            return VANTOR_ERROR_GENERIC;
        }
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
