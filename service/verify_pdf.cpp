// PDF verification flow (".pdf"): one SignerRecord per signed signature
// field of the form, in /Fields order, each verified over its own byte
// ranges.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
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

// Empties the list when a field cannot be read: no record is handed out
// half filled. No record is filled yet.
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

// The signature of a field whose record is not a copy, as read from the
// file; why it cannot be verified, or null.
struct ReadField {
    int field;
    PdfSignature signature;
    const char* why;
};

// Verifies the signature read for field number i into the record r. A
// signature that cannot be read (its /ByteRange or /Contents damaged, no
// CMS signedData, past the bound of the work for one document) gets a
// record with status 0 and a line saying why, and the other signatures are
// verified all the same.
void verifyField(VerifyContext* ctx, PDFVerifier& verifier, const pdfhelper::FieldFacts& field,
                 const ReadField& read, SignerRecord* r, ZelVerdict& why) {
    const int i = read.field;
    const bool revocation = ctx->revocation != 0;
    prepareSignerRecord(r, revocation);
    if (read.why) {
        g_logger.error(0, "verify_pdf", "Context: %p, signature %d not verified: %s", ptr(ctx), i, read.why);
        why.add(read.why);
        r->status = 0;
        return;
    }
    const PdfSignature& signature = read.signature;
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

// Reads the signature of each field, once for signature dictionaries that
// hold one signature (the same /Contents, /ByteRange and /SubFilter):
// source[i] is the entry of reads that field i's record is made from. Each
// distinct signature is then held once, however many dictionaries repeat
// it, and all are digested in one pass.
void readSignatures(PDFVerifier& verifier, const std::vector<pdfhelper::FieldFacts>& fields,
                    std::vector<ReadField>& reads, std::vector<size_t>& source) {
    std::map<std::tuple<int32_t, std::vector<int64_t>, std::vector<bool>, std::string>, size_t> known;
    for (size_t i = 0; i < fields.size(); ++i) {
        const pdfhelper::FieldFacts& field = fields[i];
        auto entry = known.emplace(
            std::make_tuple(field.contents, field.byteRange.values, field.byteRange.integer, field.subFilter),
            reads.size());
        source.push_back(entry.first->second);
        if (!entry.second) continue;
        reads.push_back(ReadField{static_cast<int>(i), PdfSignature(), nullptr});
        reads.back().why = verifier.ReadSignature(field, reads.back().signature);
    }
    std::vector<PdfSignature*> signatures;
    for (ReadField& read : reads) signatures.push_back(&read.signature);
    verifier.DigestSignatures(signatures);
}

}  // namespace

uint32_t verify_pdf(VerifyContext* ctx, SignerList** signers, TS_INFO**) {
    g_logger.info(0, "--> verify_pdf", "Context: %p", ptr(ctx));
    ZelByteArray bytes;
    if (uint32_t code = readNamedFile(kTagExit, "", ctx->inputFile, bytes)) return code;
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

    for (int i = 0; i < n; ++i) {
        const int32_t refused = answer.fields[static_cast<size_t>(i)].code;
        if (refused) {
            dropRecords(list);
            return failWith(static_cast<uint32_t>(refused), kTagExit, "%s: signed field %d has no /Rect",
                            ctx->inputFile, i);
        }
    }
    if (answer.beyond)
        g_logger.error(0, "verify_pdf", "Context: %p, %s: %llu signatures after the first %zu are not verified",
                       ptr(ctx), ctx->inputFile, static_cast<unsigned long long>(answer.beyond),
                       pdfhelper::kMaxSignatures);
    // Dictionaries that repeat one signature share its verification: the
    // first one's record is copied, so that the time stays linear in the
    // number of fields.
    std::vector<ReadField> reads;
    std::vector<size_t> source;
    readSignatures(verifier, answer.fields, reads, source);
    for (int i = 0; i < n; ++i) {
        const ReadField& read = reads[source[static_cast<size_t>(i)]];
        SignerRecord* r = &list->records[i];
        if (read.field != i) {
            copySignerRecord(r, list->records[read.field]);
            if (const ZelVerdict* kept = keptVerdict(list->records, list->count, read.field))
                keepVerdict(list->records, list->count, i, *kept);
            continue;
        }
        ZelVerdict why;
        verifyField(ctx, verifier, answer.fields[static_cast<size_t>(i)], read, r, why);
        keepVerdict(list->records, list->count, i, why);
    }
    g_logger.info(0, "<-- verify_pdf", "Context: %p", ptr(ctx));
    return 0;
}
