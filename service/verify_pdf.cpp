// PDF verification flow (".pdf"): one SignerRecord per signed signature
// field of the form, in /Fields order, each verified over its own byte
// ranges.
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/ZelLogger.h"
#include "pki/CSignedDocument.h"
#include "service/atomicfile.h"
#include "service/flows.h"
#include "service/formats/PDFVerifier.h"
#include "service/formats/PdfNesting.h"
#include "service/formats/PdfSignatureFields.h"
#include "service/records.h"
#include "service/recordfill.h"
#include "service/verify_flows.h"

namespace {

void* ptr(VerifyContext* ctx) { return ctx; }

// The codes of the PDF layer for one field (-1 to -8). No status word has
// bit 31 set but VANTOR_STATUS_NO_CONTENT (-2 as a signed value), which the
// verifier never returns for a PDF signature.
bool isFieldFailure(uint32_t status) {
    int32_t v = static_cast<int32_t>(status);
    return v < 0 && v >= -8;
}

// Empties the list after a field that cannot be read: no record is handed
// out half filled.
void dropRecords(SignerList* list, int filled) {
    for (int j = 0; j < filled; ++j) releaseSignerRecordContents(&list->records[j]);
    std::free(list->records);
    list->records = nullptr;
    list->count = 0;
}

// The signature time stamp (RFC 3161 Appendix A) of a PDF signer: the
// token's first certificate, its TSTInfo and its status; the imprint fields
// are left empty. A token that does not stamp this signature value loses its
// signature bit, as in the envelope flow.
void fillPdfTimeStamp(const CSignerInfo& signer, bool revocation, TS_INFO** field) {
    *field = nullptr;
    if (!signer.hasTimeStampToken()) return;
    TS_INFO* ts = allocTsInfo();
    *field = ts;
    CTimeStampToken token(signer.getTimeStampToken());
    fillTsInfo(ts, token, revocation);
    ts->timeStampImprintAlgorithm[0] = '\0';
    ts->timeStampImprint[0] = '\0';
    CASN1OctetString value = signer.getEncryptedDigest();
    checkTimeStampImprint(token.getTSTInfo(), value.value.getData(), value.value.getLength(), ts);
}

// Verifies signed field number i into the record r.
void verifyField(VerifyContext* ctx, PDFVerifier& verifier, PoDoFo::PdfObject* field, ZelByteArray&& signature,
                 int i, SignerRecord* r) {
    const bool revocation = ctx->revocation != 0;
    CSignedDocument cms(std::move(signature));
    CSignerInfo signer = cms.getSignerInfo(0);
    std::unique_ptr<CCertificate> certificate = findSignerCertificate(signer, cms.getCertificates());

    prepareSignerRecord(r, revocation);
    uint32_t status = verifier.VerifySignatureField(*verifier.Document(), field, r->revocationInfo);
    if (isFieldFailure(status)) {
        // As a status word the code would read as a set of passed checks.
        g_logger.error(0, "verify_pdf", "Context: %p, signature %d not verified, Error: %x", ptr(ctx), i, status);
        status = 0;
    }
    r->status = status;
    fillSignerRecord(r, certificate.get(), signer);
    // A PDF signature's time and signing certificate are not reported.
    r->signingTime[0] = '\0';
    r->signingCertificateV2[0] = '\0';
    r->sha1AfterJune2011 = 0;
    fillPdfTimeStamp(signer, revocation, &r->timeStamp);
}

}  // namespace

uint32_t verify_pdf(VerifyContext* ctx, SignerList** signers, TS_INFO**) {
    g_logger.info(0, "--> verify_pdf", "Context: %p", ptr(ctx));
    ZelByteArray bytes;
    if (!readWholeFile(ctx->inputFile, bytes)) {
        g_logger.error(0, "<-- verify_pdf", "Context: %p, Error: VANTOR_ERROR_FILE_NOT_FOUND, file: %s", ptr(ctx),
                       ctx->inputFile);
        return VANTOR_ERROR_FILE_NOT_FOUND;
    }
    const std::unique_lock<std::mutex> turn = PdfLibraryTurn();
    if (!PdfNestingWithinLimit(reinterpret_cast<const char*>(bytes.getData()), bytes.getLength())) {
        g_logger.error(0, "<-- verify_pdf", "Context: %p, Error: VANTOR_ERROR_PDF_TOO_DEEP", ptr(ctx));
        return VANTOR_ERROR_PDF_TOO_DEEP;
    }
    PDFVerifier verifier;
    int32_t code = verifier.Load(bytes);
    if (code) {
        g_logger.error(0, "<-- verify_pdf", "Context: %p, Error: %x", ptr(ctx), code);
        return static_cast<uint32_t>(code);
    }
    // The signed fields are walked once; each of them is then reached
    // directly, not by its number (which would walk them again).
    PoDoFo::PdfMemDocument& document = *verifier.Document();
    std::vector<PoDoFo::PdfObject*> fields;
    int32_t walk = CollectSignedSignatureFields(document, fields);
    if (walk < 0 && walk > -4) throw ZEL_ERROR_INVALID;  // no catalog: no list to give
    const int n = static_cast<int>(fields.size());
    *signers = allocSignerList(n);
    SignerList* list = *signers;

    // Fields that share one signature dictionary share its verification:
    // the first such field's record is copied, so that the time stays
    // linear in the number of fields.
    std::map<PoDoFo::PdfReference, int> verified;
    for (int i = 0; i < n; ++i) {
        PoDoFo::PdfObject* field = fields[static_cast<size_t>(i)];
        const PoDoFo::PdfReference value = field->GetDictionary().GetKey(PoDoFo::PdfName("V"))->GetReference();
        auto same = verified.find(value);
        ZelByteArray signature;
        int32_t rect[4];
        code = same != verified.end() ? verifier.GetSignatureRect(document, field, rect)
                                      : verifier.GetSignatureField(document, field, signature, rect);
        if (code) {
            dropRecords(list, i);
            g_logger.error(0, "<-- verify_pdf", "Context: %p, Error: %x", ptr(ctx), code);
            return static_cast<uint32_t>(code);
        }
        SignerRecord* r = &list->records[i];
        if (same != verified.end()) {
            copySignerRecord(r, list->records[same->second]);
            continue;
        }
        verifyField(ctx, verifier, field, std::move(signature), i, r);
        verified.emplace(value, i);
    }
    g_logger.info(0, "<-- verify_pdf", "Context: %p", ptr(ctx));
    return 0;
}
