// The XML verification report: document layout, verdicts and the writing of
// the report file.
#include "service/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <libxml/parser.h>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/ZelUtf8.h"
#include "service/atomicfile.h"
#include "service/barrier.h"
#include "service/flows.h"
#include "service/globals.h"
#include "service/records.h"

namespace {

ReportClock g_reportClock = nullptr;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

std::string format(const char* fmt, uint32_t value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    return buffer;
}

const char* fileTypeText(int32_t type) {
    switch (type) {
    case VANTOR_FILETYPE_P7M: return "PKCS7 file";
    case VANTOR_FILETYPE_PDF: return "PDF file";
    case VANTOR_FILETYPE_M7M: return "M7M file";
    case VANTOR_FILETYPE_TSR: return "TSR file";
    case VANTOR_FILETYPE_TST: return "TST file";
    case VANTOR_FILETYPE_TSD: return "TSD file";
    case VANTOR_FILETYPE_XML: return "XML file";
    default: return "";
    }
}

void setAttribute(xmlNodePtr node, const char* name, const std::string& value) {
    std::string text = reportText(value.data(), value.size());
    xmlNewProp(node, X(name), X(text.c_str()));
}

// ---- Verdicts ----

// One test of a verdict: it holds when the status has (whenSet) or lacks
// (!whenSet) the bit; a test marked needsRevocation only when R holds.
struct Test {
    uint32_t bit;
    bool whenSet;
    bool needsRevocation;
    const char* message;
};

// A signature is not accepted when its signer's issuer is not in the CA store
// or the certificate's signature does not verify with it.
#define VANTOR_ISSUER_TESTS                                               \
    {VANTOR_STATUS_CA_FOUND, false, false, "CA Certificate not found"},   \
    {VANTOR_STATUS_CERT_SIGNATURE_OK, false, false, "Certificate signature not valid"}

// A signature that does not verify is reported as such first: the bits of
// the other tests (SHA-256 among them) are only set for a signature whose
// value was checked, so an earlier test would name a consequence, not the
// cause.
// A signing-certificate attribute that names another certificate is the
// reason the signature value was refused: it is named before the value test.
#define VANTOR_BINDING_TEST \
    {VANTOR_STATUS_SIGNING_CERT_MISMATCH, true, false, "Signing certificate attribute names another certificate"}

const Test kSignerTests[] = {
    VANTOR_BINDING_TEST,
    {VANTOR_STATUS_SIGNATURE_VALID, false, false, "Signature not valid"},
    {VANTOR_STATUS_NON_REPUDIATION, false, false, "Key not enabled for signature"},
    {VANTOR_STATUS_SHA256, false, false, "Not signed by SHA256 algorithm"},
    VANTOR_ISSUER_TESTS,
    {VANTOR_STATUS_CERT_VALID, false, false, "Certificate expired"},
    {VANTOR_STATUS_REVOCATION_CHECKED, false, true, "CRL not accessible"},
    {VANTOR_STATUS_CERT_REVOKED, true, true, "Certificate Revoked"},
    {VANTOR_STATUS_CERT_SUSPENDED, true, true, "Certificato suspended"},
    {VANTOR_STATUS_CA_REVOKED, true, true, "CA Certificate Revoked"},
    {VANTOR_STATUS_CA_SUSPENDED, true, true, "CA Certificate suspended"},
};

const Test kCounterSignerTests[] = {
    VANTOR_BINDING_TEST,
    {VANTOR_STATUS_SIGNATURE_VALID, false, false, "Signature not valid"},
    {VANTOR_STATUS_NON_REPUDIATION, false, false, "Key not enabled for signature"},
    VANTOR_ISSUER_TESTS,
    {VANTOR_STATUS_CERT_VALID, false, false, "Certificate expired"},
    {VANTOR_STATUS_REVOCATION_CHECKED, false, true, "CRL not accessible"},
    {VANTOR_STATUS_CERT_REVOKED, true, true, "Certificate Revoked"},
    {VANTOR_STATUS_CERT_SUSPENDED, true, true, "Certificate suspended"},
    {VANTOR_STATUS_CA_REVOKED, true, true, "CA Certificate revoked"},
    {VANTOR_STATUS_CA_SUSPENDED, true, true, "CA Certificate suspended"},
};

const Test kTimeStampTests[] = {
    VANTOR_BINDING_TEST,
    {VANTOR_STATUS_SIGNATURE_VALID, false, false, "Timestamp signature not valid"},
    VANTOR_ISSUER_TESTS,
    {VANTOR_STATUS_CERT_VALID, false, false, "Certificate expired"},
    {VANTOR_STATUS_REVOCATION_CHECKED, false, true, "CRL not  accessible"},
    {VANTOR_STATUS_CERT_REVOKED, true, true, "Certificate Revoked"},
    {VANTOR_STATUS_CERT_SUSPENDED, true, true, "Certificate suspended"},
    {VANTOR_STATUS_CA_REVOKED, true, true, "CA Certificate Revoked"},
    {VANTOR_STATUS_CA_SUSPENDED, true, true, "CA Certificate suspended"},
};

#undef VANTOR_ISSUER_TESTS
#undef VANTOR_BINDING_TEST

const char* const kNoContent = "Content to verify is missing";

// The first test of the table the status fails; null when it passes them
// all.
template <size_t N>
const Test* firstFailure(const Test (&tests)[N], uint32_t status, bool revocation) {
    for (const Test& t : tests) {
        if (t.needsRevocation && !revocation) continue;
        if (((status & t.bit) != 0) == t.whenSet) return &t;
    }
    return nullptr;
}

// The verdict of the record's status word. A signature value refused for a
// reason the word cannot carry (foundation/ZelFailure.h, refuseWith; kept
// with the record, service/records.h) is named with that reason after the
// test's message, or after the verdict's own headline when it has one.
template <size_t N>
void addVerdict(xmlNodePtr node, const Test (&tests)[N], uint32_t status, bool revocation,
                const ZelVerdict* verdict) {
    // The whole-word value of a signature whose content was not there to
    // verify: its bits mean nothing, so no certificate test may be named.
    if (status == VANTOR_STATUS_NO_CONTENT) {
        addTextElement(node, "errorMessage", kNoContent);
        addTextElement(node, "status", "KO");
        return;
    }
    if (const Test* t = firstFailure(tests, status, revocation)) {
        std::string message = t->message;
        if (verdict && t->bit == VANTOR_STATUS_SIGNATURE_VALID) {
            if (!verdict->headline().empty()) message = verdict->headline();
            if (!verdict->words().empty()) message += ": " + verdict->words();
        }
        addTextElement(node, "errorMessage", message);
        addTextElement(node, "status", "KO");
        return;
    }
    addTextElement(node, "status", "OK");
}

// "true" when the status has any CAdES signed-attribute bit or SHA-256, and
// the signature is neither bound to another certificate nor unverified for
// want of content.
const char* cadesText(uint32_t status) {
    if (status == VANTOR_STATUS_NO_CONTENT || (status & VANTOR_STATUS_SIGNING_CERT_MISMATCH)) return "false";
    const uint32_t bits = VANTOR_STATUS_ATTR_CONTENT_TYPE | VANTOR_STATUS_ATTR_MESSAGE_DIGEST |
                          VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE | VANTOR_STATUS_SHA256;
    return (status & bits) ? "true" : "false";
}

// ---- Record parts ----

template <typename R>
void addRevocationInfo(xmlNodePtr node, const R* r) {
    const RevocationInfo* info = r->revocationInfo;
    if (!info || info->status == CERT_STATUS_UNKNOWN) return;
    const bool crl = info->source == REVOCATION_SOURCE_CRL;
    addTextElement(node, crl ? "crlThisUpdate" : "ocspThisUpdate", recordText(info->thisUpdate));
    if (info->status == CERT_STATUS_REVOKED)
        addTextElement(node, crl ? "crlRevocationDate" : "ocspRevocationDate", recordText(info->revocationTime));
    else if (info->status == CERT_STATUS_SUSPENDED)
        addTextElement(node, crl ? "crlHoldDate" : "ocspHoldDate", recordText(info->revocationTime));
}

void addSignatureTimeStamp(xmlNodePtr node, const TS_INFO* ts) {
    if (!ts) return;
    xmlNodePtr el = addContainer(node, "signatureTimeStamp");
    xmlNewProp(el, X("cadesCompliant"), X(cadesText(ts->status)));
    addCertInfo(el, ts);
    addTimeStampInfo(el, ts);
}

// The signed attributes, digest, revocation and verification-time elements
// shared by signers and countersigners.
void addSignatureDetails(xmlNodePtr node, const SignerRecord* r, bool signingTimeAlways) {
    xmlNodePtr attrs = addContainer(node, "signedAttributes");
    std::string signingTime = recordText(r->signingTime);
    if (signingTimeAlways || !signingTime.empty()) addTextElement(attrs, "signingTime", signingTime);
    addTextElement(attrs, "messageDigest", "");
    addTextElement(attrs, "signingCertificateV2", recordText(r->signingCertificateV2));
    addTextElement(node, "digestAlgorithm", recordText(r->digestAlgorithm));
    addRevocationInfo(node, r);
    addTextElement(node, "verificationTime", reportTimeText());
}

// A signature that holds but does not cover the whole document says so
// after its verdict, which it leaves as it is; an XML signature names the
// first element it leaves unsigned.
void addCoverage(xmlNodePtr node, uint32_t status, int32_t fileType, const std::string& uncovered) {
    if (status == VANTOR_STATUS_NO_CONTENT || !(status & VANTOR_STATUS_PARTIAL_COVERAGE)) return;
    if (fileType == VANTOR_FILETYPE_PDF) {
        addTextElement(node, "warningMessage", "The document was changed after this signature");
        return;
    }
    std::string text = "The signature covers only part of the document";
    if (!uncovered.empty()) text += ": " + uncovered + " is not signed";
    addTextElement(node, "warningMessage", text);
}

// A signing-certificate reference whose digest names the certificate but
// whose issuer and serial number do not: valid, with a warning.
void addIssuerSerialWarning(xmlNodePtr node, uint32_t status) {
    if (status == VANTOR_STATUS_NO_CONTENT || !(status & VANTOR_STATUS_ISSUER_SERIAL_MISMATCH)) return;
    addTextElement(node, "warningMessage",
                   "The signing certificate reference names another issuer and serial number");
}

void addCounterSigners(xmlNodePtr node, const SignerRecord* r, int depth) {
    if (!r->counterSigners || r->counterSignerCount <= 0) return;
    if (depth > kReportMaxCounterSignerDepth) {
        g_logger.warning(0, "addCounterSignerInfo", "countersigners below level %d left out of the report",
                         kReportMaxCounterSignerDepth);
        return;
    }
    for (int32_t i = 0; i < r->counterSignerCount; ++i)
        addCounterSignerInfo(node, &r->counterSigners[i], keptVerdict(r->counterSigners, r->counterSignerCount, i),
                             depth);
}

bool isXmlFileName(const char* name) {
    const char* first = std::strstr(name, ".xml");
    size_t length = std::strlen(name);
    return first && length >= 4 && first == name + length - 4;
}

// The code, and beside it the words of the failure's one error line when
// the verification recorded them (foundation/ZelFailure.h). The code is
// written as the log writes it, in upper-case hexadecimal, the same in both
// elements and in every element that carries the form.
void addErrorForm(xmlNodePtr node, uint32_t code) {
    addTextElement(node, "errorCode", format("0x%X", code));
    std::string message = format("error n: 0x%X", code);
    if (!failureReason().empty()) message += ": " + failureReason();
    addTextElement(node, "errorMessage", message);
    addTextElement(node, "status", "KO");
}

xmlNodePtr addFileElement(xmlNodePtr root, const char* name, const VerifyResult* result) {
    xmlNodePtr el = addContainer(root, name);
    setAttribute(el, "filename", recordText(result->fileName));
    // A type refused before any flow ran has no text.
    if (*fileTypeText(result->fileType)) setAttribute(el, "filetype", fileTypeText(result->fileType));
    std::string content = recordText(result->contentName);
    if (!content.empty()) setAttribute(el, "content", content);
    return el;
}

// ---- Writing ----

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

// ---- Shared helpers ----

const char* timeStampFailure(uint32_t status, bool revocation) {
    if (status == VANTOR_STATUS_NO_CONTENT) return kNoContent;
    const Test* t = firstFailure(kTimeStampTests, status, revocation);
    return t ? t->message : nullptr;
}

void setReportClock(ReportClock clock) { g_reportClock = clock; }

namespace {
std::string reportClockText(const char* layout) {
    std::time_t now = g_reportClock ? g_reportClock() : std::time(nullptr);
    struct tm utc;
    char buffer[32] = {};
    if (gmtime_r(&now, &utc)) std::strftime(buffer, sizeof buffer, layout, &utc);
    return buffer;
}
}  // namespace

std::string reportTimeText() { return reportClockText("%y%m%d%H%M%SZ"); }

std::string reportInstantText() { return reportClockText("%Y%m%d%H%M%SZ"); }

std::string reportText(const char* data, size_t length) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += kReplacement;
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = utf8SequenceAt(p + i, length - i, &cp);
        if (n == 0 || cp == 0xFFFE || cp == 0xFFFF) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(data + i, n);
        i += n;
    }
    return out;
}

