/*
 * vantor: digital signatures (CMS/CAdES, PDF, XML/XAdES, RFC 3161 time
 * stamps): signing, verification, content extraction and XML reports.
 *
 * The exported interface is a plain C interface: opaque contexts, option
 * numbers with one pointer-sized value, and 32-bit result codes.
 *
 * Result codes. Every working function returns a 32-bit code. 0 means
 * "processed": the call did its work. For vantor_verify_verify it does NOT
 * mean that a signature is valid; validity is in the status word of each
 * record (below). A non-zero code is one of VANTOR_ERROR_* or a code passed
 * through unchanged from a lower layer: a PKCS#11 CK_RV, a libcurl CURLcode,
 * an errno value, or the properties-file codes 2 (file cannot be opened)
 * and -5 (out of memory).
 *
 * Deciding validity. A signer, countersigner or time stamp of a
 * VerifyResult is valid when its status word
 *   - is not the whole-word value VANTOR_STATUS_NO_CONTENT (nothing was
 *     verified), and
 *   - has every one of VANTOR_STATUS_SIGNATURE_VALID (signature value and
 *     digests verified), VANTOR_STATUS_CERT_VALID (signer certificate valid
 *     now), VANTOR_STATUS_CA_FOUND (issuer in the CA directory) and
 *     VANTOR_STATUS_CERT_SIGNATURE_OK (certificate signed by that issuer),
 *   - and, when revocation checking was asked for (VerifyResult.
 *     revocationCheck), has VANTOR_STATUS_REVOCATION_CHECKED and none of
 *     VANTOR_STATUS_CERT_REVOKED, VANTOR_STATUS_CERT_SUSPENDED,
 *     VANTOR_STATUS_CA_REVOKED, VANTOR_STATUS_CA_SUSPENDED.
 * A host that wants qualified signatures also requires
 * VANTOR_STATUS_NON_REPUDIATION (and, if it refuses SHA-1,
 * VANTOR_STATUS_SHA256); the XML report's "KO" applies those as well.
 * A signature that is valid by these bits may still not cover the whole
 * document: VANTOR_STATUS_PARTIAL_COVERAGE says so without changing any
 * other bit (a PDF changed after that signature was made, an XML signature
 * over one element only).
 * A document is valid when vantor_verify_verify returned 0, its signer list
 * holds at least one record and every record (countersigners and signature
 * time stamps included) and the result's own timeStampInfo are valid.
 * A host that presents the document as signed and unchanged also requires
 * at least one valid signature without VANTOR_STATUS_PARTIAL_COVERAGE; for
 * a PDF, the last signature (the last record) must be that one.
 * examples/vantor_demo.c shows the rule in code.
 *
 * Ownership. The library allocates each context in its init function and
 * releases it in the family's cleanup function; use a context from one
 * thread at a time, and serialise calls that change process-wide settings.
 * A VerifyResult is the caller's storage; vantor_verify_verify fills it and
 * hangs records from it, which vantor_verify_cleanup_result releases (call
 * it once per verification, also after a failed one; a second call is
 * harmless). A CertList is the caller's storage; vantor_sign_getcertificates
 * fills it and vantor_sign_freecertificates releases what it hung there.
 * Text values passed to setters are copied; the caller keeps its own.
 * Secrets (PINs, passwords) are wiped from a context when replaced and when
 * the context is released, and are never written to the log.
 */
#ifndef VANTOR_H
#define VANTOR_H

#include <stdint.h>

#if defined(VANTOR_BUILDING)
#define VANTOR_API __attribute__((visibility("default")))
#else
#define VANTOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- File types (option 9 and VerifyResult.fileType) ---- */
#define VANTOR_FILETYPE_UNKNOWN 0
#define VANTOR_FILETYPE_P7M 1
#define VANTOR_FILETYPE_PDF 2
#define VANTOR_FILETYPE_M7M 3
#define VANTOR_FILETYPE_TSR 4
#define VANTOR_FILETYPE_TST 5
#define VANTOR_FILETYPE_TSD 6
#define VANTOR_FILETYPE_XML 7
#define VANTOR_FILETYPE_AUTO 8

