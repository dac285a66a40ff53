#include "service/options.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelLogger.h"
#include "service/globals.h"

namespace {

const char* textOf(intptr_t value) {
    const char* s = reinterpret_cast<const char*>(value);
    return s ? s : "";
}

// Integer options are 32-bit signed values whatever the width of the
// pointer-sized argument that carries them.
int32_t intOf(intptr_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

struct SignTextOption {
    int32_t number;
    const char* logName;
    size_t offset;
    size_t capacity;
    bool secret;
    const char* tag;
};

#define SIGN_TEXT(num, name, field, secret) \
    {num, name, offsetof(SignContext, field), sizeof(SignContext::field), secret, "vantor_sign_set"}
#define SIGN_TEXT_TAG(num, name, field, secret, tag) \
    {num, name, offsetof(SignContext, field), sizeof(SignContext::field), secret, tag}

const SignTextOption kSignText[] = {
    SIGN_TEXT(1, "VANTOR_OPT_PKCS11", pkcs11Module, false),
    SIGN_TEXT(3, "VANTOR_OPT_PIN", pin, true),
    SIGN_TEXT(4, "VANTOR_OPT_ALIAS", alias, false),
    SIGN_TEXT(7, "VANTOR_OPT_INPUTFILE", inputFile, false),
    SIGN_TEXT(8, "VANTOR_OPT_OUTPUTFILE", outputFile, false),
    SIGN_TEXT(10, "VANTOR_OPT_TSA_URL", tsaUrl, false),
    SIGN_TEXT(11, "VANTOR_OPT_TSA_USERNAME", tsaUserName, false),
    SIGN_TEXT(12, "VANTOR_OPT_TSA_PASSWORD", tsaPassword, true),
    SIGN_TEXT(18, "VANTOR_OPT_PDF_SUBFILTER", pdfSubFilter, false),
    SIGN_TEXT(25, "VANTOR_OPT_PDF_REASON", pdfReason, false),
    SIGN_TEXT(26, "VANTOR_OPT_PDF_NAME", pdfName, false),
    SIGN_TEXT(27, "VANTOR_OPT_LOCATION", pdfLocation, false),
    SIGN_TEXT(33, "VANTOR_OPT_PDF_IMAGEPATH", pdfImagePath, false),
    SIGN_TEXT(35, "VANTOR_OPT_PDF_GRAPHOMETRIC_DATA_VER", graphometricDataVersion, false),
    SIGN_TEXT(40, " VANTOR_OPT_RS_OTP_PIN", rsOtpPin, true),
    SIGN_TEXT(41, "VANTOR_OPT_RS_HSMTYPE", rsHsmType, false),
    SIGN_TEXT(42, "VANTOR_OPT_RS_TYPE_OTP_AUTH", rsOtpAuthType, false),
    SIGN_TEXT(43, "VANTOR_OPT_RS_USERNAME", rsUserName, false),
    SIGN_TEXT(44, "VANTOR_OPT_RS_PASSWORD", rsPassword, true),
    SIGN_TEXT(45, "VANTOR_OPT_RS_CERTID", rsCertId, false),
    SIGN_TEXT(46, "VANTOR_OPT_RS_SERVICE_URL", rsServiceUrl, false),
    SIGN_TEXT(47, " VANTOR_OPT_RS_USER_CODE", rsUserCode, false),
    SIGN_TEXT_TAG(50, "ORBEL_OPT_PDF_DESCRIPTION", pdfDescription, false, "orbel_sign_setopt"),
    SIGN_TEXT(51, "VANTOR_OPT_PDF_NAME_LABEL", pdfNameLabel, false),
    SIGN_TEXT(52, "VANTOR_OPT_PDF_REASON_LABEL", pdfReasonLabel, false),
    SIGN_TEXT(53, "VANTOR_OPT_PDF_LOCATION_LABEL", pdfLocationLabel, false),
    SIGN_TEXT_TAG(70, "ORBEL_OPT_P12_FILEPATH", p12File, false, "orbel_sign_setopt"),
    SIGN_TEXT_TAG(71, "ORBEL_OPT_P12_PASSWORD", p12Password, true, "orbel_sign_setopt"),
};

struct SignIntOption {
    int32_t number;
    const char* logName;
    size_t offset;
};

#define SIGN_INT(num, name, field) {num, name, offsetof(SignContext, field)}

const SignIntOption kSignInt[] = {
    SIGN_INT(2, "VANTOR_OPT_SLOT", slot),
    SIGN_INT(6, "VANTOR_OPT_DETACHED", detached),
    SIGN_INT(9, "VANTOR_OPT_INPUTFILE_TYPE", inputFileType),
    SIGN_INT(28, "VANTOR_OPT_PDF_PAGE", pdfPage),
    SIGN_INT(29, "VANTOR_OPT_PDF_LEFT", pdfLeft),
    SIGN_INT(30, "VANTOR_OPT_PDF_BOTTOM", pdfBottom),
    SIGN_INT(31, "VANTOR_OPT_PDF_WIDTH", pdfWidth),
    SIGN_INT(32, "VANTOR_OPT_PDF_HEIGHT", pdfHeight),
    SIGN_INT(48, " VANTOR_OPT_RS_SERVICE_TYPE", rsServiceType),
    SIGN_INT(61, "VANTOR_OPT_VERIFY_USER_CERTIFICATE", verifyUserCertificate),
};

}  // namespace

uint32_t global_set(int32_t option, intptr_t value) {
    switch (option) {
    case VANTOR_OPT_LOGLEVEL:
        g_logger.setLevel(intOf(value));
        return 0;
    case VANTOR_OPT_LOGFILE:
        g_logger.setLogFile(textOf(value));
        return 0;
    case VANTOR_OPT_CACERT_DIR:
        g_logger.debug(0, "vantor_set", "set VANTOR_OPT_CACERT_DIR: %s", textOf(value));
        setText(g_settings.caCertDir, textOf(value));
        g_settings.caCertDirSet = true;
        return 0;
    case VANTOR_OPT_PROXY:
        setText(g_settings.proxyHost, textOf(value));
        if (g_settings.proxyPort == -1) g_settings.proxyPort = 0;
        g_logger.debug(0, "vantor_set", "Proxy: %s", g_settings.proxyHost);
        return 0;
    case VANTOR_OPT_PROXY_PORT:
        g_settings.proxyPort = intOf(value);
        g_logger.debug(0, "vantor_set", "ProxyPort: %d", g_settings.proxyPort);
        return 0;
    case VANTOR_OPT_PROXY_USERPASS:
        g_settings.proxyUserPass = textOf(value);
        g_logger.debug(0, "vantor_set", "ProxyUsrPass: %s", "****");
        return 0;
    case VANTOR_OPT_TIMEOUT:
        g_settings.requestTimeoutMs = intOf(value);
        return 0;
    default:
        return 0;
    }
}

uint32_t sign_set(SignContext* ctx, int32_t option, intptr_t value) {
    g_logger.info(0, "--> vantor_sign_set", "Context: %p, Option: %d", static_cast<void*>(ctx), option);
    bool handled = false;
    for (const SignTextOption& o : kSignText) {
        if (o.number != option) continue;
        char* field = reinterpret_cast<char*>(ctx) + o.offset;
        setText(field, o.capacity, textOf(value));
        g_logger.info(0, o.tag, "Context: %p, Option: %s, Value: %s", static_cast<void*>(ctx), o.logName,
                      o.secret ? "****" : field);
        handled = true;
        break;
    }
    if (!handled) {
        for (const SignIntOption& o : kSignInt) {
            if (o.number != option) continue;
            int32_t* field = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(ctx) + o.offset);
            *field = intOf(value);
            g_logger.info(0, "vantor_sign_set", "Context: %p, Option: %s, Value: %d", static_cast<void*>(ctx),
                          o.logName, *field);
            handled = true;
            break;
        }
    }
    if (!handled) {
        switch (option) {
        case VANTOR_OPT_CADES:
            ctx->cades = intOf(value) != 0;
            g_logger.info(0, "vantor_sign_set", "Context: %p, Option: %s, Value: %d", static_cast<void*>(ctx),
                          "VANTOR_OPT_CADES", intOf(value));
            break;
        case VANTOR_OPT_PDF_GRAPHOMETRIC_DATA:
        {
            char* copy = strdup(textOf(value));
            if (!copy) throw ZEL_ERROR_OUT_OF_MEMORY;
            std::free(ctx->graphometricData);
            ctx->graphometricData = copy;
            g_logger.info(0, "vantor_sign_set", "Context: %p, Option: %s, Value: %s", static_cast<void*>(ctx),
                          "VANTOR_OPT_PDF_GRAPHOMETRIC_DATA", ctx->graphometricData);
        }
            break;
        default:
            break;
        }
    }
    g_logger.info(0, "<-- vantor_sign_set", "Returns %x", 0u);
    return 0;
}

