// The exported functions: trace lines, the exception barrier, file-type
// choice and dispatch to the flows.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/CASN1Exception.h"
#include "service/barrier.h"
#include "service/contexts.h"
#include "service/flows.h"
#include "service/globals.h"
#include "service/lifecycle.h"
#include "service/options.h"
#include "service/records.h"
#include "service/formats/CSignatureGeneratorBase.h"
#include "service/signers/CBaseSigner.h"
#include "vantor.h"

namespace {

// One release step of a cleanup: its failure must not stop the next step.
template <typename F>
void releaseStep(F&& step) {
    try {
        step();
    } catch (...) {
    }
}

uint32_t nullContext(const char* name) {
    g_logger.error(0, name, "Context: (nil), Error: %x", VANTOR_ERROR_GENERIC);
    return VANTOR_ERROR_GENERIC;
}

// The input name less its last four characters; a shorter name is taken whole.
std::string withoutExtension(const char* name) {
    size_t n = std::strlen(name);
    return n < 4 ? std::string(name) : std::string(name, n - 4);
}

template <typename Ctx>
Ctx* initContext(const char* name, bool loadShared) {
    try {
        g_logger.info(0, (std::string("--> ") + name).c_str(), "%s", "");
        Ctx* ctx = new Ctx();
        if (loadShared) {
            try {
                loadSharedState(name);
            } catch (...) {
                g_logger.error(0, name, "Loading the shared state failed");
            }
        }
        g_logger.info(0, (std::string("<-- ") + name).c_str(), "Context: %p", static_cast<void*>(ctx));
        return ctx;
    } catch (...) {
        g_logger.error(0, "__CATCH", "Unexpected Exception");
        return nullptr;
    }
}

// Picks the flow by file type and runs it; every failure, exceptions of
// the flow included, comes back as a code.
uint32_t verifyInput(VerifyContext* ctx, VerifyResult* result) {
    if (ctx->inputFile[0] == '\0') {
        g_logger.error(0, "vantor_verify_verify", "Context: %p, Error: VANTOR_ERROR_INVALID_FILE",
                       static_cast<void*>(ctx));
        return VANTOR_ERROR_INVALID_FILE;
    }
    int type = ctx->inputFileType;
    if (type == VANTOR_FILETYPE_AUTO) type = getFileType(ctx->inputFile);
    g_logger.debug(0, "vantor_verify_verify", "Context: %p, FileType: %d", static_cast<void*>(ctx), type);

    typedef uint32_t (*Flow)(VerifyContext*, SignerList**, TS_INFO**);
    Flow flow = nullptr;
    bool namesContent = false;
    switch (type) {
    case VANTOR_FILETYPE_P7M: flow = verify_p7m; namesContent = true; break;
    case VANTOR_FILETYPE_PDF: flow = verify_pdf; break;
    case VANTOR_FILETYPE_M7M: flow = verify_m7m; namesContent = true; break;
    case VANTOR_FILETYPE_TSR: flow = verify_tsr; break;
    case VANTOR_FILETYPE_TST: flow = verify_tst; break;
    case VANTOR_FILETYPE_TSD: flow = verify_tsd; namesContent = true; break;
    case VANTOR_FILETYPE_XML: flow = verify_xml; break;
    default: break;
    }
    if (!flow) {
        g_logger.error(0, "<-- vantor_verify_verify", "Context: %p, Error: %x", static_cast<void*>(ctx),
                       VANTOR_ERROR_INVALID_FILE);
        return VANTOR_ERROR_INVALID_FILE;
    }
    result->fileType = type;
    setText(result->contentName, namesContent ? withoutExtension(ctx->inputFile).c_str() : "");
    return barrier([&] { return flow(ctx, &result->signerList, &result->timeStampInfo); });
}

}  // namespace

int getFileType(const char* fileName) {
    if (!fileName) return VANTOR_FILETYPE_UNKNOWN;
    const char* dot = std::strrchr(fileName, '.');
    if (!dot) return VANTOR_FILETYPE_UNKNOWN;
    static const struct {
        const char* ext;
        int type;
    } kTypes[] = {{".p7m", VANTOR_FILETYPE_P7M}, {".m7m", VANTOR_FILETYPE_M7M}, {".pdf", VANTOR_FILETYPE_PDF},
                  {".tsr", VANTOR_FILETYPE_TSR}, {".tsd", VANTOR_FILETYPE_TSD}, {".xml", VANTOR_FILETYPE_XML},
                  {".tst", VANTOR_FILETYPE_TST}};
    for (const auto& t : kTypes) {
        if (strcasecmp(dot, t.ext) == 0) return t.type;
    }
    return VANTOR_FILETYPE_UNKNOWN;
}

