// CMS envelope verification flow (".p7m"): every SignerInfo of every nested
// envelope becomes one SignerRecord of a single SignerList, outermost level
// first, with its countersigners and its signature time stamp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "pki/CMS.h"
#include "service/barrier.h"
#include "service/flows.h"
#include "service/records.h"
#include "service/recordfill.h"
#include "service/verify_flows.h"
#include "service/workbudget.h"

namespace {

// The work of one envelope grows with its size, whatever its signers and
// countersigners ask: every signature and countersignature verified is
// charged kSignatureWork octets against a bound of 8 times the envelope's
// size and 64 MB, the bound of PDF verification. The charge stands for what
// one verification costs beside the reading of its octets (an RSA
// operation, the certificate's checks, a record of some 3 kB), so that
// neither the time nor the records outgrow the file: at most 4,096
// signatures and one more per 2 kB of envelope.
constexpr unsigned long long kWorkPerEnvelopeByte = 8;
constexpr unsigned long long kWorkAllowance = 64ull << 20;
constexpr unsigned long long kSignatureWork = 16ull << 10;
const char* const kTooMuchWork = "not verified: the envelope asks for more work than its size allows";

class EnvelopeWork {
public:
    explicit EnvelopeWork(u32 envelopeSize)
        : m_budget(kWorkPerEnvelopeByte * envelopeSize + kWorkAllowance) {}

