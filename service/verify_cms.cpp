// CMS envelope verification flow (".p7m"): every SignerInfo of every nested
// envelope becomes one SignerRecord of a single SignerList, outermost level
// first, with its countersigners and its signature time stamp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "pki/CMS.h"
#include "service/barrier.h"
#include "service/flows.h"
#include "service/records.h"
#include "service/report.h"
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

// "the time-stamp attribute", "time-stamp attribute 2": one of a signer's
// signature time-stamp attributes, counted from 1.
std::string timeStampAttributeName(const cms::AttributeValue& token, bool severalAttributes) {
    return severalAttributes ? "time-stamp attribute " + std::to_string(token.attribute)
                             : std::string("the time-stamp attribute");
}

// Checks one value of a signature time-stamp attribute into ts: RFC 3161
// Appendix A, the value is a TimeStampToken, a ContentInfo holding a
// SignedData, whose imprint is the digest of the signature value. A value
// that is not one, or that cannot be read as one, is this record's failure
// in words naming the value, kept in ts; the signer's own verdict stands.
// why: the verdict the refusal is added to (quiet: its line is written at
// debug level only). False for a value that is no token; true for a token
// read and checked, whatever its verdict.
bool checkSignatureTimeStamp(const cms::AttributeValue& value, const std::string& attribute,
                             const CASN1OctetString& signature, int revocation, TS_INFO* ts, ZelVerdict why) {
    const std::string name = attribute + "'s value " + std::to_string(value.value);
    try {
        if (value.value == 0) {
            refuseWith(&why, "verify_signed_document 2", "%s has no value", attribute.c_str());
        } else if (value.object.getTag() != 0x30) {
            refuseWith(&why, "verify_signed_document 2", "%s is %s, not a ContentInfo", name.c_str(),
                       cms::valueInWords(value.object).c_str());
        } else {
            CTimeStampToken token(value.object);
            if (!CASN1ObjectIdentifier(cms::kOidSignedData).equals(token.getContentType())) {
                refuseWith(&why, "verify_signed_document 2", "%s is a ContentInfo that does not hold a SignedData",
                           name.c_str());
            } else {
                verifyTST(token, ts, revocation);
                checkTimeStampImprint(token.getTSTInfo(), signature.value.getData(), signature.value.getLength(), ts,
                                      "the signature value");
                return true;
            }
        }
    } catch (...) {
        refuseWith(&why, "verify_signed_document 2", "%s cannot be read as a time-stamp token (%s)", name.c_str(),
                   exceptionInWords().c_str());
    }
    ts->status &= ~VANTOR_STATUS_SIGNATURE_VALID;
    if (const ZelVerdict* kept = keptVerdict(ts)) why.add(kept->words());
    keepVerdict(ts, why);
    return false;
}

// Failing time-stamp tokens after the first named each in the record's
// words and the log; past them one line says how many more failed.
constexpr u32 kNamedTokenFailures = 8;

