/* A host program that loads libvantor.so as an application would (dlopen),
 * verifies or signs the file named on the command line and prints the
 * outcome.
 *
 * Environment: VANTOR_DEMO_CACERT_DIR names the trusted CA directory;
 * VANTOR_DEMO_DETACHED=1 makes `sign` write a detached envelope;
 * VANTOR_DEMO_PDF_IMAGE=<.jpg or .png> makes the signature of a .pdf
 * visible, with that image and a few lines of text;
 * VANTOR_DEMO_FILETYPE=N sets the input file type of `sign` (7 signs an XML
 * document, XAdES-BES; 8 takes the type from the input's extension);
 * VANTOR_DEMO_PEAKS=<file> appends the peak memory of this process and of
 * its largest child (the PDF helper) to the file, in kB.
 *
 * Exit status: 0 when the call worked and, for `verify`, every signer,
 * countersigner and time stamp is valid and a signature covers the whole
 * document; 1 when the call failed or any of
 * them is not valid; 2 for a usage or loading error. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "vantor.h"

typedef uint32_t (*set_string_fn)(int32_t, const char*);
typedef uint32_t (*set_int_fn)(int32_t, int32_t);
typedef VerifyContext* (*verify_init_fn)(void);
typedef uint32_t (*verify_set_string_fn)(VerifyContext*, int32_t, const char*);
typedef uint32_t (*verify_verify_fn)(VerifyContext*, VerifyResult*);
typedef uint32_t (*verify_cleanup_result_fn)(VerifyResult*);
typedef uint32_t (*verify_cleanup_fn)(VerifyContext*);
typedef SignContext* (*sign_init_fn)(void);
typedef uint32_t (*sign_set_string_fn)(SignContext*, int32_t, const char*);
typedef uint32_t (*sign_set_int_fn)(SignContext*, int32_t, int32_t);
typedef uint32_t (*sign_sign_fn)(SignContext*);
typedef uint32_t (*sign_cleanup_fn)(SignContext*);

/* The validity rule of vantor.h ("Deciding validity"): a result code of 0
 * only says that the file was processed; each status word says what held. */
static int status_valid(uint32_t status, int revocation) {
    const uint32_t required = VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CA_FOUND |
                              VANTOR_STATUS_CERT_SIGNATURE_OK;
    const uint32_t refused = VANTOR_STATUS_CERT_REVOKED | VANTOR_STATUS_CERT_SUSPENDED | VANTOR_STATUS_CA_REVOKED |
                             VANTOR_STATUS_CA_SUSPENDED;
    if (status == VANTOR_STATUS_NO_CONTENT) return 0;
    if ((status & required) != required) return 0;
    if (revocation && (!(status & VANTOR_STATUS_REVOCATION_CHECKED) || (status & refused))) return 0;
    return 1;
}

/* A valid signature that does not cover the whole document. */
static int partial(uint32_t status) {
    return status != VANTOR_STATUS_NO_CONTENT && (status & VANTOR_STATUS_PARTIAL_COVERAGE) != 0;
}

/* Prints one record and those hung from it; the number of invalid ones. */
static int report_record(const SignerRecord* r, int revocation, int fileType, const char* what, int depth) {
    int invalid = 0;
    int ok = status_valid(r->status, revocation);
    const char* verdict = !ok ? "NOT VALID"
                          : !partial(r->status) ? "valid"
                          : fileType == VANTOR_FILETYPE_PDF ? "valid, but the document was changed after this signature"
                                                            : "valid, but it covers only part of the document";
    printf("%*s%s: %s, status 0x%08X, %s\n", 2 * depth, "", what, r->subject, r->status, verdict);
    invalid += !ok;
    if (r->timeStamp)
        invalid += report_record((const SignerRecord*)r->timeStamp, revocation, fileType, "time stamp", depth + 1);
    for (int32_t i = 0; i < r->counterSignerCount; ++i)
        invalid += report_record(&r->counterSigners[i], revocation, fileType, "countersigner", depth + 1);
    return invalid;
}

