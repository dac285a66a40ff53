/*
 * Turns result codes into reasons a host can read. ensureFailureReason writes a reason built from
 * the code's meaning when a failure comes back with none recorded. The file helpers report an
 * unreadable or unwritable file as VANTOR_ERROR_FILE_NOT_FOUND, giving the file's role, its name
 * and the reason the file layer gives.
 */
#include "service/barrier.h"

#include <cstring>

#include "foundation/ZelFile.h"

namespace {

// The library's own result codes in words (vantor.h).
const char* codeInWords(uint32_t code) {
    switch (code) {
    case VANTOR_ERROR_GENERIC: return "an unexpected failure";
    case VANTOR_ERROR_FILE_NOT_FOUND: return "a file cannot be opened";
    case VANTOR_ERROR_DETACHED_PKCS7: return "a detached envelope without its content file";
    case VANTOR_ERROR_CERT_REVOKED: return "the signer certificate is revoked or suspended";
    case VANTOR_ERROR_INVALID_FILE: return "no input file, an unsupported file type or an input that does not parse";
    case VANTOR_ERROR_NO_PRIVATE_KEY: return "the token holds no private key for the certificate";
    case VANTOR_ERROR_INVALID_SIGOPT: return "no usable signer configuration";
    case VANTOR_ERROR_CERT_SIGNATURE: return "the signer certificate's signature does not verify with its issuer";
    case VANTOR_ERROR_CERT_EXPIRED: return "the signer certificate is not valid now";
    case VANTOR_ERROR_ISSUER_NOT_FOUND: return "the signer certificate's issuer is not in the CA store";
    case VANTOR_ERROR_CERT_NOT_FOUND: return "no signer certificate found";
    case VANTOR_ERROR_TSL_DOWNLOAD: return "the trust list cannot be downloaded";
    case VANTOR_ERROR_TSL_PARSE: return "the trust list does not parse";
    case VANTOR_ERROR_TSL_NO_CERTIFICATES: return "the trust list holds no certificate";
    case VANTOR_ERROR_CACERT_DIR_NOT_SET: return "the CA directory is not set";
    case VANTOR_ERROR_TSA: return "no usable time stamp from the time-stamping authority";
    case VANTOR_ERROR_SIGNATURE_CHECK: return "the signature value does not verify with the signer certificate";
    case VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE: return "the signature field lies outside its page";
    case VANTOR_ERROR_PDF_WRITE_CHECK: return "the signed PDF did not read back as written";
    case VANTOR_ERROR_PDF_TOO_DEEP: return "the PDF nests deeper than allowed";
    default: break;
    }
    // Only the top 12 bits are compared, so any low 20 bits belong to this family. For example,
    // 0x12345678 & 0xFFF00000 gives 0x12300000.
    if ((code & 0xFFF00000u) == VANTOR_ERROR_RS_STATUS) return "the remote signing service refused the request";
    return "a code handed through from the component that failed (PKCS#11 module, libcurl, the system or the PDF "
           "layer)";
}

}  // namespace

void ensureFailureReason(uint32_t code, const char* tag) {
    // A reason already recorded by deeper code is kept, so this only fills a gap and must run
    // after the work that failed. Code 0x1A would read "failed with 1A: " followed by the code's
    // words.
    if (code == 0 || !failureReason().empty()) return;
    failWith(code, tag, "failed with %X: %s", code, codeInWords(code));
}

// The role goes directly before the name with no separator. A role of "signature " and the file
// "a.p7m" give "signature a.p7m: cannot be read (…)".
uint32_t unreadableFile(const char* tag, const char* role, const char* file, const ZelFileResult& why) {
    return failWith(VANTOR_ERROR_FILE_NOT_FOUND, tag, "%s%s: cannot be read (%s)", role, file, why.why().c_str());
}

uint32_t unwritableFile(const char* tag, const char* role, const char* file, const ZelFileResult& why) {
    return failWith(VANTOR_ERROR_FILE_NOT_FOUND, tag, "%s%s: cannot be written (%s)", role, file,
                    why.why().c_str());
}

// Returns 0 when the read succeeded, otherwise the code from unreadableFile.
uint32_t readNamedFile(const char* tag, const char* role, const char* file, ZelByteArray& out) {
    const ZelFileResult read = readWholeFile(file, out);
    return read ? 0 : unreadableFile(tag, role, file, read);
}