std::string reportElementName(const std::string& raw) {
    std::string name;
    name.reserve(raw.size() + 1);
    for (unsigned char c : raw) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
        name += keep ? static_cast<char>(c) : '_';
    }
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z') || name[0] == '_'))
        name.insert(name.begin(), '_');
    return name;
}

xmlNodePtr addContainer(xmlNodePtr parent, const char* name) {
    xmlNodePtr el = xmlNewChild(parent, nullptr, X(name), nullptr);
    xmlNodeAddContent(el, X("\n"));
    xmlNodeAddContent(parent, X("\n"));
    return el;
}

xmlNodePtr addTextElement(xmlNodePtr parent, const char* name, const std::string& text) {
    xmlNodePtr el = xmlNewChild(parent, nullptr, X(name), nullptr);
    if (!text.empty()) {
        std::string clean = reportText(text.data(), text.size());
        xmlNodeAddContentLen(el, X(clean.c_str()), static_cast<int>(clean.size()));
    }
    xmlNodeAddContent(parent, X("\n"));
    return el;
}

// ---- Builders ----

void addTimeStampInfo(xmlNodePtr node, const TS_INFO* t) {
    addTextElement(node, "digestAlgorithm", recordText(t->digestAlgorithm));
    addTextElement(node, "timeStampImprintAlgorithm", recordText(t->timeStampImprintAlgorithm));
    addTextElement(node, "timeStampImprint", recordText(t->timeStampImprint));
    addTextElement(node, "timeStampSerial", recordText(t->timeStampSerial));
    addTextElement(node, "timeStampDate", recordText(t->timeStampDate));
    addRevocationInfo(node, t);
    addVerdict(node, kTimeStampTests, t->status, t->revocationInfo != nullptr, keptVerdict(t));
    addIssuerSerialWarning(node, t->status);
}