// The signature time stamps of a SignerInfo, bound to that signer's
// signature value. The record shows the first value of the time-stamp
// attributes. Every other one is judged by the rule a time-stamp record is
// (timeStampFailure): one that is not valid (a token lifted from another
// signature, one of a TSA outside the CA directory, one that is no token)
// takes the signature bit from the record, with a line naming it and the
// condition it fails. A token the signer carries twice (the same DER) is
// verified once: its copies add no check and no revocation request.
void fillSignatureTimeStamp(const CSignerInfo& signer, int revocation, EnvelopeWork& work, TS_INFO** field) {
    std::vector<cms::AttributeValue> tokens =
        cms::attributeValues(signer.getUnsignedAttributes(), CASN1ObjectIdentifier(cms::kOidTimeStampToken));
    if (tokens.empty()) {
        g_logger.debug(0, "verify_signed_document 2", "Doesn't Have TimeStamp");
        *field = nullptr;
        return;
    }
    g_logger.debug(0, "verify_signed_document 2", "Has TimeStamp");
    TS_INFO* ts = allocTsInfo();
    *field = ts;
    const bool several = tokens.back().attribute > 1;
    CASN1OctetString signature = signer.getEncryptedDigest();
    // Every value is charged as a signature verified, read or not, so that
    // neither the checks nor the words outgrow the envelope.
    const u32 verified = work.take(static_cast<u32>(tokens.size()));
    if (verified == 0) {
        ts->status &= ~VANTOR_STATUS_SIGNATURE_VALID;
        ZelVerdict why;
        work.refuse(why);
        keepVerdict(ts, why);
        return;
    }
    checkSignatureTimeStamp(tokens[0], timeStampAttributeName(tokens[0], several), signature, revocation, ts,
                            ZelVerdict());
    // What the others add is gathered here, after the first token's words,
    // and kept once.
    ZelVerdict why;
    if (const ZelVerdict* first = keptVerdict(ts)) why = *first;
    auto der = [](const CASN1Object& o) {
        return std::make_pair(o.getTag(), std::string_view(reinterpret_cast<const char*>(o.value.getData()),
                                                           o.value.getLength()));
    };
    std::set<std::pair<u8, std::string_view>> seen;
    seen.insert(der(tokens[0].object));
    u32 failing = 0;
    for (size_t k = 1; k < verified; ++k) {
        if (!seen.insert(der(tokens[k].object)).second) continue;
        const std::string attribute = timeStampAttributeName(tokens[k], several);
        const bool named = failing < kNamedTokenFailures;
        std::unique_ptr<TS_INFO, void (*)(TS_INFO*)> other(allocTsInfo(), freeTsInfo);
        const bool read = checkSignatureTimeStamp(tokens[k], attribute, signature, revocation, other.get(),
                                                  named ? ZelVerdict() : ZelVerdict::quiet());
        const char* failure = timeStampFailure(other->status, revocation != 0);
        if (!failure) continue;
        if (++failing > kNamedTokenFailures) continue;
        const ZelVerdict* kept = keptVerdict(other.get());
        const std::string words = kept ? kept->words() : std::string();
        if (!read) {
            why.add(words);  // they name the value
            continue;
        }
        // The words of a refused signature value say why it is refused; any
        // other condition is named as the report names it.
        std::string reason = failure;
        if (!words.empty()) reason = (other->status & VANTOR_STATUS_SIGNATURE_VALID) ? reason + ": " + words : words;
        refuseWith(&why, "verify_signed_document 2", "%s's value %u does not verify: %s", attribute.c_str(),
                   tokens[k].value, reason.c_str());
    }
    if (failing > kNamedTokenFailures)
        refuseWith(&why, "verify_signed_document 2", "%u more time-stamp tokens do not verify",
                   failing - kNamedTokenFailures);
    if (verified < tokens.size()) work.refuse(why);
    if (failing > 0 || verified < tokens.size()) {
        ts->status &= ~VANTOR_STATUS_SIGNATURE_VALID;
        keepVerdict(ts, why);
    }
}