    // How many of n signatures the bound still allows, charged.
    u32 take(u32 n) {
        const unsigned long long allowed = m_budget.left() / kSignatureWork;
        const u32 k = allowed < n ? static_cast<u32>(allowed) : n;
        m_budget.spend(k * kSignatureWork);
        return k;
    }
    // The verdict of signatures left unverified: its error line is written
    // once per envelope, whatever the number of records that say it.
    void refuse(ZelVerdict& why) {
        if (m_said) {
            why.add(kTooMuchWork);
            return;
        }
        m_said = true;
        refuseWith(&why, "verify_signed_document", "%s", kTooMuchWork);
    }

private:
    WorkBudget m_budget;
    bool m_said = false;
};

// The signature time stamp of a SignerInfo, bound to that signer's
// signature value: a token whose imprint is not the digest of the signature
// value (a token lifted from another signature) loses its signature bit.
void fillSignatureTimeStamp(const CSignerInfo& signer, int revocation, TS_INFO** field) {
    if (!signer.hasTimeStampToken()) {
        g_logger.debug(0, "verify_signed_document 2", "Doesn't Have TimeStamp");
        *field = nullptr;
        return;
    }
    g_logger.debug(0, "verify_signed_document 2", "Has TimeStamp");
    TS_INFO* ts = allocTsInfo();
    *field = ts;
    CTimeStampToken token(signer.getTimeStampToken());
    verifyTST(token, ts, revocation);
    CASN1OctetString signature = signer.getEncryptedDigest();
    checkTimeStampImprint(token.getTSTInfo(), signature.value.getData(), signature.value.getLength(), ts);
}

uint32_t verify_countersignature(VerifyContext* ctx, const CSignerInfo& parent, const CertificateIndex& certificates,
                                 SignerRecord* parentRecord, SharedCertificateBlocks& shared, EnvelopeWork& work,
                                 int depth) {
    g_logger.debug(0, "--> verify_countersignature", "%s", "");
    if (depth >= kMaxVerifyNesting) throw NestingTooDeep();
    CASN1SetOf counterSignatures = parent.getCountersignatures();
    const u32 n = counterSignatures.getCount();
    // The countersignatures past the work bound share one record that says
    // so, after those verified.
    const u32 verified = work.take(n);
    const u32 records = verified < n ? verified + 1 : n;
    if (records > 0) {
        parentRecord->counterSigners = allocSignerRecords(static_cast<int>(records));
        parentRecord->counterSignerCount = static_cast<int32_t>(records);
        for (u32 i = 0; i < verified; ++i) {
            SignerRecord* t = &parentRecord->counterSigners[i];
            CSignerInfo q(counterSignatures.elementAt(i));
            // A countersigner whose certificate the envelope lacks cannot be
            // checked: its own record says so, its signer's stands.
            std::unique_ptr<CCertificate> certificate = findSignerCertificate(q, certificates);
            prepareSignerRecord(t, ctx->revocation != 0);
            ZelVerdict why;
            t->status = parent.verifyCountersignature(q, certificates, t->revocationInfo, &why);
            if (!certificate)
                refuseWith(&why, "verify_countersignature", "countersignature %u: certificate not found in the envelope",
                           i);
            keepVerdict(parentRecord->counterSigners, parentRecord->counterSignerCount, static_cast<int32_t>(i), why);
            g_logger.debug(0, "verify_countersignature", "verify result: %x", t->status);
            fillSignerRecord(t, certificate.get(), q, &shared);
            fillSignatureTimeStamp(q, ctx->revocation, &t->timeStamp);
            if (q.getCountersignatures().getCount() > 0)
                verify_countersignature(ctx, q, certificates, t, shared, work, depth + 1);
            g_logger.debug(0, "verify_countersignature", "Set SI: %d", static_cast<int>(i));
        }
        if (verified < n) {
            ZelVerdict why;
            work.refuse(why);
            keepVerdict(parentRecord->counterSigners, parentRecord->counterSignerCount,
                        static_cast<int32_t>(verified), why);
        }
    }
    g_logger.debug(0, "--> verify_countersignature", "%s", "");
    return 0;
}

// The records a document yields: its own SignerInfos and those of the
// envelopes nested in its content. A document without content (detached)
// throws here: nested, it ends the count at the level above, whose content
// it is, so that its signers, which have nothing to be verified over, get no
// record; outermost, it reaches the caller (a ".tsd" then has none).
int embeddedCount(const CSignedDocument& document, int depth) {
    g_logger.debug(0, "--> getEmbeddedSignatureCount", "%s", "");
    int own = static_cast<int>(document.getSignerInfos().getCount());
    CASN1Content content = document.getContentBytes();
    std::unique_ptr<CSignedDocument> inner;
    try {
        inner.reset(new CSignedDocument(content));
    } catch (...) {
        inner.reset();
    }
    if (inner) {
        if (depth + 1 >= kMaxVerifyNesting) throw NestingTooDeep();
        try {
            int count = own + embeddedCount(*inner, depth + 1);
            g_logger.debug(0, "getEmbeddedSignatureCount", "Signature count: %d", count);
            return count;
        } catch (const NestingTooDeep&) {
            throw;
        } catch (...) {
        }
    }
    g_logger.debug(0, "getEmbeddedSignatureCount", "Not embedded signature");
    g_logger.debug(0, "getEmbeddedSignatureCount", "Signature Count: %d", own);
    return own;
}

uint32_t walkLevel(int first, VerifyContext* ctx, const CSignedDocument& document, SignerList* list,
                   SharedCertificateBlocks& shared, EnvelopeWork& work, int depth) {
    g_logger.debug(0, "--> verify_signed_document 2", "Index: %d", first);
    const CertificateIndex& certificates = document.getCertificateIndex();
    int m = static_cast<int>(document.getSignerInfos().getCount());
    g_logger.debug(0, "verify_signed_document 2", "sigCount: %d", m);
    for (int i = 0; i < m; ++i) {
        if (first + i >= list->count) break;
        SignerRecord* r = &list->records[first + i];
        CCertificate certificate = document.getSignerCertificate(static_cast<u32>(i));
        CSignerInfo signer = document.getSignerInfo(static_cast<u32>(i));
        ZelVerdict why;
        if (work.take(1) == 0) {
            // Past the work bound: the record stays empty but for its verdict.
            work.refuse(why);
            keepVerdict(list->records, list->count, first + i, why);
            continue;
        }
        prepareSignerRecord(r, ctx->revocation != 0);
        r->status = document.verify(static_cast<u32>(i), r->revocationInfo, &why);
        keepVerdict(list->records, list->count, first + i, why);
        g_logger.debug(0, "verify_signed_document 2", "verify result: %x", r->status);
        fillSignerRecord(r, &certificate, signer, &shared);
        if (signer.getCountersignatures().getCount() > 0)
            verify_countersignature(ctx, signer, certificates, r, shared, work, 0);
        fillSignatureTimeStamp(signer, ctx->revocation, &r->timeStamp);
    }
    try {
        CSignedDocument inner(document.getContentBytes());
        if (depth + 1 >= kMaxVerifyNesting) throw NestingTooDeep();
        g_logger.debug(0, "<-- verify_signed_document 2", "%s", "");
        return walkLevel(first + m, ctx, inner, list, shared, work, depth + 1);
    } catch (const NestingTooDeep&) {
        throw;
    } catch (...) {
        g_logger.debug(0, "verify_signed_document 2", "no embedded signature");
        g_logger.info(0, "<-- verify_signed_document", "Context: %p", static_cast<void*>(ctx));
        return 0;
    }
}

// The document with the detached content attached to its SignedData; the
// content is released as soon as the SignedData holds it.
std::unique_ptr<CSignedDocument> withContent(const CSignedDocument& document, ZelByteArray content) {
    CSignedData signedData = document.getSignedData();
    signedData.setContent(content);
    content = ZelByteArray();
    ZelByteArray bytes;
    {
        CContentInfo envelope{CASN1ObjectIdentifier(cms::kOidSignedData), signedData};
        signedData = CSignedData(CASN1Object());
        envelope.toByteArray(bytes);
    }
    return std::unique_ptr<CSignedDocument>(new CSignedDocument(std::move(bytes)));
}

}  // namespace