extern "C" {

// ---- Global family ----

VANTOR_API uint32_t vantor_set(int32_t option, intptr_t value) {
    return barrier([&] { return global_set(option, value); });
}

VANTOR_API uint32_t vantor_set_int(int32_t option, int32_t value) {
    return vantor_set(option, static_cast<intptr_t>(value));
}

VANTOR_API uint32_t vantor_set_string(int32_t option, const char* value) {
    return vantor_set(option, reinterpret_cast<intptr_t>(value));
}

VANTOR_API void vantor_cleanup(void) {
    try {
        releaseSharedState();
    } catch (...) {
        g_logger.error(0, "__CATCH", "Unexpected Exception");
    }
}

// ---- Signing family ----

VANTOR_API SignContext* vantor_sign_init(void) { return initContext<SignContext>("vantor_sign_init", true); }

VANTOR_API uint32_t vantor_sign_set(SignContext* ctx, int32_t option, intptr_t value) {
    return barrier([&] {
        if (!ctx) return nullContext("vantor_sign_set");
        return sign_set(ctx, option, value);
    });
}

VANTOR_API uint32_t vantor_sign_set_int(SignContext* ctx, int32_t option, int32_t value) {
    return vantor_sign_set(ctx, option, static_cast<intptr_t>(value));
}

VANTOR_API uint32_t vantor_sign_set_string(SignContext* ctx, int32_t option, const char* value) {
    return vantor_sign_set(ctx, option, reinterpret_cast<intptr_t>(value));
}

VANTOR_API uint32_t vantor_sign_sign(SignContext* ctx) {
    return barrier([&] {
        g_logger.info(0, "--> vantor_sign_sign", "Context: %p", static_cast<void*>(ctx));
        if (!ctx) return nullContext("<-- vantor_sign_sign");
        return sign_sign(ctx);
    });
}

VANTOR_API uint32_t vantor_sign_cleanup(SignContext* ctx) {
    return barrier([&] {
        g_logger.info(0, "--> vantor_sign_cleanup", "Context: %p", static_cast<void*>(ctx));
        if (!ctx) return nullContext("vantor_sign_cleanup");
        releaseStep([&] {
            if (ctx->signer) ctx->signer->Logout();
        });
        releaseStep([&] { delete ctx->signer; });
        ctx->signer = nullptr;
        releaseStep([&] { delete ctx->generator; });
        ctx->generator = nullptr;
        releaseStep([&] { delete ctx; });
        return 0u;
    });
}

// ---- Verification family ----

VANTOR_API VerifyContext* vantor_verify_init(void) {
    return initContext<VerifyContext>("vantor_verify_init", true);
}

VANTOR_API uint32_t vantor_verify_set(VerifyContext* ctx, int32_t option, intptr_t value) {
    return barrier([&] {
        if (!ctx) return nullContext("vantor_verify_set");
        return verify_set(ctx, option, value);
    });
}

VANTOR_API uint32_t vantor_verify_set_int(VerifyContext* ctx, int32_t option, int32_t value) {
    return vantor_verify_set(ctx, option, static_cast<intptr_t>(value));
}

VANTOR_API uint32_t vantor_verify_set_string(VerifyContext* ctx, int32_t option, const char* value) {
    return vantor_verify_set(ctx, option, reinterpret_cast<intptr_t>(value));
}

VANTOR_API uint32_t vantor_verify_verify(VerifyContext* ctx, VerifyResult* result) {
    return barrier([&]() -> uint32_t {
        g_logger.info(0, "--> vantor_verify_verify", "Context: %p", static_cast<void*>(ctx));
        if (!ctx || !result) return nullContext("<-- vantor_verify_verify");
        // From here on the record always ends with the code returned, and a
        // named report is written whatever the outcome, so that a host
        // reading either never sees success for a failure.
        result->signerList = nullptr;
        result->timeStampInfo = nullptr;
        result->revocationCheck = ctx->revocation;
        setText(result->fileName, ctx->inputFile);
        uint32_t code = verifyInput(ctx, result);
        result->resultCode = code;
        if (ctx->reportFile[0] != '\0') {
            uint32_t reportCode = barrier([&] { return ConvertResultIntoXML(ctx, result); });
            // The records stay filled; the host learns that the report it
            // asked for is missing.
            if (reportCode != 0 && code == 0) code = result->resultCode = reportCode;
        }
        g_logger.info(0, "<-- vantor_verify_verify", "Context: %px", static_cast<void*>(ctx));
        return code;
    });
}

VANTOR_API uint32_t vantor_verify_cleanup_result(VerifyResult* result) {
    return barrier([&] {
        g_logger.info(0, "--> vantor_verify_cleanup_result", "VerifyResult: %p", static_cast<void*>(result));
        if (!result) return nullContext("vantor_verify_cleanup_result");
        releaseStep([&] { releaseVerifyResult(result); });
        g_logger.info(0, "<-- vantor_verify_cleanup_result", "VerifyResult: %p", static_cast<void*>(result));
        return 0u;
    });
}

VANTOR_API uint32_t vantor_verify_cleanup(VerifyContext* ctx) {
    return barrier([&] {
        g_logger.info(0, "--> vantor_verify_cleanup", "Context: %p", static_cast<void*>(ctx));
        if (!ctx) return nullContext("vantor_verify_cleanup");
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<void*>(ctx));
        releaseStep([&] { delete ctx; });
        g_logger.info(0, "<-- vantor_verify_cleanup", "Context: %s", address);
        return 0u;
    });
}