uint32_t verify_countersignature(VerifyContext* ctx, const CSignerInfo& parent, const CertificateIndex& certificates,
                                 SignerRecord* parentRecord, SharedCertificateBlocks& shared, EnvelopeWork& work,
                                 int depth) {
    // RFC 5652 §11.4: every value of every countersignature attribute is a
    // countersignature; an attribute without a value is its own record's
    // failure, as a time-stamp attribute without one is.
    std::vector<cms::AttributeValue> values =
        cms::attributeValues(parent.getUnsignedAttributes(), CASN1ObjectIdentifier(cms::kOidCountersignature));
    if (values.empty()) return 0;
    g_logger.debug(0, "--> verify_countersignature", "%s", "");
    if (depth >= kMaxVerifyNesting) throw NestingTooDeep();
    const u32 n = static_cast<u32>(values.size());
    // The countersignatures past the work bound share one record that says
    // so, after those verified.
    const u32 verified = work.take(n);
    const u32 records = verified < n ? verified + 1 : n;
    parentRecord->counterSigners = allocSignerRecords(static_cast<int>(records));
    parentRecord->counterSignerCount = static_cast<int32_t>(records);
    for (u32 i = 0; i < verified; ++i) {
        SignerRecord* t = &parentRecord->counterSigners[i];
        const CASN1Object& value = values[i].object;
        // Countersignatures are counted from 1 in words, as time-stamp
        // tokens are.
        const u32 ordinal = i + 1;
        prepareSignerRecord(t, ctx->revocation != 0);
        ZelVerdict why;
        // RFC 5652 §11.4: a countersignature is a SignerInfo; a value that is
        // none is its own record's failure, in words.
        const std::string notSignerInfo = values[i].value == 0 ? std::string() : cms::notSignerInfo(value);
        if (values[i].value == 0 || !notSignerInfo.empty()) {
            if (values[i].value == 0)
                refuseWith(&why, "verify_countersignature", "countersignature attribute %u has no value",
                           values[i].attribute);
            else
                refuseWith(&why, "verify_countersignature", "countersignature %u is %s, not a SignerInfo", ordinal,
                           notSignerInfo.c_str());
            keepVerdict(parentRecord->counterSigners, parentRecord->counterSignerCount, static_cast<int32_t>(i), why);
            continue;
        }
        CSignerInfo q(value);
        // A countersigner whose certificate the envelope lacks cannot be
        // checked: its own record says so, its signer's stands.
        std::unique_ptr<CCertificate> certificate = findSignerCertificate(q, certificates);
        t->status = parent.verifyCountersignature(q, certificates, t->revocationInfo, &why);
        if (!certificate)
            refuseWith(&why, "verify_countersignature", "countersignature %u: certificate not found in the envelope",
                       ordinal);
        keepVerdict(parentRecord->counterSigners, parentRecord->counterSignerCount, static_cast<int32_t>(i), why);
        g_logger.debug(0, "verify_countersignature", "verify result: %x", t->status);
        fillSignerRecord(t, certificate.get(), q, &shared);
        fillSignatureTimeStamp(q, ctx->revocation, work, &t->timeStamp);
        verify_countersignature(ctx, q, certificates, t, shared, work, depth + 1);
        g_logger.debug(0, "verify_countersignature", "Set SI: %d", static_cast<int>(i));
    }
    if (verified < n) {
        ZelVerdict why;
        work.refuse(why);
        keepVerdict(parentRecord->counterSigners, parentRecord->counterSignerCount, static_cast<int32_t>(verified),
                    why);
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
        CSignerInfo signer = document.getSignerInfo(static_cast<u32>(i));
        std::unique_ptr<CCertificate> certificate = findSignerCertificate(signer, certificates);
        // A signer of the outermost envelope without its certificate makes
        // the file unreadable (verify_p7m); one of a nested envelope is that
        // record's failure, in words, as a countersigner's is.
        if (!certificate && depth == 0)
            throw std::runtime_error("signer " + std::to_string(i) + ": certificate not found in the envelope");
        ZelVerdict why;
        if (work.take(1) == 0) {
            // Past the work bound: the record stays empty but for its verdict.
            work.refuse(why);
            keepVerdict(list->records, list->count, first + i, why);
            continue;
        }
        prepareSignerRecord(r, ctx->revocation != 0);
        r->status = document.verify(static_cast<u32>(i), r->revocationInfo, &why);
        if (!certificate)
            refuseWith(&why, "verify_signed_document 2",
                       "signer %d of the envelope at nesting level %d: certificate not found in the envelope", i,
                       depth);
        keepVerdict(list->records, list->count, first + i, why);
        g_logger.debug(0, "verify_signed_document 2", "verify result: %x", r->status);
        fillSignerRecord(r, certificate.get(), signer, &shared);
        verify_countersignature(ctx, signer, certificates, r, shared, work, 0);
        fillSignatureTimeStamp(signer, ctx->revocation, work, &r->timeStamp);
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
