// vantor_sign_sign (the certificate listing is in certlist.cpp).
#include <cstdio>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelLogger.h"
#include "service/contexts.h"
#include "service/flows.h"
#include "service/lifecycle.h"
#include "vantor.h"

namespace {

// Reads a whole file; returns false when it cannot be opened.
bool readWholeFile(const char* path, ZelByteArray& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    u8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, static_cast<u32>(n));
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

uint32_t sign_sign(SignContext* ctx) {
    g_logger.info(0, "vantor_sign_sign", "Version: %s", libraryVersionText());
    if (ctx->inputFile[0] == '\0') {
        g_logger.error(0, "vantor_sign_sign", "Context: %p, Error: VANTOR_ERROR_INVALID_FILE",
                       static_cast<void*>(ctx));
        return VANTOR_ERROR_INVALID_FILE;
    }
    ZelByteArray input;
    if (!readWholeFile(ctx->inputFile, input)) {
        g_logger.error(0, "<-- vantor_sign_sign", "Context: %p, Error: %x, file: %s", static_cast<void*>(ctx),
                       VANTOR_ERROR_FILE_NOT_FOUND, ctx->inputFile);
        return VANTOR_ERROR_FILE_NOT_FOUND;
    }
    g_logger.debug(0, "vantor_sign_sign", "Context: %p, Load P11", static_cast<void*>(ctx));
    // No signer kind is available in this build yet.
    g_logger.error(0, "<-- vantor_sign_sign", "Context: %p, Error: VANTOR_ERROR_INVALID_SIGOPT",
                   static_cast<void*>(ctx));
    return VANTOR_ERROR_INVALID_SIGOPT;
}
