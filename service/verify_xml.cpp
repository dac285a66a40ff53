// XML signature verification flow (".xml"): one SignerRecord per
// ds:Signature of the document, in document order.
#include <new>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "service/flows.h"
#include "service/formats/CXAdESVerifier.h"
#include "service/formats/XmlTree.h"
#include "service/recordfill.h"
#include "service/records.h"
#include "service/verify_flows.h"

namespace {

const char* const kTagExit = "<-- verify_xml";

}  // namespace

uint32_t verify_xml(VerifyContext* ctx, SignerList** signers, TS_INFO**) {
    void* c = static_cast<void*>(ctx);
    g_logger.info(0, "--> verify_xml", "Context: %p", c);
    ctx->uncoveredElements.clear();
    CXAdESVerifier verifier;
    // A failure the verifier does not turn into a signature's words gives
    // the exception barrier's code, with the words; an allocation failure
    // travels on. (A ds:X509Certificate that is no certificate fails only
    // its signature.)
    auto unreadable = [&] {
        return failWith(VANTOR_ERROR_GENERIC, kTagExit, "%s: an XML Signature cannot be read (%s)", ctx->inputFile,
                        exceptionInWords().c_str());
    };
    bool loaded = false;
    try {
        loaded = verifier.Load(ctx->inputFile, ctx->plainTextFile);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (long v) {
        if (v == ZEL_ERROR_OUT_OF_MEMORY) throw;
        return unreadable();
    } catch (...) {
        return unreadable();
    }
    if (!loaded) return failWith(VANTOR_ERROR_INVALID_FILE, kTagExit, "%s: %s", ctx->inputFile, verifier.refusal());
    const int count = verifier.getCount();
    SignerList* list = allocSignerList(count);
    *signers = list;
    for (int i = 0; i < count; ++i) {
        SignerRecord* r = &list->records[i];
        prepareSignerRecord(r, ctx->revocation != 0);
        std::string oid = verifier.GetDigestAlgorithmOid(i).toText();
        copyRecordText(r->digestAlgorithm, oid.c_str(), oid.size());
        r->status = verifier.Verify(i, r->revocationInfo);
        const CCertificate* certificate = verifier.getSignature(i).x509Certificate.get();
        if (certificate) fillCertificateRecord(r, *certificate);
        ctx->uncoveredElements.push_back(verifier.getSignature(i).firstUncovered);
        // Validated as the file was loaded: the refusal's line is written.
        ZelVerdict why;
        why.add(verifier.getSignature(i).refusal);
        keepVerdict(list->records, list->count, i, why);
    }
    g_logger.info(0, "<-- verify_xml", "Context: %p", c);
    return 0;
}