void copyRecordText(char* field, size_t size, const char* text, size_t length) {
    if (size == 0) return;
    if (!text) length = 0;
    if (length > size - 1) length = size - 1;
    if (length) std::memcpy(field, text, length);
    field[length] = '\0';
}

int getEmbeddedSignatureCount(const CSignedDocument& document) { return embeddedCount(document, 0); }

uint32_t verify_signed_document(VerifyContext* ctx, CSignedDocument& document, SignerList** signers) {
    g_logger.info(0, "--> verify_signed_document", "Context: %p", static_cast<void*>(ctx));
    try {
        int n = getEmbeddedSignatureCount(document);
        g_logger.info(0, "verify_signed_document", "Signature Count: %d", n);
        if (n == 0) throw NoSignerInfo();
        *signers = allocSignerList(n);
        // The records of the document share the blocks of the certificates
        // they name alike.
        SharedCertificateBlocks shared;
        EnvelopeWork work(document.getSize());
        return walkLevel(0, ctx, document, *signers, shared, work, 0);
    } catch (const NestingTooDeep&) {
        return failWith(VANTOR_ERROR_INVALID_FILE, "<-- verify_signed_document",
                        "%s: envelopes or countersignatures nested deeper than %d levels", ctx->inputFile,
                        kMaxVerifyNesting);
    }
}

uint32_t attachNamedContent(VerifyContext* ctx, const char* exitTag, std::unique_ptr<CSignedDocument>& document) {
    const bool named = ctx->plainTextFile[0] != '\0';
    if (!document->isDetached() && !named) return 0;
    if (!named)
        return failWith(VANTOR_ERROR_DETACHED_PKCS7, exitTag,
                        "%s: a detached signature, and no file of the signed content is set (option %d)",
                        ctx->inputFile, VANTOR_OPT_PLAINTEXT);
    ZelByteArray content;
    if (uint32_t code = readNamedFile(exitTag, "signed content ", ctx->plainTextFile, content)) return code;
    // The content the host names is the content verified, as `openssl cms
    // -verify -content` verifies it; the envelope's own is set aside.
    if (!document->isDetached())
        g_logger.warning(0, "verify_signed_document",
                         "%s carries its own content as well; the signatures are verified over %s (option %d)",
                         ctx->inputFile, ctx->plainTextFile, VANTOR_OPT_PLAINTEXT);
    document = withContent(*document, std::move(content));
    return 0;
}

uint32_t verify_p7m(VerifyContext* ctx, SignerList** signers, TS_INFO**) {
    g_logger.info(0, "--> verify_p7m", "Context: %p", static_cast<void*>(ctx));
    const char* const tag = "<-- verify_p7m";
    ZelByteArray bytes;
    if (uint32_t code = readNamedFile(tag, "", ctx->inputFile, bytes)) return code;
    std::unique_ptr<CSignedDocument> document;
    try {
        document.reset(new CSignedDocument(std::move(bytes)));
    } catch (...) {
        return failWith(VANTOR_ERROR_INVALID_FILE, tag, "%s: not a CMS SignedData (%s)", ctx->inputFile,
                        signedDocumentErrorInWords().c_str());
    }
    try {
        // A certificates-only SignedData (no SignerInfo, no content) is not
        // a detached signature waiting for its content.
        if (document->isDetached() && document->getSignerInfos().getCount() == 0) throw NoSignerInfo();
        uint32_t code = attachNamedContent(ctx, "<-- verify_p7m", document);
        if (code != 0) return code;
        return verify_signed_document(ctx, *document, signers);
    } catch (const NoSignerInfo&) {
        return failWith(VANTOR_ERROR_INVALID_FILE, tag, "%s: a CMS SignedData without any SignerInfo", ctx->inputFile);
    } catch (...) {
        return failWith(VANTOR_ERROR_INVALID_FILE, tag, "%s: the CMS SignedData cannot be read (%s)", ctx->inputFile,
                        exceptionInWords().c_str());
    }
}