/* ---- Result codes ---- */
#define VANTOR_OK 0x00000000u
#define VANTOR_ERROR_GENERIC 0x84000001u
#define VANTOR_ERROR_FILE_NOT_FOUND 0x84000002u
#define VANTOR_ERROR_DETACHED_PKCS7 0x84000003u
#define VANTOR_ERROR_CERT_REVOKED 0x84000004u
#define VANTOR_ERROR_INVALID_FILE 0x84000005u
#define VANTOR_ERROR_NO_PRIVATE_KEY 0x84000007u
#define VANTOR_ERROR_INVALID_SIGOPT 0x84000008u
#define VANTOR_ERROR_CERT_SIGNATURE 0x84000009u
#define VANTOR_ERROR_CERT_EXPIRED 0x8400000Au
#define VANTOR_ERROR_ISSUER_NOT_FOUND 0x8400000Bu
#define VANTOR_ERROR_CERT_NOT_FOUND 0x8400000Cu
#define VANTOR_ERROR_TSL_DOWNLOAD 0x84000014u
#define VANTOR_ERROR_TSL_PARSE 0x84000015u
#define VANTOR_ERROR_TSL_NO_CERTIFICATES 0x84000016u
#define VANTOR_ERROR_CACERT_DIR_NOT_SET 0x84000017u
#define VANTOR_ERROR_TSA 0x8400001Eu
/* A PDF whose arrays and dictionaries nest deeper than 256 levels (the
 * document is refused before it is parsed, for verification, reading and
 * signing alike). */
#define VANTOR_ERROR_PDF_TOO_DEEP 0x84000023u
#define VANTOR_ERROR_RS_STATUS 0x84100000u /* plus the service's status */

/* ---- Option numbers ----
 * The value of an option is text (a pointer to NUL-terminated text, copied
 * by the setter) or an integer (carried in the value itself), as listed.
 * Text options naming a path or an address (1, 7, 8, 10, 15, 16, 17, 20, 33,
 * 46, 70) hold at most 259 characters: a longer value is refused with
 * VANTOR_ERROR_GENERIC and the setting left empty, never cut. Other texts
 * are cut at their field's size (259 characters; 39 or 99 for the remote
 * signing credentials 40, 41, 42, 44, 47 and 43, 45).
 *
 * vantor_set (process-wide):
 *   14 LOGLEVEL     integer: 1 error, 2 warning, 3 info, 4 debug (default 1)
 *   15 LOGFILE      text: log file path; "" stops logging
 *   17 CACERT_DIR   text: directory of trusted CA certificates
 *   19 CONFIG_FILE  text: key=value file applied through the same setter
 *   20 PROXY        text: HTTP proxy host
 *   21 PROXY_PORT   integer: proxy port; -1 no proxy
 *   22 PROXY_USERPASS text: "user:password" for the proxy
 *   23 OID_MAP_FILE text: properties file OID=display name
 *   24 TIMEOUT      integer: HTTP time-out in MILLISECONDS; -1 the default
 *   36 PROPERTIES_FILE text: a further properties file
 *   60 TSL_URL      text: trust list address; its CA certificates are
 *                   stored in the CA directory (set 17 first)
 * vantor_verify_set: 7 INPUTFILE (text), 8 OUTPUTFILE (text: XML report
 *   file; when set, the report is written for every outcome), 9
 *   INPUTFILE_TYPE (integer: VANTOR_FILETYPE_*, default AUTO: by
 *   extension), 13 REVOCATION (integer: non-zero checks OCSP/CRL), 16
 *   PLAINTEXT (text: content file of a detached envelope), 19 CONFIG_FILE.
 * vantor_read_set: 7 INPUTFILE, 8 OUTPUTFILE (text: where the extracted
 *   content goes; default the input name less its extension), 9
 *   INPUTFILE_TYPE, 19 CONFIG_FILE.
 * vantor_sign_set: 1 PKCS11 (text: module path), 2 SLOT (integer: slot
 *   index, -1 the first with a token), 3 PIN (text), 4 ALIAS (text), 5 CADES
 *   (integer flag), 6 DETACHED (integer flag), 7 INPUTFILE, 8 OUTPUTFILE,
 *   9 INPUTFILE_TYPE, 10 TSA_URL, 11 TSA_USERNAME, 12 TSA_PASSWORD (text),
 *   61 VERIFY_USER_CERTIFICATE (integer flag: check the signer certificate
 *   before signing), the PDF appearance options 18, 25 to 35, 50 to 53
 *   (page and rectangle 28 to 32 are integers, in PDF points), the remote
 *   signing options 40 to 48 (48 an integer) and the PKCS#12 file and
 *   password 70, 71 (text).
 *   Signer choice: a PKCS#12 file (70), else a PKCS#11 module (1), else a
 *   remote signing service when its URL 46, OTP 40, user name 43 and
 *   password 44 are all set (48 = 2: the second service's protocol, with
 *   the user code 47; any other value: the first's, with the HSM type 41
 *   and OTP type 42); else VANTOR_ERROR_INVALID_SIGOPT. With a remote
 *   service vantor_sign_sign may also return a libcurl code, 0xFFFFFFFF
 *   (the reply is not XML) to 0xFFFFFFFC (the reply lacks a usable
 *   certificate or signature), or VANTOR_ERROR_RS_STATUS plus the status of
 *   a refused signing. Credentials sent over http:// to a host other than
 *   the loopback get a warning line in the log.
 * Unknown option numbers are accepted, do nothing and return 0.
 */
