// The exported functions: trace lines, the exception barrier, file-type
// choice and dispatch to the flows.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFailure.h"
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
    // Each step's exception is swallowed so that the next one still runs: in vantor_sign_cleanup a
    // Logout that throws still lets the signer, the generator and the context be deleted.
    try {
        step();
    } catch (...) {
    }
}

// The tag is whatever the caller passes. The traced calls that sign, verify and read pass it with
// a leading "<-- ", while the set and cleanup calls pass the bare name.
uint32_t nullContext(const char* name) {
    return failWith(VANTOR_ERROR_GENERIC, name, "no context given (a null pointer)");
}

// The input name less its last four characters; a shorter name is taken whole.
std::string withoutExtension(const char* name) {
    // Any last four characters are dropped, dot or not: "contract.pdf.p7m" gives "contract.pdf",
    // "abc" stays "abc", and a name of exactly four characters such as ".p7m" gives "".
    size_t n = std::strlen(name);
    return n < 4 ? std::string(name) : std::string(name, n - 4);
}

// Logs entry and exit and allocates a Ctx, which the caller owns until the matching cleanup
// deletes it. A failure of the shared-state load is only logged, and the context is still
// returned. Any other exception, such as a failed new, gives nullptr. Only the read family passes
// loadShared as false.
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

// The refusal of a file type that the operation does not handle; refusal
// says how ("is not a type that can be verified").
uint32_t unsupportedType(const char* tag, const char* file, int type, const char* refusal) {
    // For example, "memo.doc" with getFileType's unknown type gives "memo.doc: file type N is not
    // a type that can be verified (the name's extension or option M gives the type)". N is the
    // type's number and M is the option's number.
    return failWith(VANTOR_ERROR_INVALID_FILE, tag,
                    "%s: file type %d %s (the name's extension or option %d gives the type)", file, type, refusal,
                    VANTOR_OPT_INPUTFILE_TYPE);
}

// Picks the flow by file type and runs it; every failure, exceptions of
// the flow included, comes back as a code.
uint32_t verifyInput(VerifyContext* ctx, VerifyResult* result) {
    // Checked before the type is chosen, so that the message names the missing option rather than
    // an unknown type of an empty name.
    if (ctx->inputFile[0] == '\0')
        return failWith(VANTOR_ERROR_INVALID_FILE, "vantor_verify_verify", "no input file set (option %d)",
                        VANTOR_OPT_INPUTFILE);
    int type = ctx->inputFileType;
    if (type == VANTOR_FILETYPE_AUTO) type = getFileType(ctx->inputFile);
    g_logger.debug(0, "vantor_verify_verify", "Context: %p, FileType: %d", static_cast<void*>(ctx), type);

    // Each of the seven flows writes the signer list and the time-stamp info straight into the
    // caller's result fields.
    typedef uint32_t (*Flow)(VerifyContext*, SignerList**, TS_INFO**);
    Flow flow = nullptr;
    // Only P7M, M7M and TSD set this, so only for them does contentName become the input name less
    // its extension. Every other type gets "".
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
    if (!flow)
        return unsupportedType("<-- vantor_verify_verify", ctx->inputFile, type, "is not a type that can be verified");
    // Reached only once a flow exists. For a refused type, fileType and contentName are left as
    // the caller's struct had them.
    result->fileType = type;
    setText(result->contentName, namesContent ? withoutExtension(ctx->inputFile).c_str() : "");
    // The barrier turns an exception thrown by the flow into a returned code, so verifyInput
    // always answers with a code.
    return barrier([&] { return flow(ctx, &result->signerList, &result->timeStampInfo); });
}

}  // namespace

// Only the text from the last dot on is compared, without regard to case. "A.P7M" gives P7M,
// "a.p7m.bak" gives unknown, and "dir.v2/file" gives unknown because its last dot lies in the
// directory part. A null name, or a name with no dot, is also unknown.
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
    return exportedCall("vantor_set", [&] { return global_set(option, value); });
}

// The int is widened to intptr_t and passed on to vantor_set, so all three setters share one path
// and one trace tag.
VANTOR_API uint32_t vantor_set_int(int32_t option, int32_t value) {
    return vantor_set(option, static_cast<intptr_t>(value));
}

// The pointer itself travels as an integer. Whether the text is copied is up to global_set.
VANTOR_API uint32_t vantor_set_string(int32_t option, const char* value) {
    return vantor_set(option, reinterpret_cast<intptr_t>(value));
}

