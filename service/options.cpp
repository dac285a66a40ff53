#include "service/options.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <string.h>  // explicit_bzero

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/ZelProperties.h"
#include "pki/HTTPRequest.h"
#include "pki/tsl.h"
#include "service/globals.h"
#include "service/optiontable.h"

namespace {

const char* const kMasked = "****";

const char* textOf(intptr_t value) {
    const char* s = reinterpret_cast<const char*>(value);
    return s ? s : "";
}

// Integer options are 32-bit signed values whatever the width of the
// pointer-sized argument that carries them.
int32_t intOf(intptr_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Copies a path or address into its field. A value that does not fit is
// refused, not cut: a cut path names another file (a sibling whose name is a
// prefix of the one asked for) and a cut address another peer. The field is
// then left empty, so that nothing of the refused value is used, and one
// line says why. Returns 0 or VANTOR_ERROR_GENERIC.
uint32_t setPathText(char* field, size_t capacity, const char* value, const char* tag, const char* name) {
    size_t length = std::strlen(value);
    if (length < capacity) {
        setText(field, capacity, value);
        return 0;
    }
    field[0] = '\0';
    return failWith(VANTOR_ERROR_GENERIC, tag, "%s: value of %zu characters refused, the field holds %zu", name, length,
                    capacity - 1);
}

template <size_t N>
uint32_t setPathText(char (&field)[N], const char* value, const char* tag, const char* name) {
    return setPathText(field, N, value, tag, name);
}

// The decimal conversion of a configuration value for an integer option:
// leading blanks, an optional sign, digits; text without digits gives 0.
int32_t decimalOf(const char* text) {
    long v = std::strtol(text ? text : "", nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Applies a key=value configuration file through a setter: each entry whose
// key names an option is set as if the caller had set it; integer options get
// the value converted to a number. The first entry that fails stops the walk
// and its result is returned; entries applied before it stay applied.
template <typename Setter, size_t N>
uint32_t applyConfigFile(const char* path, const int32_t (&intOptions)[N], Setter set) {
    ZelProperties entries;
    uint32_t rc = entries.load(path);
    if (rc != 0) return rc;
    COptionTable options;
    ZelStringTable* table = entries.getTable();
    const char* key = nullptr;
    const char* value = nullptr;
    ZelStringTable::Entry* e = table->getFirstEntry();
    while (e) {
        e = table->getNextEntry(e, &key, &value);
        int32_t option = options.lookup(key);
        bool isInt = false;
        for (int32_t n : intOptions) isInt = isInt || n == option;
        intptr_t arg = isInt ? static_cast<intptr_t>(decimalOf(value)) : reinterpret_cast<intptr_t>(value);
        rc = set(option, arg);
        if (rc != 0) return rc;
    }
    return 0;
}

const int32_t kGlobalIntOptions[] = {VANTOR_OPT_LOGLEVEL, VANTOR_OPT_PROXY_PORT, VANTOR_OPT_TIMEOUT};
const int32_t kSignIntOptions[] = {VANTOR_OPT_SLOT, VANTOR_OPT_CADES, VANTOR_OPT_DETACHED,
                                   VANTOR_OPT_INPUTFILE_TYPE, VANTOR_OPT_REVOCATION};
const int32_t kVerifyIntOptions[] = {VANTOR_OPT_INPUTFILE_TYPE, VANTOR_OPT_REVOCATION};
const int32_t kReadIntOptions[] = {VANTOR_OPT_INPUTFILE_TYPE};

// How a text option of the sign context is logged and checked.
enum TextKind {
    kPlain,   // logged as stored
    kPath,    // logged as stored; a value that does not fit is refused
    kUrl,     // logged without credentials; a value that does not fit is refused
    kSecret,  // logged as "****"
};

struct SignTextOption {
    int32_t number;
    const char* logName;
    size_t offset;
    size_t capacity;
    TextKind kind;
    const char* tag;
};

#define SIGN_TEXT(num, name, field, kind) \
    {num, name, offsetof(SignContext, field), sizeof(SignContext::field), kind, "vantor_sign_set"}
#define SIGN_TEXT_TAG(num, name, field, kind, tag) \
    {num, name, offsetof(SignContext, field), sizeof(SignContext::field), kind, tag}

const SignTextOption kSignText[] = {
    SIGN_TEXT(1, "VANTOR_OPT_PKCS11", pkcs11Module, kPath),
    SIGN_TEXT(3, "VANTOR_OPT_PIN", pin, kSecret),
    SIGN_TEXT(4, "VANTOR_OPT_ALIAS", alias, kPlain),
    SIGN_TEXT(7, "VANTOR_OPT_INPUTFILE", inputFile, kPath),
    SIGN_TEXT(8, "VANTOR_OPT_OUTPUTFILE", outputFile, kPath),
    SIGN_TEXT(10, "VANTOR_OPT_TSA_URL", tsaUrl, kUrl),
    SIGN_TEXT(11, "VANTOR_OPT_TSA_USERNAME", tsaUserName, kPlain),
    SIGN_TEXT(12, "VANTOR_OPT_TSA_PASSWORD", tsaPassword, kSecret),
    SIGN_TEXT(18, "VANTOR_OPT_PDF_SUBFILTER", pdfSubFilter, kPlain),
    SIGN_TEXT(25, "VANTOR_OPT_PDF_REASON", pdfReason, kPlain),
    SIGN_TEXT(26, "VANTOR_OPT_PDF_NAME", pdfName, kPlain),
    SIGN_TEXT(27, "VANTOR_OPT_LOCATION", pdfLocation, kPlain),
    SIGN_TEXT(33, "VANTOR_OPT_PDF_IMAGEPATH", pdfImagePath, kPath),
    SIGN_TEXT(35, "VANTOR_OPT_PDF_GRAPHOMETRIC_DATA_VER", graphometricDataVersion, kPlain),
    SIGN_TEXT(40, " VANTOR_OPT_RS_OTP_PIN", rsOtpPin, kSecret),
    SIGN_TEXT(41, "VANTOR_OPT_RS_HSMTYPE", rsHsmType, kPlain),
    SIGN_TEXT(42, "VANTOR_OPT_RS_TYPE_OTP_AUTH", rsOtpAuthType, kPlain),
    SIGN_TEXT(43, "VANTOR_OPT_RS_USERNAME", rsUserName, kPlain),
    SIGN_TEXT(44, "VANTOR_OPT_RS_PASSWORD", rsPassword, kSecret),
    SIGN_TEXT(45, "VANTOR_OPT_RS_CERTID", rsCertId, kPlain),
    SIGN_TEXT(46, "VANTOR_OPT_RS_SERVICE_URL", rsServiceUrl, kUrl),
    SIGN_TEXT(47, " VANTOR_OPT_RS_USER_CODE", rsUserCode, kPlain),
    SIGN_TEXT_TAG(50, "ORBEL_OPT_PDF_DESCRIPTION", pdfDescription, kPlain, "orbel_sign_setopt"),
    SIGN_TEXT(51, "VANTOR_OPT_PDF_NAME_LABEL", pdfNameLabel, kPlain),
    SIGN_TEXT(52, "VANTOR_OPT_PDF_REASON_LABEL", pdfReasonLabel, kPlain),
    SIGN_TEXT(53, "VANTOR_OPT_PDF_LOCATION_LABEL", pdfLocationLabel, kPlain),
    SIGN_TEXT_TAG(70, "ORBEL_OPT_P12_FILEPATH", p12File, kPath, "orbel_sign_setopt"),
    SIGN_TEXT_TAG(71, "ORBEL_OPT_P12_PASSWORD", p12Password, kSecret, "orbel_sign_setopt"),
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

uint32_t setSignText(SignContext* ctx, const SignTextOption& o, const char* value) {
    char* field = reinterpret_cast<char*>(ctx) + o.offset;
    void* c = static_cast<void*>(ctx);
    if (o.kind == kPath || o.kind == kUrl) {
        uint32_t rc = setPathText(field, o.capacity, value, o.tag, o.logName);
        if (rc != 0) return rc;
    } else {
        // A shorter secret would leave the tail of the one it replaces
        // behind its NUL; the whole field is wiped first.
        if (o.kind == kSecret) explicit_bzero(field, o.capacity);
        setText(field, o.capacity, value);
    }
    switch (o.kind) {
    case kSecret:
        g_logger.info(0, o.tag, "Context: %p, Option: %s, Value: %s", c, o.logName, kMasked);
        break;
    case kUrl:
        g_logger.info(0, o.tag, "Context: %p, Option: %s, Value: %s", c, o.logName, loggableUrl(field).c_str());
        break;
    case kPlain:
    case kPath:
        g_logger.info(0, o.tag, "Context: %p, Option: %s, Value: %s", c, o.logName, field);
        break;
    }
    return 0;
}

}  // namespace

uint32_t global_set(int32_t option, intptr_t value) {
    switch (option) {
    case VANTOR_OPT_LOGLEVEL:
        g_logger.setLevel(intOf(value));
        return 0;
    case VANTOR_OPT_LOGFILE:
    {
        // Refused like the other paths; the line saying why still reaches
        // the log file set before, and logging then stops.
        char fileName[260];  // the size of the logger's own field
        uint32_t rc = setPathText(fileName, textOf(value), "vantor_set", "VANTOR_OPT_LOGFILE");
        g_logger.setLogFile(fileName);
        return rc;
    }
    case VANTOR_OPT_CACERT_DIR:
    {
        g_logger.debug(0, "vantor_set", "set VANTOR_OPT_CACERT_DIR: %s", textOf(value));
        uint32_t rc = setPathText(g_settings.caCertDir, textOf(value), "vantor_set", "VANTOR_OPT_CACERT_DIR");
        g_settings.caCertDirSet = rc == 0;
        return rc;
    }
    case VANTOR_OPT_CONFIG_FILE:
        return applyConfigFile(textOf(value), kGlobalIntOptions,
                               [](int32_t o, intptr_t v) { return global_set(o, v); });
    case VANTOR_OPT_PROXY:
    {
        uint32_t rc = setPathText(g_settings.proxyHost, textOf(value), "vantor_set", "VANTOR_OPT_PROXY");
        if (rc != 0) return rc;
        if (g_settings.proxyPort == -1) g_settings.proxyPort = 0;
        g_logger.debug(0, "vantor_set", "Proxy: %s", loggableUrl(g_settings.proxyHost).c_str());
        return 0;
    }
    case VANTOR_OPT_PROXY_PORT:
        g_settings.proxyPort = intOf(value);
        g_logger.debug(0, "vantor_set", "ProxyPort: %d", g_settings.proxyPort);
        return 0;
    case VANTOR_OPT_PROXY_USERPASS:
        // The old password is wiped where it lies before the new one is
        // stored (the string may keep its buffer).
        if (!g_settings.proxyUserPass.empty())
            explicit_bzero(&g_settings.proxyUserPass[0], g_settings.proxyUserPass.size());
        g_settings.proxyUserPass = textOf(value);
        g_logger.debug(0, "vantor_set", "ProxyUsrPass: %s", kMasked);
        return 0;
    case VANTOR_OPT_OID_MAP_FILE:
        g_logger.debug(0, "vantor_set", "VANTOR_OPT_OID_MAP_FILE: %s", textOf(value));
        return loadOidMapFile(textOf(value));
    case VANTOR_OPT_TIMEOUT:
        g_settings.requestTimeoutMs = intOf(value);
        return 0;
    case VANTOR_OPT_PROPERTIES_FILE:
        return g_properties.load(textOf(value));
    case VANTOR_OPT_TSL_URL:
    {
        const char* url = textOf(value);
        g_logger.debug(0, "vantor_set", "set VANTOR_OPT_TSL_URL: %s", loggableUrl(url, std::strlen(url)).c_str());
        return load_tsl(url, g_settings.caCertDir);
    }
    default:
        return 0;
    }
}

namespace {

// A setter's entry and exit lines, both with the option, the exit line with
// the code whatever it is: an option read from a configuration file is
// traced as its own call within the file's.
template <typename Ctx, typename Apply>
uint32_t tracedSet(const char* name, Ctx* ctx, int32_t option, Apply apply) {
    const std::string entry = std::string("--> ") + name, exit = std::string("<-- ") + name;
    void* c = static_cast<void*>(ctx);
    g_logger.info(0, entry.c_str(), "Context: %p, Option: %d", c, option);
    uint32_t rc = apply();
    g_logger.info(0, exit.c_str(), "Context: %p, Option: %d, Returns %x", c, option, rc);
    return rc;
}

uint32_t applySignOption(SignContext* ctx, int32_t option, intptr_t value) {
    void* c = static_cast<void*>(ctx);
    bool handled = false;
    for (const SignTextOption& o : kSignText) {
        if (o.number != option) continue;
        uint32_t rc = setSignText(ctx, o, textOf(value));
        if (rc != 0) return rc;
        handled = true;
        break;
    }
    if (!handled) {
        for (const SignIntOption& o : kSignInt) {
            if (o.number != option) continue;
            int32_t* field = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(ctx) + o.offset);
            *field = intOf(value);
            g_logger.info(0, "vantor_sign_set", "Context: %p, Option: %s, Value: %d", c, o.logName, *field);
            handled = true;
            break;
        }
    }
    if (!handled) {
        switch (option) {
        case VANTOR_OPT_CADES:
            ctx->cades = intOf(value) != 0;
            g_logger.info(0, "vantor_sign_set", "Context: %p, Option: %s, Value: %d", c, "VANTOR_OPT_CADES",
                          intOf(value));
            break;
        case VANTOR_OPT_PDF_GRAPHOMETRIC_DATA:
        {
            char* copy = strdup(textOf(value));
            if (!copy) throw ZEL_ERROR_OUT_OF_MEMORY;
            std::free(ctx->graphometricData);
            ctx->graphometricData = copy;
            // Biometric data: its length only goes to the log.
            g_logger.info(0, "vantor_sign_set", "Context: %p, Option: %s, Value: %zu bytes", c,
                          "VANTOR_OPT_PDF_GRAPHOMETRIC_DATA", std::strlen(ctx->graphometricData));
        }
            break;
        case VANTOR_OPT_CONFIG_FILE:
            return applyConfigFile(textOf(value), kSignIntOptions,
                                   [ctx](int32_t o, intptr_t v) { return sign_set(ctx, o, v); });
        default:
            break;
        }
    }
    return 0;
}

uint32_t applyVerifyOption(VerifyContext* ctx, int32_t option, intptr_t value) {
    switch (option) {
    case VANTOR_OPT_INPUTFILE:
        return setPathText(ctx->inputFile, textOf(value), "vantor_verify_set", "VANTOR_OPT_INPUTFILE");
    case VANTOR_OPT_OUTPUTFILE:
        return setPathText(ctx->reportFile, textOf(value), "vantor_verify_set", "VANTOR_OPT_OUTPUTFILE");
    case VANTOR_OPT_INPUTFILE_TYPE:
        ctx->inputFileType = intOf(value);
        break;
    case VANTOR_OPT_REVOCATION:
        ctx->revocation = intOf(value);
        g_logger.debug(0, "vantor_verify_set", "Revocation: %d", ctx->revocation);
        break;
    case VANTOR_OPT_PLAINTEXT:
        return setPathText(ctx->plainTextFile, textOf(value), "vantor_verify_set", "VANTOR_OPT_PLAINTEXT");
    case VANTOR_OPT_CONFIG_FILE:
        return applyConfigFile(textOf(value), kVerifyIntOptions,
                               [ctx](int32_t o, intptr_t v) { return verify_set(ctx, o, v); });
    default:
        break;
    }
    return 0;
}

uint32_t applyReadOption(ReadContext* ctx, int32_t option, intptr_t value) {
    switch (option) {
    case VANTOR_OPT_INPUTFILE:
        return setPathText(ctx->inputFile, textOf(value), "vantor_read_set", "VANTOR_OPT_INPUTFILE");
    case VANTOR_OPT_OUTPUTFILE:
        return setPathText(ctx->outputFile, textOf(value), "vantor_read_set", "VANTOR_OPT_OUTPUTFILE");
    case VANTOR_OPT_INPUTFILE_TYPE:
        ctx->inputFileType = intOf(value);
        break;
    case VANTOR_OPT_CONFIG_FILE:
        return applyConfigFile(textOf(value), kReadIntOptions,
                               [ctx](int32_t o, intptr_t v) { return read_set(ctx, o, v); });
    default:
        break;
    }
    return 0;
}

}  // namespace

uint32_t sign_set(SignContext* ctx, int32_t option, intptr_t value) {
    return tracedSet("vantor_sign_set", ctx, option, [&] { return applySignOption(ctx, option, value); });
}

uint32_t verify_set(VerifyContext* ctx, int32_t option, intptr_t value) {
    return tracedSet("vantor_verify_set", ctx, option, [&] { return applyVerifyOption(ctx, option, value); });
}

uint32_t read_set(ReadContext* ctx, int32_t option, intptr_t value) {
    return tracedSet("vantor_read_set", ctx, option, [&] { return applyReadOption(ctx, option, value); });
}