#define VANTOR_OPT_PKCS11 1
#define VANTOR_OPT_SLOT 2
#define VANTOR_OPT_PIN 3
#define VANTOR_OPT_ALIAS 4
#define VANTOR_OPT_CADES 5
#define VANTOR_OPT_DETACHED 6
#define VANTOR_OPT_INPUTFILE 7
#define VANTOR_OPT_OUTPUTFILE 8
#define VANTOR_OPT_INPUTFILE_TYPE 9
#define VANTOR_OPT_TSA_URL 10
#define VANTOR_OPT_TSA_USERNAME 11
#define VANTOR_OPT_TSA_PASSWORD 12
#define VANTOR_OPT_REVOCATION 13
#define VANTOR_OPT_LOGLEVEL 14
#define VANTOR_OPT_LOGFILE 15
#define VANTOR_OPT_PLAINTEXT 16
#define VANTOR_OPT_CACERT_DIR 17
#define VANTOR_OPT_PDF_SUBFILTER 18
#define VANTOR_OPT_CONFIG_FILE 19
#define VANTOR_OPT_PROXY 20
#define VANTOR_OPT_PROXY_PORT 21
#define VANTOR_OPT_PROXY_USERPASS 22
#define VANTOR_OPT_OID_MAP_FILE 23
#define VANTOR_OPT_TIMEOUT 24
#define VANTOR_OPT_PDF_REASON 25
#define VANTOR_OPT_PDF_NAME 26
#define VANTOR_OPT_LOCATION 27
#define VANTOR_OPT_PDF_PAGE 28
#define VANTOR_OPT_PDF_LEFT 29
#define VANTOR_OPT_PDF_BOTTOM 30
#define VANTOR_OPT_PDF_WIDTH 31
#define VANTOR_OPT_PDF_HEIGHT 32
#define VANTOR_OPT_PDF_IMAGEPATH 33
#define VANTOR_OPT_PDF_GRAPHOMETRIC_DATA 34
#define VANTOR_OPT_PDF_GRAPHOMETRIC_DATA_VER 35
#define VANTOR_OPT_PROPERTIES_FILE 36
#define VANTOR_OPT_RS_OTP_PIN 40
#define VANTOR_OPT_RS_HSMTYPE 41
#define VANTOR_OPT_RS_TYPE_OTP_AUTH 42
#define VANTOR_OPT_RS_USERNAME 43
#define VANTOR_OPT_RS_PASSWORD 44
#define VANTOR_OPT_RS_CERTID 45
#define VANTOR_OPT_RS_SERVICE_URL 46
#define VANTOR_OPT_RS_USER_CODE 47
#define VANTOR_OPT_RS_SERVICE_TYPE 48
#define ORBEL_OPT_PDF_DESCRIPTION 50
#define VANTOR_OPT_PDF_NAME_LABEL 51
#define VANTOR_OPT_PDF_REASON_LABEL 52
#define VANTOR_OPT_PDF_LOCATION_LABEL 53
#define VANTOR_OPT_TSL_URL 60
#define VANTOR_OPT_VERIFY_USER_CERTIFICATE 61
#define ORBEL_OPT_P12_FILEPATH 70
#define ORBEL_OPT_P12_PASSWORD 71

/* ---- Verification status word ----
 * One bit per check passed (see "Deciding validity" above). */