// The function returns nothing, so a failure of the release can only be logged.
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
    return exportedCall("vantor_sign_set", [&] {
        // The null check runs inside exportedCall, so even this failure goes through the same
        // wrapper as sign_set's.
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
    return tracedCall("vantor_sign_sign", "Context", ctx, [&] {
        if (!ctx) return nullContext("<-- vantor_sign_sign");
        return sign_sign(ctx);
    });
}

// Logout comes first because it needs the signer, which is deleted next. Each pointer is nulled
// after its delete, so the later delete of ctx meets null rather than freed pointers. The result
// is 0 even when a step threw, and ctx must not be used afterwards.
VANTOR_API uint32_t vantor_sign_cleanup(SignContext* ctx) {
    return tracedCall("vantor_sign_cleanup", "Context", ctx, [&] {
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
    return exportedCall("vantor_verify_set", [&] {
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
    return tracedCall("vantor_verify_verify", "Context", ctx, [&]() -> uint32_t {
        // Both pointers are required, because the flow writes its output into result.
        if (!ctx || !result) return nullContext("<-- vantor_verify_verify");
        // From here on the record always ends with the code returned, and a
        // named report is written whatever the outcome, so that a host
        // reading either never sees success for a failure.
        result->signerList = nullptr;
        result->timeStampInfo = nullptr;
        result->revocationCheck = ctx->revocation;
        setText(result->fileName, ctx->inputFile);
        uint32_t code = verifyInput(ctx, result);
        // Before the report, which writes the reason beside the code.
        ensureFailureReason(code, "<-- vantor_verify_verify");
        // Set before the report is written, because ConvertResultIntoXML reads the record.
        result->resultCode = code;
        if (ctx->reportFile[0] != '\0') {
            // A report failure replaces only a success. An expired certificate stays the returned
            // code even when its report cannot be written, while success followed by a failed
            // report returns the report's code in both places.
            uint32_t reportCode = barrier([&] { return ConvertResultIntoXML(ctx, result); });
            // The records stay filled; the host learns that the report it
            // asked for is missing.
            if (reportCode != 0 && code == 0) code = result->resultCode = reportCode;
        }
        return code;
    });
}

VANTOR_API uint32_t vantor_verify_cleanup_result(VerifyResult* result) {
    return tracedCall("vantor_verify_cleanup_result", "VerifyResult", result, [&] {
        if (!result) return nullContext("vantor_verify_cleanup_result");
        // The release runs inside releaseStep, so whatever it throws is swallowed, and a non-null
        // result always gets 0.
        releaseStep([&] { releaseVerifyResult(result); });
        return 0u;
    });
}

VANTOR_API uint32_t vantor_verify_cleanup(VerifyContext* ctx) {
    return tracedCall("vantor_verify_cleanup", "Context", ctx, [&] {
        if (!ctx) return nullContext("vantor_verify_cleanup");
        // Unlike the sign context, the verify context holds no signer or generator to release
        // first, so deleting the context is the only step.
        releaseStep([&] { delete ctx; });
        return 0u;
    });
}

// ---- Reading family ----

VANTOR_API ReadContext* vantor_read_init(void) { return initContext<ReadContext>("vantor_read_init", false); }

VANTOR_API uint32_t vantor_read_set(ReadContext* ctx, int32_t option, intptr_t value) {
    return exportedCall("vantor_read_set", [&] {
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
    return tracedCall("vantor_read_read", "Context", ctx, [&]() -> uint32_t {
        if (!ctx) return nullContext("<-- vantor_read_read");
        // Same check as in verifyInput, made before the output name is derived from the input.
        if (ctx->inputFile[0] == '\0')
            return failWith(VANTOR_ERROR_INVALID_FILE, "vantor_read_read", "no input file set (option %d)",
                            VANTOR_OPT_INPUTFILE);
        int type = ctx->inputFileType;
        if (type == VANTOR_FILETYPE_AUTO) type = getFileType(ctx->inputFile);
        g_logger.debug(0, "vantor_read_read", "Context: %p, FileType: %d", static_cast<void*>(ctx), type);
        // The derived output name belongs to this call only; the context keeps
        // what the caller set.
        std::string output = ctx->outputFile;
        // The derived name drops the last four characters: "contract.pdf.p7m" gives
        // "contract.pdf". An input of four characters or fewer gives "", which then reaches the
        // extractor.
        if (output.empty()) {
            size_t n = std::strlen(ctx->inputFile);
            output = n <= 4 ? std::string() : std::string(ctx->inputFile, n - 4);
        }
        uint32_t code;
        // Only five types have content to extract. TSR and TST, which verification accepts, fall
        // into the refusal here.
        switch (type) {
        case VANTOR_FILETYPE_P7M: code = getFrom_p7m(ctx, output.c_str()); break;
        case VANTOR_FILETYPE_PDF: code = getFrom_pdf(ctx, output.c_str()); break;
        case VANTOR_FILETYPE_M7M: code = getFrom_m7m(ctx, output.c_str()); break;
        case VANTOR_FILETYPE_TSD: code = getFrom_tsd(ctx, output.c_str()); break;
        case VANTOR_FILETYPE_XML: code = getFrom_xml(ctx, output.c_str()); break;
        default:
            code = unsupportedType("<-- vantor_read_read", ctx->inputFile, type, "has no signed content to extract");
            break;
        }
        return code;
    });
}

VANTOR_API uint32_t vantor_read_cleanup(ReadContext* ctx) {
    return tracedCall("vantor_read_cleanup", "Context", ctx, [&] {
        if (!ctx) return nullContext("vantor_read_cleanup");
        releaseStep([&] { delete ctx; });
        return 0u;
    });
}

}  // extern "C"