// ---- Reading family ----

VANTOR_API ReadContext* vantor_read_init(void) { return initContext<ReadContext>("vantor_read_init", false); }

VANTOR_API uint32_t vantor_read_set(ReadContext* ctx, int32_t option, intptr_t value) {
    return barrier([&] {
        if (!ctx) return nullContext("vantor_read_set");
        return read_set(ctx, option, value);
    });
}

VANTOR_API uint32_t vantor_read_set_int(ReadContext* ctx, int32_t option, int32_t value) {
    return vantor_read_set(ctx, option, static_cast<intptr_t>(value));
}

VANTOR_API uint32_t vantor_read_set_string(ReadContext* ctx, int32_t option, const char* value) {
    return vantor_read_set(ctx, option, reinterpret_cast<intptr_t>(value));
}

VANTOR_API uint32_t vantor_read_read(ReadContext* ctx) {
    return barrier([&]() -> uint32_t {
        g_logger.info(0, "--> vantor_read_read", "Context: %p", static_cast<void*>(ctx));
        if (!ctx) return nullContext("<-- vantor_read_read");
        if (ctx->inputFile[0] == '\0') {
            g_logger.error(0, "vantor_read_read", "Context: %p, Error: VANTOR_ERROR_INVALID_FILE",
                           static_cast<void*>(ctx));
            return VANTOR_ERROR_INVALID_FILE;
        }
        int type = ctx->inputFileType;
        if (type == VANTOR_FILETYPE_AUTO) type = getFileType(ctx->inputFile);
        g_logger.debug(0, "vantor_read_read", "Context: %p, FileType: %d", static_cast<void*>(ctx), type);
        // The derived output name belongs to this call only; the context keeps
        // what the caller set.
        std::string output = ctx->outputFile;
        if (output.empty()) {
            size_t n = std::strlen(ctx->inputFile);
            output = n <= 4 ? std::string() : std::string(ctx->inputFile, n - 4);
        }
        uint32_t code;
        switch (type) {
        case VANTOR_FILETYPE_P7M: code = getFrom_p7m(ctx, output.c_str()); break;
        case VANTOR_FILETYPE_PDF: code = getFrom_pdf(ctx, output.c_str()); break;
        case VANTOR_FILETYPE_M7M: code = getFrom_m7m(ctx, output.c_str()); break;
        case VANTOR_FILETYPE_TSD: code = getFrom_tsd(ctx, output.c_str()); break;
        case VANTOR_FILETYPE_XML: code = getFrom_xml(ctx, output.c_str()); break;
        default:
            g_logger.error(0, "<-- vantor_read_read", "Context: %p, Error: %x", static_cast<void*>(ctx),
                           VANTOR_ERROR_INVALID_FILE);
            code = VANTOR_ERROR_INVALID_FILE;
            break;
        }
        g_logger.info(0, "<-- vantor_read_read", "Context: %px", static_cast<void*>(ctx));
        return code;
    });
}

VANTOR_API uint32_t vantor_read_cleanup(ReadContext* ctx) {
    return barrier([&] {
        g_logger.info(0, "--> vantor_read_cleanup", "Context: %p", static_cast<void*>(ctx));
        if (!ctx) return nullContext("vantor_read_cleanup");
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<void*>(ctx));
        releaseStep([&] { delete ctx; });
        g_logger.info(0, "<-- vantor_read_cleanup", "Context: %s", address);
        return 0u;
    });
}

}  // extern "C"