#define VANTOR_STATUS_CERT_VALID 0x00000001u
#define VANTOR_STATUS_CERT_REVOKED 0x00000002u
#define VANTOR_STATUS_CERT_SUSPENDED 0x00000004u
#define VANTOR_STATUS_CERT_GOOD 0x00000008u
#define VANTOR_STATUS_CERT_SHA256 0x00000010u
#define VANTOR_STATUS_CERT_QUALIFIED 0x00000020u
#define VANTOR_STATUS_CERT_SIGNATURE_OK 0x00000040u
#define VANTOR_STATUS_REVOCATION_CHECKED 0x00000080u
#define VANTOR_STATUS_ATTR_CONTENT_TYPE 0x00000200u
#define VANTOR_STATUS_ATTR_MESSAGE_DIGEST 0x00000400u
#define VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE 0x00000800u
#define VANTOR_STATUS_SIGNATURE_VALID 0x00001000u
#define VANTOR_STATUS_SHA256 0x00002000u
#define VANTOR_STATUS_CA_VALID 0x00004000u
#define VANTOR_STATUS_CA_REVOKED 0x00008000u
#define VANTOR_STATUS_CA_SUSPENDED 0x00010000u
#define VANTOR_STATUS_CA_GOOD 0x00020000u
#define VANTOR_STATUS_CA_REVOCATION_CHECKED 0x00080000u
#define VANTOR_STATUS_CA_FOUND 0x00100000u
#define VANTOR_STATUS_NON_REPUDIATION 0x00200000u
/* Not a check passed but a fact about the signed document: the signature
 * does not cover the whole file. For a PDF, bytes follow the signature's
 * second byte range (the document was changed or extended after this
 * signature, a later signature included); for an XML signature, none of its
 * references covers the whole document (it signs an element by Id). */
#define VANTOR_STATUS_PARTIAL_COVERAGE 0x00400000u
/* Set, with VANTOR_STATUS_SIGNATURE_VALID clear, when a signingCertificate
 * or signingCertificateV2 attribute (CAdES) or a SigningCertificate
 * property (XAdES) names another certificate than the one the signature
 * was verified with. */
#define VANTOR_STATUS_SIGNING_CERT_MISMATCH 0x00800000u
#define VANTOR_STATUS_NO_CONTENT 0xFFFFFFFEu /* a whole-word value, not a bit */

/* ---- Certificate status (RevocationInfo) ---- */
#define CERT_STATUS_GOOD 0u
#define CERT_STATUS_REVOKED 1u
#define CERT_STATUS_SUSPENDED 2u
#define CERT_STATUS_UNKNOWN 3u
#define CERT_STATUS_UNAVAILABLE 4u
#define REVOCATION_SOURCE_OCSP 1u
#define REVOCATION_SOURCE_CRL 2u

/* ---- Records handed to the caller (fixed layout) ---- */
typedef struct RevocationInfo {
    uint32_t source;
    char reserved[40];
    char thisUpdate[40];
    uint32_t status;
    char revocationTime[40];
} RevocationInfo;

typedef struct TS_INFO TS_INFO;
typedef struct SignerRecord SignerRecord;

/* The leading fields shared by SignerRecord and TS_INFO, in order. */
#define VANTOR_SIGNER_RECORD_FIELDS      \
    char subject[512];                   \
    char serial[512];                    \
    char issuer[512];                    \
    char** extensions;                   \
    int32_t extensionCount;              \
    char certNotAfter[256];              \
    char certNotBefore[256];             \
    uint32_t status;                     \
    char digestAlgorithm[256];           \
    char signingTime[256];               \
    char signingCertificateV2[256];      \
    int32_t sha1AfterJune2011;           \
    uint8_t* certificate;                \
    int32_t certificateLength;           \
    TS_INFO* timeStamp;                  \
    RevocationInfo* revocationInfo;      \
    SignerRecord* counterSigners;        \
    int32_t counterSignerCount;

struct SignerRecord {
    VANTOR_SIGNER_RECORD_FIELDS
};

struct TS_INFO {
    VANTOR_SIGNER_RECORD_FIELDS
    char timeStampDate[256];
    char timeStampImprintAlgorithm[256];
    char timeStampImprint[256];
    char timeStampSerial[256];
};

typedef struct SignerList {
    SignerRecord* records;
    int32_t count;
} SignerList;

typedef struct VerifyResult {
    int32_t fileType;
    int32_t revocationCheck;
    SignerList* signerList;
    TS_INFO* timeStampInfo;
    uint32_t resultCode;
    char fileName[260];
    char contentName[260];
} VerifyResult;

