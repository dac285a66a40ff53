// PDF verification flow (".pdf"): one SignerRecord per signed signature
// field of the form, in /Fields order, each verified over its own byte
// ranges.
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "pki/CSignedDocument.h"
#include "service/atomicfile.h"
#include "service/barrier.h"
#include "service/flows.h"
#include "service/formats/PDFVerifier.h"
#include "service/records.h"
#include "service/recordfill.h"
#include "service/verify_flows.h"

namespace {

void* ptr(VerifyContext* ctx) { return ctx; }

const char* const kTagExit = "<-- verify_pdf";

// The codes of the PDF layer for one field (-1 to -8). No status word has
// bit 31 set but VANTOR_STATUS_NO_CONTENT (-2 as a signed value), which the
// verifier never returns for a PDF signature.
bool isFieldFailure(uint32_t status) {
    int32_t v = static_cast<int32_t>(status);
    return v < 0 && v >= -8;
}

// Empties the list after a field that cannot be read: no record is handed
// out half filled.
void dropRecords(SignerList* list) {
    releaseSignerRecords(list->records, list->count);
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

// Verifies signed field number i into the record r. A signature that
// cannot be read (its /ByteRange or /Contents damaged, no CMS signedData,
// past the bound of the work for one document) gets a record with status 0
// and a line saying why, and the other signatures are verified all the
// same.
void verifyField(VerifyContext* ctx, PDFVerifier& verifier, const pdfhelper::FieldFacts& field, int i,
                 SignerRecord* r, ZelVerdict& why) {
    const bool revocation = ctx->revocation != 0;
    prepareSignerRecord(r, revocation);
    PdfSignature signature;
    if (const char* unread = verifier.ReadSignature(field, signature)) {
        g_logger.error(0, "verify_pdf", "Context: %p, signature %d not verified: %s", ptr(ctx), i, unread);
        why.add(unread);
        r->status = 0;
        return;
    }
    const CSignedDocument& cms = *signature.cms;
    CSignerInfo signer = cms.getSignerInfo(0);
    std::unique_ptr<CCertificate> certificate = findSignerCertificate(signer, cms.getCertificates());

    uint32_t status = verifier.VerifySignatureField(field, signature, r->revocationInfo, &why);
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
    if (!readWholeFile(ctx->inputFile, bytes)) return unreadableFile(kTagExit, "", ctx->inputFile);
    PDFVerifier verifier;
    uint32_t code = verifier.Load(bytes, ctx->inputFile);
    if (code) return code;  // its line is written
    const pdfhelper::FieldsAnswer& answer = verifier.Fields();
    if (answer.walk < 0 && answer.walk > -4)  // no catalog: no list to give
        return failWith(VANTOR_ERROR_GENERIC, kTagExit, "%s: the PDF has no document catalog (%s)", ctx->inputFile,
                        answer.walk == -1   ? "its trailer is not a dictionary"
                        : answer.walk == -2 ? "its trailer has no /Root reference"
                                            : "its /Root is not a dictionary");
    const int n = static_cast<int>(answer.fields.size());
    *signers = allocSignerList(n);
    SignerList* list = *signers;

    // Fields that share one signature dictionary share its verification:
    // the first such field's record is copied, so that the time stays
    // linear in the number of fields.
    std::map<std::pair<uint32_t, uint32_t>, int> verified;
    for (int i = 0; i < n; ++i) {
        const pdfhelper::FieldFacts& field = answer.fields[static_cast<size_t>(i)];
        if (field.code) {
            dropRecords(list);
            return failWith(static_cast<uint32_t>(field.code), kTagExit, "%s: signed field %d has no /Rect",
                            ctx->inputFile, i);
        }
        const std::pair<uint32_t, uint32_t> value(field.valueObject, field.valueGeneration);
        auto same = verified.find(value);
        SignerRecord* r = &list->records[i];
        if (same != verified.end()) {
            copySignerRecord(r, list->records[same->second]);
            if (const ZelVerdict* kept = keptVerdict(list->records, list->count, same->second))
                keepVerdict(list->records, list->count, i, *kept);
            continue;
        }
        ZelVerdict why;
        verifyField(ctx, verifier, field, i, r, why);
        keepVerdict(list->records, list->count, i, why);
        verified.emplace(value, i);
    }
    g_logger.info(0, "<-- verify_pdf", "Context: %p", ptr(ctx));
    return 0;
}