uint32_t verify_set(VerifyContext* ctx, int32_t option, intptr_t value) {
    g_logger.info(0, "--> vantor_verify_set", "Context: %p", static_cast<void*>(ctx));
    switch (option) {
    case VANTOR_OPT_INPUTFILE:
        setText(ctx->inputFile, textOf(value));
        break;
    case VANTOR_OPT_OUTPUTFILE:
        setText(ctx->reportFile, textOf(value));
        break;
    case VANTOR_OPT_INPUTFILE_TYPE:
        ctx->inputFileType = intOf(value);
        break;
    case VANTOR_OPT_REVOCATION:
        ctx->revocation = intOf(value);
        g_logger.debug(0, "vantor_verify_set", "Revocation: %d", ctx->revocation);
        break;
    case VANTOR_OPT_PLAINTEXT:
        setText(ctx->plainTextFile, textOf(value));
        break;
    default:
        break;
    }
    return 0;
}

uint32_t read_set(ReadContext* ctx, int32_t option, intptr_t value) {
    g_logger.info(0, "--> vantor_read_set", "Context: %p", static_cast<void*>(ctx));
    switch (option) {
    case VANTOR_OPT_INPUTFILE:
        setText(ctx->inputFile, textOf(value));
        break;
    case VANTOR_OPT_OUTPUTFILE:
        setText(ctx->outputFile, textOf(value));
        break;
    case VANTOR_OPT_INPUTFILE_TYPE:
        ctx->inputFileType = intOf(value);
        break;
    default:
        break;
    }
    return 0;
}