typedef struct CertRecord {
    char label[512];
    char subject[512];
    char serial[512];
    char issuer[512];
    char certNotAfter[256];
    char certNotBefore[256];
    uint8_t* certificate;
    int32_t certificateLength;
} CertRecord;

typedef struct CertList {
    CertRecord* records;
    int32_t count;
} CertList;

/* ---- Opaque job contexts ---- */
typedef struct SignContext SignContext;
typedef struct VerifyContext VerifyContext;
typedef struct ReadContext ReadContext;

/* ---- Global family ----
 * vantor_set: 0, or for 19, 23, 36 the properties-file code and for 60 one
 * of VANTOR_ERROR_TSL_*, VANTOR_ERROR_CACERT_DIR_NOT_SET;
 * VANTOR_ERROR_GENERIC for a path or address that does not fit.
 * vantor_cleanup: releases the trusted CA certificates held in memory; the
 * next init loads the CA directory again. */
/* value carries a pointer to NUL-terminated text or an integer, as the
   option says; integer options are read as 32-bit signed values. */
VANTOR_API uint32_t vantor_set(int32_t option, intptr_t value);
VANTOR_API uint32_t vantor_set_int(int32_t option, int32_t value);
VANTOR_API uint32_t vantor_set_string(int32_t option, const char* value);
VANTOR_API void vantor_cleanup(void);

/* ---- Signing family ----
 * vantor_sign_init: a new context, NULL when it cannot be made.
 * vantor_sign_set: 0, VANTOR_ERROR_GENERIC (no context, or a path or
 *   address that does not fit), or the configuration file's code (19).
 * vantor_sign_getcertificates: 0 with the token's certificates in *list
 *   (release with vantor_sign_freecertificates), or the PKCS#11 code.
 * vantor_sign_freecertificates: releases what the listing hung from *list;
 *   returns list.
 * vantor_sign_sign: 0 when the output file was written; otherwise nothing
 *   is written and the code says why (VANTOR_ERROR_*, a CK_RV, a CURLcode).
 * vantor_sign_cleanup: logs out of the token and releases the context. */
VANTOR_API SignContext* vantor_sign_init(void);
VANTOR_API uint32_t vantor_sign_set(SignContext* ctx, int32_t option, intptr_t value);
VANTOR_API uint32_t vantor_sign_set_int(SignContext* ctx, int32_t option, int32_t value);
VANTOR_API uint32_t vantor_sign_set_string(SignContext* ctx, int32_t option, const char* value);
VANTOR_API uint32_t vantor_sign_getcertificates(SignContext* ctx, CertList* list);
VANTOR_API CertList* vantor_sign_freecertificates(CertList* list);
VANTOR_API uint32_t vantor_sign_sign(SignContext* ctx);
VANTOR_API uint32_t vantor_sign_cleanup(SignContext* ctx);

/* ---- Verification family ----
 * vantor_verify_init: a new context, NULL when it cannot be made.
 * vantor_verify_set: 0, VANTOR_ERROR_GENERIC (no context, or a path that
 *   does not fit), or the configuration file's code (19).
 * vantor_verify_verify: 0 when the file was verified: the records hold the
 *   outcome of every check, and validity is decided from their status words
 *   (above). Non-zero when it could not be verified: VANTOR_ERROR_INVALID_FILE
 *   (no input, unknown type, not a signed file, no signer at all),
 *   VANTOR_ERROR_FILE_NOT_FOUND (input, content or report file cannot be
 *   opened or written, or is not a regular file), VANTOR_ERROR_DETACHED_PKCS7
 *   (detached envelope without option 16), VANTOR_ERROR_GENERIC (an input
 *   that breaks a parser, no context or result). result->resultCode always
 *   equals the code returned (except for a NULL context or result). A report
 *   that cannot be written gives VANTOR_ERROR_FILE_NOT_FOUND with the records
 *   still filled.
 * vantor_verify_cleanup_result: releases everything the verification hung
 *   from *result and sets those pointers to NULL; returns 0.
 * vantor_verify_cleanup: releases the context; returns 0. */
VANTOR_API VerifyContext* vantor_verify_init(void);
VANTOR_API uint32_t vantor_verify_set(VerifyContext* ctx, int32_t option, intptr_t value);
VANTOR_API uint32_t vantor_verify_set_int(VerifyContext* ctx, int32_t option, int32_t value);
VANTOR_API uint32_t vantor_verify_set_string(VerifyContext* ctx, int32_t option, const char* value);
VANTOR_API uint32_t vantor_verify_verify(VerifyContext* ctx, VerifyResult* result);
VANTOR_API uint32_t vantor_verify_cleanup_result(VerifyResult* result);
VANTOR_API uint32_t vantor_verify_cleanup(VerifyContext* ctx);