static void* need(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing symbol %s\n", name);
        exit(2);
    }
    return p;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr,
                "usage: %s LIBRARY LOGFILE verify FILE [REPORT] [CONFIG]\n"
                "       %s LIBRARY LOGFILE sign MODULE PIN INPUT OUTPUT [TSAURL]\n"
                "       %s LIBRARY LOGFILE sign-p12 P12FILE PASSWORD INPUT OUTPUT [TSAURL]\n",
                argv[0], argv[0], argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    set_string_fn set_string = (set_string_fn)need(lib, "vantor_set_string");
    set_int_fn set_int = (set_int_fn)need(lib, "vantor_set_int");
    set_string(VANTOR_OPT_LOGFILE, argv[2]);
    set_int(VANTOR_OPT_LOGLEVEL, 4);
    /* The trusted CA directory, when the caller names one. */
    const char* caDir = getenv("VANTOR_DEMO_CACERT_DIR");
    if (caDir && *caDir) set_string(VANTOR_OPT_CACERT_DIR, caDir);

    int rc = 0;
    if (strcmp(argv[3], "verify") == 0 && argc >= 5) {
        verify_init_fn init = (verify_init_fn)need(lib, "vantor_verify_init");
        verify_set_string_fn vset = (verify_set_string_fn)need(lib, "vantor_verify_set_string");
        verify_verify_fn verify = (verify_verify_fn)need(lib, "vantor_verify_verify");
        verify_cleanup_result_fn cleanup_result = (verify_cleanup_result_fn)need(lib, "vantor_verify_cleanup_result");
        verify_cleanup_fn cleanup = (verify_cleanup_fn)need(lib, "vantor_verify_cleanup");

        VerifyContext* ctx = init();
        if (argc >= 7) vset(ctx, VANTOR_OPT_CONFIG_FILE, argv[6]);
        vset(ctx, VANTOR_OPT_INPUTFILE, argv[4]);
        if (argc >= 6) vset(ctx, VANTOR_OPT_OUTPUTFILE, argv[5]);
        VerifyResult result;
        memset(&result, 0, sizeof(result));
        uint32_t code = verify(ctx, &result);
        printf("verify %s: result code 0x%08X, file type %d\n", argv[4], code, result.fileType);
        int invalid = 0, records = 0;
        /* Whether a signature covers the whole document: for a PDF the last
         * one must; otherwise any one. */
        int covered = result.signerList == NULL || result.signerList->count == 0;
        if (result.signerList) {
            const int32_t n = result.signerList->count;
            for (int32_t i = 0; i < n; ++i, ++records) {
                const SignerRecord* r = &result.signerList->records[i];
                invalid += report_record(r, result.revocationCheck, result.fileType, "signer", 1);
                if (!partial(r->status) && (result.fileType != VANTOR_FILETYPE_PDF || i == n - 1)) covered = 1;
            }
        }
        if (result.timeStampInfo) {
            invalid += report_record((const SignerRecord*)result.timeStampInfo, result.revocationCheck,
                                     result.fileType, "time stamp", 1);
            ++records;
        }
        if (code == 0 && records == 0) printf("  nothing verified\n");
        if (code == 0 && !covered) printf("  no signature covers the whole document\n");
        rc = code == 0 && records > 0 && invalid == 0 && covered ? 0 : 1;
        cleanup_result(&result);
        cleanup(ctx);
    } else if ((strcmp(argv[3], "sign") == 0 || strcmp(argv[3], "sign-p12") == 0) && argc >= 8) {
        /* A CAdES envelope, the content attached (detached with
         * VANTOR_DEMO_DETACHED=1), signed with the key of the first token's
         * automatically chosen certificate, or (sign-p12) with the key of a
         * PKCS#12 file. */
        const int p12 = strcmp(argv[3], "sign-p12") == 0;
        sign_init_fn init = (sign_init_fn)need(lib, "vantor_sign_init");
        sign_set_string_fn sset = (sign_set_string_fn)need(lib, "vantor_sign_set_string");
        sign_set_int_fn sset_int = (sign_set_int_fn)need(lib, "vantor_sign_set_int");
        sign_sign_fn sign = (sign_sign_fn)need(lib, "vantor_sign_sign");
        sign_cleanup_fn cleanup = (sign_cleanup_fn)need(lib, "vantor_sign_cleanup");

        SignContext* ctx = init();
        sset(ctx, p12 ? ORBEL_OPT_P12_FILEPATH : VANTOR_OPT_PKCS11, argv[4]);
        sset(ctx, p12 ? ORBEL_OPT_P12_PASSWORD : VANTOR_OPT_PIN, argv[5]);
        sset(ctx, VANTOR_OPT_INPUTFILE, argv[6]);
        sset(ctx, VANTOR_OPT_OUTPUTFILE, argv[7]);
        if (argc >= 9) sset(ctx, VANTOR_OPT_TSA_URL, argv[8]);
        sset_int(ctx, VANTOR_OPT_CADES, 1);
        /* The file type from the name: a .pdf gets a PDF signature. */
        sset_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_AUTO);
        const char* image = getenv("VANTOR_DEMO_PDF_IMAGE");
        if (image && *image) {
            /* A visible signature at the bottom left of the first page. */
            sset(ctx, VANTOR_OPT_PDF_IMAGEPATH, image);
            sset(ctx, ORBEL_OPT_PDF_DESCRIPTION, "Signed with libvantor");
            sset(ctx, VANTOR_OPT_PDF_NAME, "Demo Signer");
            sset(ctx, VANTOR_OPT_PDF_REASON, "Approval");
            sset(ctx, VANTOR_OPT_LOCATION, "Loopback");
            sset_int(ctx, VANTOR_OPT_PDF_LEFT, 50);
            sset_int(ctx, VANTOR_OPT_PDF_BOTTOM, 50);
            sset_int(ctx, VANTOR_OPT_PDF_WIDTH, 220);
            sset_int(ctx, VANTOR_OPT_PDF_HEIGHT, 70);
        }
        const char* fileType = getenv("VANTOR_DEMO_FILETYPE");
        if (fileType && *fileType) sset_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, atoi(fileType));
        const char* detached = getenv("VANTOR_DEMO_DETACHED");
        if (detached && strcmp(detached, "1") == 0) sset_int(ctx, VANTOR_OPT_DETACHED, 1);
        uint32_t code = sign(ctx);
        printf("sign %s: result code 0x%08X\n", argv[6], code);
        cleanup(ctx);
        rc = code == 0 ? 0 : 1;
    } else {
        fprintf(stderr, "unknown command %s\n", argv[3]);
        rc = 2;
    }
    dlclose(lib);
    /* For the benchmarks: the peak resident memory of this process and of
     * the largest child it waited for (the PDF helper), appended in kB. */
    const char* peaks = getenv("VANTOR_DEMO_PEAKS");
    if (peaks && *peaks) {
        struct rusage self, children;
        FILE* f = fopen(peaks, "a");
        if (f && getrusage(RUSAGE_SELF, &self) == 0 && getrusage(RUSAGE_CHILDREN, &children) == 0)
            fprintf(f, "%ld %ld\n", self.ru_maxrss, children.ru_maxrss);
        if (f) fclose(f);
    }
    return rc;
}