void addCounterSignerInfo(xmlNodePtr parent, const SignerRecord* q, const ZelVerdict* verdict, int depth) {
    xmlNodePtr el = addContainer(parent, "countersigner");
    xmlNewProp(el, X("cadesCompliant"), X(cadesText(q->status)));
    addCertInfo(el, q);
    addSignatureDetails(el, q, true);
    addVerdict(el, kCounterSignerTests, q->status, q->revocationInfo != nullptr, verdict);
    addIssuerSerialWarning(el, q->status);
    addSignatureTimeStamp(el, q->timeStamp);
    addCounterSigners(el, q, depth + 1);
}

void ConvertP7MResultIntoXML(xmlNodePtr root, const VerifyResult* result, const std::vector<std::string>* uncovered) {
    g_logger.debug(0, "--> ConvertP7MResultIntoXML", "%s", "");
    xmlNodePtr signedData = addFileElement(root, "signedData", result);
    if (result->resultCode != 0) {
        addErrorForm(signedData, result->resultCode);
        return;
    }
    const SignerList* list = result->signerList;
    if (!list || !list->records || list->count <= 0) return;
    const std::string fileName = recordText(result->fileName);
    const char* complianceName = isXmlFileName(fileName.c_str()) ? "xadesCompliant" : "cadesCompliant";
    for (int32_t i = 0; i < list->count; ++i) {
        const SignerRecord* r = &list->records[i];
        g_logger.debug(0, "ConvertP7MResultIntoXML", "signatureCount: %d, i: %d", list->count, i);
        xmlNodePtr signer = addContainer(signedData, "signer");
        xmlNewProp(signer, X(complianceName), X(cadesText(r->status)));
        addCertInfo(signer, r);
        g_logger.debug(0, "ConvertP7MResultIntoXML", "signingTime: %s", recordText(r->signingTime).c_str());
        addSignatureDetails(signer, r, false);
        addVerdict(signer, kSignerTests, r->status, result->revocationCheck != 0,
                   keptVerdict(list->records, list->count, i));
        addCoverage(signer, r->status, result->fileType,
                    uncovered && static_cast<size_t>(i) < uncovered->size() ? (*uncovered)[i] : std::string());
        addIssuerSerialWarning(signer, r->status);
        addSignatureTimeStamp(signer, r->timeStamp);
        addCounterSigners(signer, r, 1);
    }
}