/* ---- Reading family ----
 * vantor_read_read: 0 when the signed content was written to the output
 *   file; VANTOR_ERROR_INVALID_FILE, VANTOR_ERROR_FILE_NOT_FOUND or
 *   VANTOR_ERROR_GENERIC otherwise. vantor_read_cleanup releases the
 *   context. */
VANTOR_API ReadContext* vantor_read_init(void);
VANTOR_API uint32_t vantor_read_set(ReadContext* ctx, int32_t option, intptr_t value);
VANTOR_API uint32_t vantor_read_set_int(ReadContext* ctx, int32_t option, int32_t value);
VANTOR_API uint32_t vantor_read_set_string(ReadContext* ctx, int32_t option, const char* value);
VANTOR_API uint32_t vantor_read_read(ReadContext* ctx);
VANTOR_API uint32_t vantor_read_cleanup(ReadContext* ctx);

#ifdef __cplusplus
}
#endif

/* The records are part of the binary interface: pin them on LP64. */
#if defined(__LP64__) || defined(_LP64)
#ifdef __cplusplus
#include <cstddef>
#define VANTOR_STATIC_ASSERT static_assert
#else
#include <stddef.h>
#define VANTOR_STATIC_ASSERT _Static_assert
#endif
VANTOR_STATIC_ASSERT(sizeof(RevocationInfo) == 128, "RevocationInfo layout");
VANTOR_STATIC_ASSERT(offsetof(RevocationInfo, thisUpdate) == 44, "RevocationInfo layout");
VANTOR_STATIC_ASSERT(offsetof(RevocationInfo, status) == 84, "RevocationInfo layout");
VANTOR_STATIC_ASSERT(offsetof(RevocationInfo, revocationTime) == 88, "RevocationInfo layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, extensions) == 1536, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, extensionCount) == 1544, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, certNotAfter) == 1548, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, status) == 2060, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, digestAlgorithm) == 2064, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, sha1AfterJune2011) == 2832, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, certificate) == 2840, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, certificateLength) == 2848, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, timeStamp) == 2856, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, revocationInfo) == 2864, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, counterSigners) == 2872, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(SignerRecord, counterSignerCount) == 2880, "SignerRecord layout");
VANTOR_STATIC_ASSERT(sizeof(SignerRecord) == 2888, "SignerRecord layout");
VANTOR_STATIC_ASSERT(offsetof(TS_INFO, timeStampDate) == 2884, "TS_INFO layout");
VANTOR_STATIC_ASSERT(offsetof(TS_INFO, timeStampSerial) == 3652, "TS_INFO layout");
VANTOR_STATIC_ASSERT(sizeof(TS_INFO) == 3912, "TS_INFO layout");
VANTOR_STATIC_ASSERT(sizeof(SignerList) == 16, "SignerList layout");
VANTOR_STATIC_ASSERT(offsetof(VerifyResult, signerList) == 8, "VerifyResult layout");
VANTOR_STATIC_ASSERT(offsetof(VerifyResult, timeStampInfo) == 16, "VerifyResult layout");
VANTOR_STATIC_ASSERT(offsetof(VerifyResult, resultCode) == 24, "VerifyResult layout");
VANTOR_STATIC_ASSERT(offsetof(VerifyResult, fileName) == 28, "VerifyResult layout");
VANTOR_STATIC_ASSERT(offsetof(VerifyResult, contentName) == 288, "VerifyResult layout");
VANTOR_STATIC_ASSERT(sizeof(VerifyResult) == 552, "VerifyResult layout");
VANTOR_STATIC_ASSERT(offsetof(CertRecord, certNotAfter) == 2048, "CertRecord layout");
VANTOR_STATIC_ASSERT(offsetof(CertRecord, certificate) == 2560, "CertRecord layout");
VANTOR_STATIC_ASSERT(offsetof(CertRecord, certificateLength) == 2568, "CertRecord layout");
VANTOR_STATIC_ASSERT(sizeof(CertRecord) == 2576, "CertRecord layout");
VANTOR_STATIC_ASSERT(sizeof(CertList) == 16, "CertList layout");
#undef VANTOR_STATIC_ASSERT
#endif

#endif /* VANTOR_H */
