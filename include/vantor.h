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
 * through unchanged from a lower layer:
 *   - a PKCS#11 CK_RV (the standard values below 0x200, e.g. 0x000000A0
 *     CKR_PIN_INCORRECT, 0x00000003 CKR_SLOT_ID_INVALID; a module's own
 *     values from 0x80000000);
 *   - a libcurl CURLcode (1 to 99, e.g. 7 cannot connect, 28 time-out,
 *     60 the peer's TLS certificate is not trusted);
 *   - 0xFFFFFFFF to 0xFFFFFFF8 (-1 to -8) from the PDF layer, the .m7m
 *     reader, the PKCS#12 signer and the remote signing services (each
 *     function says which);
 *   - the properties-file codes 2 (file cannot be opened or is not a
 *     regular file) and 0xFFFFFFFB (-5, out of memory), rarely another
 *     errno value.
 * Each function below lists the codes it can return. Every failure writes
 * exactly one error line to the log (option 15) saying in words what was
 * wrong, with the code in the line's code field, e.g.
 *   [...], 1, 84000005, <-- verify_p7m, x.p7m: not a CMS SignedData (...)
 * and the XML report's errorMessage carries the same words after the code
 * ("error n: 0x84000005: x.p7m: not a CMS SignedData (...)"), every
 * outcome's report included. A signature or time stamp that is not valid
 * for a reason its status word cannot carry (an algorithm not verified, a
 * token without its TSA certificate) writes an error line of code 0 in the
 * same way, and the report writes the words after that signature's verdict
 * ("Signature not valid: digest algorithm SHA-512 (...) is not supported").
 *
 * Texts. Every text passed to a setter is NUL-terminated UTF-8; paths are
 * handed to the system as they are. Texts in records are NUL-terminated and
 * cut at their field's size less one. Name texts hold the certificate's
 * attribute values as encoded: UTF-8 for UTF8String and the ASCII string
 * types, but a BMPString or TeletexString value is copied unconverted, so a
 * host that needs valid UTF-8 checks it. The XML report is always UTF-8.
 *
 * Files. Inputs are read only from regular files. Every output (the signed
 * file, the verification report, extracted content, the trust list's
 * certificate files) is written to a new file beside its name and then takes
 * that name in one step, so the name holds either what it held before or
 * the whole new file, never a part. An existing output that is a FIFO, a
 * device (such as /dev/null), a socket or a directory is refused with
 * VANTOR_ERROR_FILE_NOT_FOUND, "...: cannot be written (a FIFO, not a
 * regular file)", and left as it is: nothing is written into it. A symbolic
 * link named as an output is replaced by the new file; the file it points
 * to is not written. A report or extracted content named as the file it is
 * made from (directly or through a link) is refused the same way.
 *
 * Times. Times copied from certificates, signatures, time stamps and
 * revocation answers stay as encoded: "YYMMDDhhmmssZ" (13 characters) for
 * a UTCTime, "YYYYMMDDhhmmss[.fff]Z" for a GeneralizedTime (RevocationInfo.
 * revocationTime excepted, below). Times the library makes itself (the
 * signingTime it signs, the report's verificationTime) are UTC in the
 * 13-character form.
 *
 * Deciding validity. A signer, countersigner or time stamp of a
 * VerifyResult is valid when its status word
 *   - is not the whole-word value VANTOR_STATUS_NO_CONTENT (nothing was
 *     verified), and
 *   - has every one of VANTOR_STATUS_SIGNATURE_VALID (signature value and
 *     digests verified), VANTOR_STATUS_CERT_VALID (signer certificate valid
 *     now and fit to sign; RFC 5280 §4.2: clear for a certificate with an
 *     unhandled critical extension or one that does not decode, with a
 *     warning line naming it), VANTOR_STATUS_CA_FOUND (issuer in the CA
 *     directory) and VANTOR_STATUS_CERT_SIGNATURE_OK (certificate signed
 *     by that issuer);
 *     a signer, countersigner or time-stamping certificate that is itself
 *     in the CA directory (byte for byte) is its own anchor and has both,
 *     with VANTOR_STATUS_CA_VALID from its own validity period, whatever
 *     its basicConstraints and keyUsage,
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
 * that leaves some of the document's content unsigned).
 * A document is valid when vantor_verify_verify returned 0, its signer list
 * holds at least one record (a .tsr or .tst: its timeStampInfo is there)
 * and every record (countersigners and signature time stamps included) and
 * the result's own timeStampInfo are valid.
 * A host that presents the document as signed and unchanged also requires
 * at least one valid signature without VANTOR_STATUS_PARTIAL_COVERAGE; for
 * a PDF, the last signature (the last record) must be that one.
 * examples/vantor_demo.c shows the rule in code.
 *
 * Ownership. The library allocates each context in its init function and
 * releases it in the family's cleanup function.
 * A VerifyResult is the caller's storage; vantor_verify_verify fills it and
 * hangs records from it, which vantor_verify_cleanup_result releases (call
 * it once per verification, also after a failed one; a second call is
 * harmless). A CertList is the caller's storage; vantor_sign_getcertificates
 * fills it and vantor_sign_freecertificates releases what it hung there.
 * Text values passed to setters are copied; the caller keeps its own.
 * Secrets (PINs, passwords) are wiped from a context when replaced and when
 * the context is released, and are never written to the log.
 *
 * Threads. The library starts no thread of its own. A host may call it
 * from several threads at once under one rule:
 *   - vantor_set (vantor_set_int, vantor_set_string) and vantor_cleanup
 *     change what every context shares (log file and level, CA directory
 *     and the CA certificates held, proxy, time-out, OID names, trust
 *     list): each must run while no other call into the library runs.
 *     Call them before the threads start and after they end, or hold a
 *     lock of your own that every other call takes for reading.
 *   - Every other function may run in several threads at once, as long as
 *     each context, VerifyResult and CertList is used by one thread at a
 *     time (any thread; not only the one that made it).
 * Within that rule the library orders what cannot run side by side itself:
 * signings and certificate listings with a PKCS#11 module run one at a
 * time in the process (a module's initialisation and a token's login are
 * the whole process's: PKCS#11 v2.40 §5.4, §5.6); each waits for the one
 * before it. Everything else (CMS, PDF, XML and time-stamp work, key-file
 * and remote signing, revocation checks, the log) runs in parallel; each
 * PDF call has a helper process of its own. Each log message is written
 * whole, on a line of its own.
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

/* ---- File types (option 9 and VerifyResult.fileType) ----
 * AUTO takes the type from the input name's extension, in any letter case
 * (".p7m", ".pdf", ".m7m", ".tsr", ".tst", ".tsd", ".xml"; anything else is
 * UNKNOWN). Signing: PDF and XML are signed in their own format, P7M gets a
 * further parallel signature, every other type is signed as content into a
 * .p7m. Verification takes 1 to 7; reading (extraction) takes P7M, M7M and
 * TSD, and PDF and XML without writing anything. */
#define VANTOR_FILETYPE_UNKNOWN 0
#define VANTOR_FILETYPE_P7M 1
#define VANTOR_FILETYPE_PDF 2
#define VANTOR_FILETYPE_M7M 3
#define VANTOR_FILETYPE_TSR 4
#define VANTOR_FILETYPE_TST 5
#define VANTOR_FILETYPE_TSD 6
#define VANTOR_FILETYPE_XML 7
#define VANTOR_FILETYPE_AUTO 8

/* ---- Result codes ----
 * What each means; the functions below say which they return and when.
 *   GENERIC            an exception reached the exported function, the
 *                      context or record given is NULL, a path or address
 *                      option does not fit its field, or a damaged input
 *                      broke a parser (see each function)
 *   FILE_NOT_FOUND     an input, content, key, module, output or report
 *                      file cannot be opened, read or written, or is not a
 *                      regular file
 *   DETACHED_PKCS7     a detached envelope and no content file (option 16)
 *                      to verify it with; or a parallel signature asked for
 *                      on a detached envelope
 *   CERT_REVOKED       option 61: the signer certificate's status is not
 *                      "good" (revoked, suspended, or no OCSP/CRL answer)
 *   INVALID_FILE       no input file, a file type the call does not take,
 *                      or an input that is not what its type says
 *   NO_PRIVATE_KEY     the token holds no private key with the
 *                      certificate's CKA_ID
 *   INVALID_SIGOPT     no signer configured: neither option 70, nor 1, nor
 *                      all of 46, 40, 43 and 44
 *   CERT_SIGNATURE     option 61: the signer certificate's signature does
 *                      not verify with its issuer's certificate
 *   CERT_EXPIRED       option 61: the signer certificate is not valid now
 *   ISSUER_NOT_FOUND   option 61: its issuer is not in the CA directory
 *   CERT_NOT_FOUND     no usable signer certificate on the token (or under
 *                      the alias, option 4), or in the PKCS#12 file for its
 *                      key
 *   TSL_DOWNLOAD       option 60: the trust list cannot be fetched (also:
 *                      its address is not https://, or the answer is empty)
 *   TSL_PARSE          option 60: the trust list is not well-formed XML
 *   TSL_NO_CERTIFICATES option 60: the list names no service certificate
 *   CACERT_DIR_NOT_SET option 60 before a CA directory (option 17) was set
 *   TSA                no time-stamp token could be had from the TSA
 *                      (option 10): transfer failure, refusal, or an answer
 *                      that is not a token over the signature
 *   RS_STATUS          plus n: a remote signing service refused to sign
 *                      with status n (a reply status other than 0 and 1,
 *                      up to 0xFFFFF); RS_STATUS itself: a refusal whose
 *                      status is below 0 or above 0xFFFFF (the log line
 *                      gives it)
 */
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
#define VANTOR_ERROR_SIGNATURE_CHECK 0x84000020u /* the signer's signature value does not verify with its certificate */
/* PDF signing: a visible field stacked below the signed fields of its
 * column would leave the page's box; nothing is written. */
#define VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE 0x84000021u
/* PDF signing: the written file, read back before it replaces the output,
 * does not hold the intended /ByteRange or /Contents; nothing is written. */
#define VANTOR_ERROR_PDF_WRITE_CHECK 0x84000022u
/* No longer returned (it was a PDF refused for its nesting before it was
 * parsed; PDFs are now parsed by the helper program under its limits, see
 * VANTOR_ERROR_PDF_UNREADABLE); kept so that the value is never reused. */
#define VANTOR_ERROR_PDF_TOO_DEEP 0x84000023u
/* A PDF the helper program (vantor-pdf, installed beside the library, which
 * alone parses PDFs) could not read or write: it ended by a signal, reached
 * its CPU time, memory or stack limit, was killed at its wall-clock bound,
 * could not be started, or answered malformed data. The log names which.
 * Verification, reading and signing alike; nothing is written. */
#define VANTOR_ERROR_PDF_UNREADABLE 0x84000024u
#define VANTOR_ERROR_RS_STATUS 0x84100000u /* plus the service's status */

/* ---- Option numbers ----
 * The value of an option is text (a pointer to NUL-terminated UTF-8 text,
 * copied by the setter) or an integer (carried in the value itself, read as
 * a 32-bit signed value), as listed. Text options naming a path or an
 * address (1, 7, 8, 10, 15, 16, 17, 20, 33, 46, 70) hold at most 259
 * characters: a longer value is refused with VANTOR_ERROR_GENERIC and the
 * setting left empty, never cut. Other texts are cut at their field's size
 * (259 characters; 39 for 40, 41, 44, 47 and 99 for 42, 43, 45).
 * Numbers a setter does not take are accepted, do nothing and return 0.
 *
 * vantor_set (process-wide; kept until changed or the process ends):
 *   14 LOGLEVEL     integer: 1 error (default), 2 warning, 3 info, 4 debug;
 *                   0 or less: nothing is logged; above 4: as 4
 *   15 LOGFILE      text: log file, appended to one line per message; ""
 *                   (the default) stops logging
 *   17 CACERT_DIR   text: directory of trusted CA certificates, DER or PEM,
 *                   one per file (a file holding more, PEM or DER, stores
 *                   its first, with a warning line), subdirectories
 *                   included; read by
 *                   the next sign or verify init while no CA is held
 *                   (vantor_cleanup drops them, so that a changed directory
 *                   is read again). A file that is not a certificate (a
 *                   PEM CRL or key among them) is skipped with an error
 *                   line naming it and saying why.
 *                   A certificate of the directory issues another as
 *                   OpenSSL's trust anchors do (see README); one that is
 *                   itself a signer's, countersigner's or time-stamping
 *                   authority's certificate is trusted as it stands
 *   19 CONFIG_FILE  text: a file of key=value lines, each applied as the
 *                   option its key names (keys below)
 *   20 PROXY        text: HTTP proxy, "host" or "host:port" (libcurl's
 *                   form); the proxy then serves every request
 *   21 PROXY_PORT   integer: the proxy's port; 0 the port given with 20
 *                   or libcurl's default; -1 (the default) no proxy, but
 *                   setting 20 while it is -1 makes it 0
 *   22 PROXY_USERPASS text: "user:password" for the proxy (basic)
 *   23 OID_MAP_FILE text: a file of OID=display name lines (e.g.
 *                   2.5.4.3=CN) added to the names used in record texts,
 *                   the report and the log; "OID.txt" in the current
 *                   directory is read by the first sign or verify init
 *                   while no name is held; without names OIDs stay dotted
 *   24 TIMEOUT      integer: limit of each whole HTTP exchange in
 *                   MILLISECONDS; 0 no limit; -1 (the default): 10000 for
 *                   OCSP, CRL and trust list, 4000 for the TSA and the
 *                   remote signing services
 *   36 PROPERTIES_FILE text: a further key=value file, kept but not used
 *   60 TSL_URL      text: https:// address of a trust-service status list
 *                   (ETSI TS 119 612); each listed service certificate is
 *                   written to the CA directory (set 17 first) as
 *                   "<common name>.cer", read by the next init that holds no
 *                   CA (call vantor_cleanup when one is held); the list's
 *                   own signature is not checked
 * vantor_verify_set:
 *   7 INPUTFILE     text: the file to verify
 *   8 OUTPUTFILE    text: the XML report, written (replaced whole) for every
 *                   outcome when set; none by default
 *   9 INPUTFILE_TYPE integer: VANTOR_FILETYPE_P7M to _XML, or _AUTO (the
 *                   default): by the input name's extension
 *   13 REVOCATION   integer: non-zero asks OCSP, then the CRLs, for every
 *                   signer, time-stamp and issuing CA certificate
 *   16 PLAINTEXT    text: the signed content of a detached .p7m, .m7m or
 *                   XML signature
 *   19 CONFIG_FILE
 * vantor_read_set:
 *   7 INPUTFILE, 9 INPUTFILE_TYPE, 19 CONFIG_FILE as for verification;
 *   8 OUTPUTFILE    text: where the extracted content goes; by default the
 *                   input name less its last four characters
 * vantor_sign_set (texts UTF-8; integers as said):
 *   Signer, chosen in this order: a PKCS#12 file (70); else a PKCS#11 module
 *   (1); else a remote signing service when 46, 40, 43 and 44 are all set;
 *   else vantor_sign_sign returns VANTOR_ERROR_INVALID_SIGOPT.
 *   70 P12_FILEPATH text: PKCS#12 file (RFC 7292) with the RSA key and its
 *                   certificate, encrypted with pbeWithSHAAnd3-KeyTripleDES-
 *                   CBC or pbeWithSHAAnd40BitRC2-CBC (openssl pkcs12 -export
 *                   -legacy); PBES2/AES files are refused
 *   71 P12_PASSWORD text: its password, at most 63 characters
 *   1 PKCS11        text: path of the token's PKCS#11 module (.so)
 *   2 SLOT          integer: index among the slots that hold a token, 0 the
 *                   first; -1 (the default) the first
 *   3 PIN           text: user PIN; empty: no login
 *   4 ALIAS         text: CKA_LABEL of the certificate to sign with; empty:
 *                   the first valid qualified certificate with a private
 *                   key, else the first valid one with nonRepudiation
 *   46 RS_SERVICE_URL text: address of the remote signing service
 *   48 RS_SERVICE_TYPE integer: 2 the second service's protocol (with 47),
 *                   any other value (default 0) the first's (with 41, 42)
 *   43 RS_USERNAME, 44 RS_PASSWORD, 40 RS_OTP_PIN text: the account and the
 *                   one-time password sent to the service
 *   41 RS_HSMTYPE, 42 RS_TYPE_OTP_AUTH text: sent unchanged to the first
 *                   service (typeHSM, typeOtpAuth); their values are the
 *                   service's own
 *   47 RS_USER_CODE text: the holder's code for the second service
 *   45 RS_CERTID    text: kept, not used
 *   Output and form:
 *   7 INPUTFILE     text: the file to sign
 *   8 OUTPUTFILE    text: the file written (replaced whole); by default the
 *                   input name with ".p7m" (CMS), ".pdf" (PDF) or ".xml"
 *                   (enveloped XML) added, or "signed_" before the base
 *                   name and ".xml" after it for a detached XML signature
 *                   (beside the input); that name is used for the one call
 *                   and not stored in the context, whose option 8 stays
 *                   empty. A detached XML signature refers
 *                   to its input by the relative path from the output's
 *                   folder, percent-encoded (RFC 3986)
 *   9 INPUTFILE_TYPE integer: VANTOR_FILETYPE_* (default UNKNOWN: content
 *                   into a .p7m); AUTO by extension (above)
 *   5 CADES         integer: non-zero makes the CMS signature SHA-256 (else
 *                   SHA-1, except with a remote service: always SHA-256),
 *                   and an XML signature XAdES-BES with SHA-256 references
 *                   (else XML-DSig with SHA-1 references); a PDF signature
 *                   is always SHA-256. The CMS signed attributes are always
 *                   contentType, messageDigest, signingTime and
 *                   signingCertificateV2.
 *   6 DETACHED      integer: non-zero writes the CMS envelope without its
 *                   content, or a detached XML signature; no effect on PDF
 *   10 TSA_URL      text: http(s) address of an RFC 3161 time-stamping
 *                   authority; its token over the signature value is added
 *                   as an unsigned attribute; empty: no time stamp. An XML
 *                   signature gets no time stamp: a warning line says so
 *   11 TSA_USERNAME, 12 TSA_PASSWORD text: HTTP basic credentials for it;
 *                   no effect without 10
 *   61 VERIFY_USER_CERTIFICATE integer: non-zero checks the signer
 *                   certificate before signing (valid now, issuer in the CA
 *                   directory, signed by it, OCSP/CRL status good) and does
 *                   not sign when a check fails
 *   PDF (type 2): the new signature field is named "Signature" followed by
 *                   the smallest number from 1, in decimal, that no field
 *                   in the form's /Fields has as its name (/T):
 *                   "Signature1", ..., "Signature10". A document that
 *                   already has a signed signature field, or is encrypted
 *                   with AES-256, is signed by an incremental update: its
 *                   bytes stay as they are, and the update holds the
 *                   catalog, the form, the page, the field, its signature
 *                   dictionary and appearance, and every other object the
 *                   signing changed or created (such as the page's
 *                   /Annots array when it is an object of its own). Any
 *                   other document is written whole.
 *   18 PDF_SUBFILTER text: the /SubFilter name written, default
 *                   "adbe.pkcs7.detached"; the signature is always a
 *                   detached CMS signature over the byte ranges, which
 *                   "adbe.pkcs7.detached" and "ETSI.CAdES.detached"
 *                   describe; under another name no verifier, this one
 *                   included, accepts it
 *   28 PDF_PAGE     integer: page of a visible signature, 0 the FIRST page;
 *                   a page outside the document: VANTOR_ERROR_GENERIC
 *   29 PDF_LEFT, 30 PDF_BOTTOM, 31 PDF_WIDTH, 32 PDF_HEIGHT integer: the
 *                   field's rectangle in PDF points (1/72 inch) from the
 *                   page's lower left corner. With all four 0 and neither
 *                   33 nor 50 the signature is invisible and goes on the
 *                   first page whatever 28 says. A visible field whose left
 *                   edge is that of an earlier signature field is placed
 *                   below the lowest of them; where that would leave the
 *                   page's box: VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE.
 *   33 PDF_IMAGEPATH text: image file drawn in a visible field (a file the
 *                   PDF library cannot read leaves the field without it)
 *   50 PDF_DESCRIPTION text: text drawn in a visible field
 *   25 PDF_REASON, 26 PDF_NAME, 27 LOCATION text: /Reason, /Name and
 *                   /Location of the signature, also drawn after their
 *                   labels 52 PDF_REASON_LABEL, 51 PDF_NAME_LABEL and
 *                   53 PDF_LOCATION_LABEL (defaults "Reason:", "Signed by:",
 *                   "Location:")
 *   34 PDF_GRAPHOMETRIC_DATA text of any length, 35 _VER text: biometric
 *                   data and its version stored with a visible signature
 * Configuration-file keys (option 19), each taken by the setters that take
 * its option: cacertdir 17, logfile 15, loglevel 14, proxy 20, proxyport 21,
 * timeout 24, oidmap 23, revocation 13, plaintext 16, inputfile 7,
 * outputfile 8, inputfiletype 9, slot 2, alias 4, cades 5, detached 6,
 * tsaurl 10, tsausername 11, tsapassword 12, pdfsubfilter 18, pdfname 26,
 * pdfreason 25, pdflocation 27. Keys are exact (no blanks around "="), the
 * entries are applied in no set order, and the first that fails stops the
 * file with its code.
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
 * One bit per check passed (see "Deciding validity" above); a clear bit
 * means the check failed or was not made. "Signer" is the certificate the
 * signature, countersignature or time stamp was verified with; "CA" the
 * certificate of its issuer found in the CA directory.
 *   CERT_VALID         the signer certificate is within its validity now
 *   CERT_REVOKED, CERT_SUSPENDED, CERT_GOOD  its OCSP/CRL answer: revoked,
 *                      on hold, good (each with REVOCATION_CHECKED)
 *   CERT_SHA256        the signer certificate is signed with
 *                      sha256WithRSAEncryption
 *   CERT_QUALIFIED     it has a critical keyUsage and a qcStatements
 *                      extension
 *   CERT_SIGNATURE_OK  its signature verifies with the CA's key
 *   REVOCATION_CHECKED its status was asked and answered good, revoked,
 *                      suspended or "unknown" (an OCSP responder that does
 *                      not know it); clear when no answer could be had (no
 *                      source, transfer failure, forged or stale answer) or
 *                      the certificate is outside its validity
 *   ATTR_CONTENT_TYPE, ATTR_MESSAGE_DIGEST, ATTR_SIGNING_CERTIFICATE  the
 *                      signed attribute contentType, messageDigest,
 *                      signingCertificateV2 is present
 *   SIGNATURE_VALID    the signature value and every digest verify, with
 *                      the digest the signer's digestAlgorithm names (CMS:
 *                      the one the signature value names; any other, or
 *                      one the library does not compute, leaves it clear)
 *   SHA256             the signature's digest is SHA-256: the DigestInfo
 *                      inside the signature value names it (for XML, under
 *                      an rsa-sha256 SignatureMethod), whatever the labels
 *   CA_VALID           the CA certificate is within its validity now
 *   CA_REVOKED, CA_SUSPENDED, CA_GOOD  the CA's own OCSP/CRL answer (each
 *                      with CA_REVOCATION_CHECKED); asked only with
 *                      revocation checking on and the CA valid now
 *   CA_REVOCATION_CHECKED  the CA's status was answered good, revoked or
 *                      suspended; "unknown" or no answer leaves the four
 *                      CA status bits clear
 *   CA_FOUND           the signer's issuer is in the CA directory, or the
 *                      signer certificate itself is
 *   NON_REPUDIATION    the signer certificate's keyUsage has
 *                      nonRepudiation
 */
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
 * signature, a later signature included); for an XML signature, an
 * element, a text or a processing instruction of the document lies outside
 * what its validated references selected (other than what verification
 * reads of valid signatures, elements without attributes that hold only
 * signatures, and comments; an unsigned XAdES property only when its value
 * decodes as its type), its document type declares something, or the
 * references select nothing; also set for an XML signature that does not
 * verify, one without a certificate included. The XML report names the
 * first part left unsigned. */
#define VANTOR_STATUS_PARTIAL_COVERAGE 0x00400000u
/* Set, with VANTOR_STATUS_SIGNATURE_VALID clear, when a signingCertificate
 * or signingCertificateV2 attribute (CAdES) or a SigningCertificate
 * property (XAdES) names, by its certificate digest, another certificate
 * than the one the signature was verified with. */
#define VANTOR_STATUS_SIGNING_CERT_MISMATCH 0x00800000u
/* Not a failed check but a warning: the signingCertificate(V2) attribute
 * (CAdES) or SigningCertificate property (XAdES) names the signer
 * certificate by its digest, which decides, but its issuer and serial number
 * name another one (as the EU validation policy has it: a warning, not an
 * invalid signature). The XML report adds a warningMessage. */
#define VANTOR_STATUS_ISSUER_SERIAL_MISMATCH 0x01000000u
/* The whole word 0xFFFFFFFE: a signature found without content to verify
 * it against (a detached envelope nested in the content); nothing was
 * checked. */
#define VANTOR_STATUS_NO_CONTENT 0xFFFFFFFEu /* a whole-word value, not a bit */

/* ---- Certificate status (RevocationInfo) ---- */
#define CERT_STATUS_GOOD 0u
#define CERT_STATUS_REVOKED 1u
#define CERT_STATUS_SUSPENDED 2u
#define CERT_STATUS_UNKNOWN 3u
#define CERT_STATUS_UNAVAILABLE 4u
#define REVOCATION_SOURCE_OCSP 1u
#define REVOCATION_SOURCE_CRL 2u

/* ---- Records handed to the caller (fixed layout) ----
 * Made by vantor_verify_verify (and, for CertList, by
 * vantor_sign_getcertificates), zero-filled when made, so that a field no
 * flow fills reads as "", 0 or NULL. Texts and times: see the top of this
 * file.
 *
 * RevocationInfo: the OCSP or CRL answer about a signer certificate.
 *   source          REVOCATION_SOURCE_OCSP or _CRL: the answer that filled
 *                   the record; 0 when none did
 *   reserved        never written (zeros)
 *   thisUpdate      the answer's thisUpdate as encoded (13 or 15 characters)
 *   status          CERT_STATUS_*; CERT_STATUS_UNKNOWN means no answer (the
 *                   record's state before any check); CERT_STATUS_UNAVAILABLE:
 *                   an earlier list answered good, a later one could not be
 *                   fetched or used (source stays _CRL)
 *   revocationTime  for a revoked or suspended answer, the last 13
 *                   characters of the revocation time, "YYMMDDhhmmssZ" even
 *                   when it was encoded as a GeneralizedTime; else "" */
typedef struct RevocationInfo {
    uint32_t source;
    char reserved[40];
    char thisUpdate[40];
    uint32_t status;
    char revocationTime[40];
} RevocationInfo;

typedef struct TS_INFO TS_INFO;
typedef struct SignerRecord SignerRecord;

/* The leading fields shared by SignerRecord and TS_INFO, in order. A dotted
 * OID in them (and in the report and the log) writes each arc in decimal up
 * to 1024 bits; a longer arc, which no real OID has, is written as the
 * ellipsis U+2026 in UTF-8 ("1.2.\xE2\x80\xA6"), so that no OID from a file
 * costs more than time linear in its length.
 *   subject, issuer   the signer certificate's names as "short=value" pairs
 *                     joined by ",", short names from the OID display names
 *                     (option 23; dotted OIDs without them), e.g.
 *                     "C=IT,O=Example,CN=Jane Doe"
 *   serial            its serialNumber's DER content bytes in upper-case
 *                     hex, a leading 00 kept
 *   extensions        extensionCount texts "name:HEX", one per certificate
 *                     extension in order: the display name (or dotted OID)
 *                     and the extnValue bytes in hex; NULL and 0 in a TS_INFO
 *   certNotAfter, certNotBefore  its validity, as encoded
 *   status            the status word (VANTOR_STATUS_*)
 *   digestAlgorithm   dotted OID of the digest: the SignerInfo's
 *                     digestAlgorithm (CMS, PDF), the references' digest
 *                     (XML), the TSTInfo's hash algorithm (TS_INFO)
 *   signingTime       the signingTime signed attribute as encoded; "" when
 *                     the signature has none, and for PDF and XML records
 *   signingCertificateV2 the fixed text "2.16.840.1.101.3.4.2.1" in the
 *                     records of CMS envelopes (.p7m, .m7m, .tsd content),
 *                     "" elsewhere; whether the attribute is there is
 *                     VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE
 *   sha1AfterJune2011 1 when status lacks VANTOR_STATUS_CERT_SHA256 and the
 *                     first six characters of signingTime compare greater
 *                     than "110630" as text: meant as "signed after 30 June
 *                     2011 under a certificate not signed with SHA-256", it
 *                     also holds for UTCTimes of 1950 to 1999 and for
 *                     GeneralizedTimes; else 0, and always 0 without a
 *                     signingTime
 *   certificate, certificateLength  the signer certificate's DER encoding
 *   timeStamp         the signature time stamp (the first RFC 3161 token
 *                     in the unsigned attributes) of a CMS or PDF signature;
 *                     NULL when it has none. In a CMS envelope every other
 *                     token is verified too (a copy of one only once): one
 *                     that is not valid by "Deciding validity", or a value
 *                     that is no token, makes it read not valid, its words
 *                     naming the first eight such values and counting the
 *                     others
 *   revocationInfo    the signer certificate's OCSP/CRL answer; made only
 *                     when revocation checking is on (option 13), else NULL
 *   counterSigners, counterSignerCount  the countersignatures of a CMS
 *                     signature, each a SignerRecord of its own (to any
 *                     depth); NULL and 0 when none */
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

/* A time stamp: the leading fields describe the token (signer fields: the
 * certificate of the token's set that its signer identifier names, wherever
 * it stands in the set, empty when none matches; status: the token's
 * verification, whose
 * VANTOR_STATUS_SIGNATURE_VALID is also cleared when the token does not
 * stamp the data it travels with); then
 *   timeStampDate     the TSTInfo's genTime as encoded (GeneralizedTime)
 *   timeStampImprintAlgorithm  dotted OID of the messageImprint's algorithm
 *   timeStampImprint  the messageImprint's hash in base64 ("" for the
 *                     signature time stamp of a PDF signature)
 *   timeStampSerial   the TSTInfo's serialNumber in upper-case hex */
struct TS_INFO {
    VANTOR_SIGNER_RECORD_FIELDS
    char timeStampDate[256];
    char timeStampImprintAlgorithm[256];
    char timeStampImprint[256];
    char timeStampSerial[256];
};

/* One record per signature: every SignerInfo of a CMS envelope and of the
 * envelopes nested in its content, outermost first (.p7m, .m7m, .tsd
 * content); every signed signature field in /Fields order (.pdf); every
 * ds:Signature in document order (.xml). */
typedef struct SignerList {
    SignerRecord* records;
    int32_t count;
} SignerList;

/* The outcome of one vantor_verify_verify, in the caller's storage.
 *   fileType          the type verified (after AUTO), 1 to 7; left as the
 *                     caller had it when the type was refused
 *   revocationCheck   the context's option 13
 *   signerList        the signatures found (types 1, 2, 3, 6, 7), or NULL;
 *                     it may be there after a failure, filled as far as the
 *                     flow got
 *   timeStampInfo     the file's own time stamp: .tsr, .tst, .tsd (the
 *                     stamp of the content) and .m7m (the stamp of the
 *                     envelope, made after the envelope was verified); NULL
 *                     for the other types and when the flow stopped before
 *                     it (a .tsr or .tst that does not parse leaves it
 *                     there, empty)
 *   resultCode        the code vantor_verify_verify returned
 *   fileName          the input file name
 *   contentName       for .p7m, .m7m and .tsd the input name less its last
 *                     four characters (the enclosed content's name), else "" */
typedef struct VerifyResult {
    int32_t fileType;
    int32_t revocationCheck;
    SignerList* signerList;
    TS_INFO* timeStampInfo;
    uint32_t resultCode;
    char fileName[260];
    char contentName[260];
} VerifyResult;

/* One certificate object of a PKCS#11 token (vantor_sign_getcertificates):
 * its CKA_LABEL, subject, serial (hex) and issuer texts as in a
 * SignerRecord, its validity as encoded and its DER encoding (CKA_VALUE),
 * allocated by the library. */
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
 * vantor_set (vantor_set_int and vantor_set_string are the same entry):
 *   0                        done; also for numbers it does not take
 *   VANTOR_ERROR_GENERIC     15, 17, 20: a value of more than 259 characters
 *                            (refused, the setting left empty); out of
 *                            memory
 *   2, 0xFFFFFFFB (-5)       19, 23, 36: the file cannot be opened or is not
 *                            a regular file; out of memory
 *   any code above           19: the code of the first entry that failed;
 *                            the entries before it stay applied
 *   VANTOR_ERROR_TSL_DOWNLOAD, VANTOR_ERROR_TSL_PARSE,
 *   VANTOR_ERROR_TSL_NO_CERTIFICATES, VANTOR_ERROR_CACERT_DIR_NOT_SET
 *                            60 (see the codes); a certificate of the list
 *                            that cannot be read is skipped with a log line
 *                            and does not change the 0
 *   VANTOR_ERROR_FILE_NOT_FOUND 60: the CA directory (option 17) is not a
 *                            directory there, or a certificate of the list
 *                            cannot be written into it (the line names the
 *                            path and the system's reason); the others are
 *                            still written
 * vantor_cleanup: releases the trusted CA certificates held in memory; the
 * next sign or verify init reads the CA directory again. */
/* value carries a pointer to NUL-terminated text or an integer, as the
   option says; integer options are read as 32-bit signed values. */
VANTOR_API uint32_t vantor_set(int32_t option, intptr_t value);
VANTOR_API uint32_t vantor_set_int(int32_t option, int32_t value);
VANTOR_API uint32_t vantor_set_string(int32_t option, const char* value);
VANTOR_API void vantor_cleanup(void);

/* ---- Signing family ----
 * vantor_sign_init: a new context, NULL when it cannot be made. It reads
 *   "OID.txt" and the CA directory as option 23 and 17 say.
 * vantor_sign_set (also _int, _string):
 *   0                        done; also for numbers it does not take
 *   VANTOR_ERROR_GENERIC     no context; 1, 7, 8, 10, 33, 46, 70: a value
 *                            of more than 259 characters; out of memory
 *   2, 0xFFFFFFFB, any code  19: as for vantor_set
 * vantor_sign_getcertificates: lists the certificate objects readable
 *   without a login on the token of option 1 (slot of option 2):
 *   0                        *list filled (release it with
 *                            vantor_sign_freecertificates); also 0 with
 *                            *list untouched when option 1 is not set
 *   VANTOR_ERROR_GENERIC     no context or list; out of memory
 *   VANTOR_ERROR_FILE_NOT_FOUND  the module cannot be loaded
 *   VANTOR_ERROR_INVALID_FILE    the module has no C_GetFunctionList, or a
 *                            certificate object's value is no certificate;
 *                            the module broke PKCS#11's rules (below)
 *   VANTOR_ERROR_CERT_NOT_FOUND  the token holds no certificate object
 *   a CK_RV                  from the module (C_Initialize, C_GetSlotList,
 *                            C_OpenSession, C_FindObjects*,
 *                            C_GetAttributeValue, C_CloseSession);
 *                            CKR_SLOT_ID_INVALID (3) when no slot holds a
 *                            token or option 2 is beyond the last
 *   On every failure *list is left empty (records NULL, count 0), also when
 *   only C_CloseSession failed. Listing and signing judge a module alike:
 *   a call of the module that fails ends the call with its CK_RV, the error
 *   line naming the function and the CKR_ name; a module that breaks
 *   PKCS#11's rules (more objects or slots than asked for, a length beyond
 *   the buffer it sized itself, no length for a signature) ends it with
 *   VANTOR_ERROR_INVALID_FILE, the line saying what it did.
 * vantor_sign_freecertificates: releases the records and certificate bytes
 *   the listing hung from *list and leaves it empty; returns list.
 * vantor_sign_sign: 0 when the output file was written; otherwise nothing
 *   is written (the output keeps what it held) and the code says why:
 *   VANTOR_ERROR_GENERIC     no context; an exception, among them: a
 *                            PKCS#12 file that is damaged, has another
 *                            password (its MAC or a decryption fails), uses
 *                            PBES2/AES or another unsupported algorithm, or
 *                            holds no private key, and a PKCS#12 password
 *                            longer than 63 characters; a PDF page outside
 *                            the document (option 28); a PDF the PDF
 *                            library fails to write; a signature too large
 *                            for the PDF's placeholder
 *   VANTOR_ERROR_INVALID_FILE    no input file (option 7); a PDF or XML
 *                            input that does not parse; an XML document
 *                            that is itself a signature, or whose earlier
 *                            signature covers it whole without leaving
 *                            later signatures out (appending one would
 *                            break it; a detached signature still works);
 *                            a .p7m input (type 1) that is not a CMS
 *                            signed envelope;
 *                            a PKCS#11 module without C_GetFunctionList,
 *                            or one that broke PKCS#11's rules (as for
 *                            vantor_sign_getcertificates)
 *   VANTOR_ERROR_FILE_NOT_FOUND  the input, the PKCS#12 file or the PKCS#11
 *                            module cannot be read or loaded, or the output
 *                            cannot be written (also: a default output name
 *                            of more than 259 characters)
 *   VANTOR_ERROR_DETACHED_PKCS7  type 1 and the envelope is detached
 *   VANTOR_ERROR_INVALID_SIGOPT  no signer configured (options 70, 1, 46)
 *   VANTOR_ERROR_CERT_NOT_FOUND  none under the alias (option 4) on the
 *                            token; without an alias, no certificate there
 *                            that has a private key, is valid now and is
 *                            qualified or has nonRepudiation; none in the
 *                            PKCS#12 file for its key
 *   VANTOR_ERROR_NO_PRIVATE_KEY  the token has no private key for it
 *   VANTOR_ERROR_CERT_EXPIRED, VANTOR_ERROR_ISSUER_NOT_FOUND,
 *   VANTOR_ERROR_CERT_SIGNATURE, VANTOR_ERROR_CERT_REVOKED
 *                            option 61: the check that failed, in this order
 *   VANTOR_ERROR_TSA         option 10: no time-stamp token
 *   VANTOR_ERROR_SIGNATURE_CHECK  the signature value the token, the
 *                            PKCS#12 key or the remote service returned
 *                            does not verify with the signer certificate
 *   VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE  a PDF (type 2): a visible field
 *                            stacked below earlier ones would leave the page
 *   VANTOR_ERROR_PDF_WRITE_CHECK  the PDF as written does not hold the
 *                            /ByteRange or /Contents intended
 *   VANTOR_ERROR_PDF_UNREADABLE  the PDF helper could not read the
 *                            input PDF or write the signed one (a signal, a
 *                            limit, a malformed answer; see the log)
 *   a CK_RV                  from the module: C_Initialize, C_GetSlotList,
 *                            C_OpenSession (CKR_SLOT_ID_INVALID, 3: no token
 *                            or option 2 beyond the last), C_Login
 *                            (CKR_PIN_INCORRECT 0xA0, CKR_PIN_LOCKED 0xA4),
 *                            C_FindObjects*, C_GetAttributeValue,
 *                            C_SignInit, C_Sign (also
 *                            CKR_USER_NOT_LOGGED_IN 0x101 without option 3)
 *   0xFFFFFFFF (-1)          the PKCS#12 key's values do not fit (modulus
 *                            above 4096 bits) or its RSA operation fails
 *   a CURLcode, 0xFFFFFFFF to 0xFFFFFFFC, VANTOR_ERROR_RS_STATUS + n
 *                            a remote service: transfer failure; a reply
 *                            that is not XML (-1), has no root (-2), cannot
 *                            be searched (-3), or lacks a usable certificate
 *                            or signature (-4); a refusal with status n
 *                            (VANTOR_ERROR_RS_STATUS alone for a status
 *                            outside 0 to 0xFFFFF).
 *                            Credentials sent over http:// to a host other
 *                            than the loopback get a warning line.
 * vantor_sign_cleanup: logs out of the token and releases the context;
 *   0, or VANTOR_ERROR_GENERIC for no context. */
VANTOR_API SignContext* vantor_sign_init(void);
VANTOR_API uint32_t vantor_sign_set(SignContext* ctx, int32_t option, intptr_t value);
VANTOR_API uint32_t vantor_sign_set_int(SignContext* ctx, int32_t option, int32_t value);
VANTOR_API uint32_t vantor_sign_set_string(SignContext* ctx, int32_t option, const char* value);
VANTOR_API uint32_t vantor_sign_getcertificates(SignContext* ctx, CertList* list);
VANTOR_API CertList* vantor_sign_freecertificates(CertList* list);
VANTOR_API uint32_t vantor_sign_sign(SignContext* ctx);
VANTOR_API uint32_t vantor_sign_cleanup(SignContext* ctx);

/* ---- Verification family ----
 * vantor_verify_init: a new context, NULL when it cannot be made. It reads
 *   "OID.txt" and the CA directory as option 23 and 17 say.
 * vantor_verify_set (also _int, _string):
 *   0                        done; also for numbers it does not take
 *   VANTOR_ERROR_GENERIC     no context; 7, 8, 16: a value of more than 259
 *                            characters; out of memory
 *   2, 0xFFFFFFFB, any code  19: as for vantor_set
 * vantor_verify_verify: 0 when the file was verified: the records hold the
 *   outcome of every check, and validity is decided from their status words
 *   (above). Non-zero when it could not be verified; result->resultCode
 *   always equals the code returned (except for a NULL context or result),
 *   and a report named by option 8 is written for every outcome:
 *   VANTOR_ERROR_INVALID_FILE    no input (option 7), type 0 or above 7; a
 *                            .p7m that is not a CMS signed envelope or has
 *                            no SignerInfo, or a signer of its outermost
 *                            envelope has no certificate in it; envelopes
 *                            nested deeper than 32 (.p7m, .m7m, .tsd
 *                            content); an .xml that cannot be read, does
 *                            not parse or holds no signature
 *   VANTOR_ERROR_FILE_NOT_FOUND  the input (.p7m, .pdf, .m7m, .tsr, .tst,
 *                            .tsd) or content file (option 16) cannot be
 *                            read or is not a regular file; the report
 *                            cannot be written (the records stay filled)
 *   VANTOR_ERROR_DETACHED_PKCS7  a detached .p7m or .m7m envelope without
 *                            option 16
 *   VANTOR_ERROR_GENERIC     no context or result; a .tsr, .tst, .tsd or
 *                            .m7m part that does not parse (the records
 *                            made so far stay: an .m7m's signers, an empty
 *                            timeStampInfo of a .tsr or .tst); a .pdf
 *                            without a catalog; the report cannot be made
 *   0xFFFFFFFF to 0xFFFFFFF8 (-1 to -8)  a .pdf the PDF library cannot
 *                            load (-1), or one with a signature field that
 *                            cannot be read (e.g. -4: no /Rect, -6: /V not a
 *                            dictionary); the signer list is then empty
 *   0xFFFFFFFF (-1)          an .m7m whose MIME layout is not recognised
 *                            (no boundary parameter, fewer than three
 *                            delimiters, a part without a blank line)
 *   VANTOR_ERROR_PDF_UNREADABLE  a .pdf the PDF helper could not read (it
 *                            ended by a signal or a limit, or answered
 *                            malformed data; see the log)
 *   A signature that fails a check is no error: its record says so (a PDF
 *   signature field that cannot be verified at all gets status 0, also
 *   when its /Contents holds no CMS signature: empty, null, not
 *   hexadecimal, a literal string or missing; the other fields are verified
 *   all the same). The bytes read for a .pdf's signatures (each one's two
 *   ranges and its /Contents) are bounded by 8 times the file's size and
 *   64 MB together: a signature whose bytes would take the sum, counted in
 *   /Fields order, past that bound gets status 0 and an error line saying
 *   it was not verified. Likewise the signatures and countersignatures of a
 *   CMS envelope (.p7m, .m7m, .tsd content) are verified up to 4,096 and
 *   one more per 2 kB of envelope, in record order: a signer past that
 *   bound gets status 0 and no other field; countersignatures past it get
 *   no record of their own but one record with status 0 after their
 *   verified siblings; both read "not verified: the envelope asks for more
 *   work than its size allows" in the report, with one error line per
 *   envelope. Of the certificates sharing a signer's subjectKeyIdentifier,
 *   the first 8 distinct ones are tried.
 * vantor_verify_cleanup_result: releases everything the verification hung
 *   from *result and sets those pointers to NULL; returns 0, or
 *   VANTOR_ERROR_GENERIC for NULL. A second call is harmless. What it
 *   releases is found through the pointer fields of the records (signerList,
 *   timeStampInfo, records, extensions and the texts in it, certificate,
 *   timeStamp, revocationInfo, counterSigners): a host must leave those as
 *   it received them. The counts (count, counterSignerCount,
 *   extensionCount) and every other field it may change: the release walks
 *   what the library allocated, whatever they say, and leaves alone a block
 *   it did not allocate.
 * vantor_verify_cleanup: releases the context; returns 0, or
 *   VANTOR_ERROR_GENERIC for NULL. */
VANTOR_API VerifyContext* vantor_verify_init(void);
VANTOR_API uint32_t vantor_verify_set(VerifyContext* ctx, int32_t option, intptr_t value);
VANTOR_API uint32_t vantor_verify_set_int(VerifyContext* ctx, int32_t option, int32_t value);
VANTOR_API uint32_t vantor_verify_set_string(VerifyContext* ctx, int32_t option, const char* value);
VANTOR_API uint32_t vantor_verify_verify(VerifyContext* ctx, VerifyResult* result);
VANTOR_API uint32_t vantor_verify_cleanup_result(VerifyResult* result);
VANTOR_API uint32_t vantor_verify_cleanup(VerifyContext* ctx);

/* ---- Reading family ----
 * vantor_read_init: a new context, NULL when it cannot be made (it reads
 *   neither "OID.txt" nor the CA directory).
 * vantor_read_set (also _int, _string): as vantor_verify_set (7 and 8 are
 *   the options refused when longer than 259 characters).
 * vantor_read_read: writes the signed content of a .p7m (of the innermost
 *   envelope nested in it), of an .m7m's envelope or of a .tsd (of the
 *   envelope in it, if any) to the output file (option 8), replacing it
 *   whole. Nothing is verified.
 *   0                        written; also for a .pdf whose first signature
 *                            parses and for any .xml, which are read but
 *                            never written out, and when the default
 *                            output name is empty (an input name of four
 *                            characters or fewer)
 *   VANTOR_ERROR_INVALID_FILE    no input; type 0, 4 (.tsr), 5 (.tst) or
 *                            above 7; an input that is not an envelope
 *                            (.p7m, .m7m part) or TimeStampedData (.tsd);
 *                            envelopes nested deeper than 32
 *   VANTOR_ERROR_FILE_NOT_FOUND  the input cannot be read or the output
 *                            cannot be written
 *   VANTOR_ERROR_GENERIC     no context; a detached .p7m or .m7m envelope
 *                            (no content to write); a .pdf whose first
 *                            signature is not a CMS signed envelope
 *   0xFFFFFFFF to 0xFFFFFFF8 (-1 to -8), VANTOR_ERROR_PDF_UNREADABLE
 *                            a .pdf as for vantor_verify_verify, and a .pdf
 *                            without a signed field; -1 also for an .m7m
 *                            whose MIME layout is not recognised
 * vantor_read_cleanup: releases the context; returns 0, or
 *   VANTOR_ERROR_GENERIC for NULL. */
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