void ConvertTimeStampResultIntoXML(xmlNodePtr root, const VerifyResult* result) {
    xmlNodePtr ts = addFileElement(root, "timeStamp", result);
    if (result->resultCode != 0) {
        addErrorForm(ts, result->resultCode);
        return;
    }
    if (!result->timeStampInfo) return;
    addCertInfo(ts, result->timeStampInfo);
    addTimeStampInfo(ts, result->timeStampInfo);
}

uint32_t ConvertResultIntoXML(VerifyContext* ctx, VerifyResult* result) {
    g_logger.debug(0, "--> ConvertResultIntoXML", "%s", "");
    const std::string reportFile = recordText(ctx->reportFile);
    xmlChar* text = nullptr;
    int size = 0;
    try {
        std::unique_ptr<xmlDoc, DocDeleter> doc(xmlNewDoc(X("1.0")));
        if (!doc) throw ZEL_ERROR_OUT_OF_MEMORY;
        xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, X("Vantor"), nullptr);
        if (!root) throw ZEL_ERROR_OUT_OF_MEMORY;
        xmlDocSetRootElement(doc.get(), root);
        xmlNodeAddContent(root, X("\n"));
        xmlNewProp(root, X("release"), X("1.0"));
        xmlNewProp(root, X("releaseDate"), X("15/04/2013"));
        xmlNewProp(root, X("useProxy"), X(g_settings.proxyHost[0] != '\0' ? "enabled" : "disabled"));
        xmlNewProp(root, X("downloadCRL"), X(ctx->revocation ? "enabled" : "disabled"));
        switch (result->fileType) {
        case VANTOR_FILETYPE_P7M:
        case VANTOR_FILETYPE_PDF:
            ConvertP7MResultIntoXML(root, result);
            break;
        case VANTOR_FILETYPE_XML:
            ConvertP7MResultIntoXML(root, result, &ctx->uncoveredElements);
            break;
        case VANTOR_FILETYPE_M7M:
        case VANTOR_FILETYPE_TSD:
            ConvertP7MResultIntoXML(root, result);
            ConvertTimeStampResultIntoXML(root, result);
            break;
        case VANTOR_FILETYPE_TSR:
        case VANTOR_FILETYPE_TST:
            ConvertTimeStampResultIntoXML(root, result);
            break;
        default:
            // Refused before any flow ran (no input file, a type that is
            // not verified): the failure still has its code and words.
            if (result->resultCode != 0) ConvertP7MResultIntoXML(root, result);
            break;
        }
        xmlNodeAddContent(root, X("\n"));
        xmlDocDumpFormatMemory(doc.get(), &text, &size, 1);
        if (!text || size < 0) throw ZEL_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        xmlFree(text);
        return failWith(VANTOR_ERROR_GENERIC, "<-- ConvertResultIntoXML", "report %s: cannot be built (%s)",
                        reportFile.c_str(), exceptionInWords().c_str());
    }
    // The report never replaces a file it reports on.
    const bool verified = sameFile(reportFile.c_str(), ctx->inputFile) || sameFile(reportFile.c_str(), ctx->plainTextFile);
    const ZelFileResult written = verified ? ZelFileResult::refusal("it is a file the verification read")
                                           : writeFileAtomically(reportFile, text, static_cast<size_t>(size));
    xmlFree(text);
    if (!written) return unwritableFile("<-- ConvertResultIntoXML", "report ", reportFile.c_str(), written);
    return 0;
}
