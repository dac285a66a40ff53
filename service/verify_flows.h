// Internals shared by the CMS envelope and time-stamp verification flows
// (service/verify_cms.cpp, service/verify_ts.cpp) and the .m7m flow.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/ZelByteArray.h"
#include "pki/CSignedDocument.h"
#include "pki/TimeStamp.h"
#include "service/atomicfile.h"
#include "service/contexts.h"

// Deepest nesting the flows walk: envelopes inside envelopes, and
// countersignatures of countersignatures. A deeper file is refused with
// VANTOR_ERROR_INVALID_FILE, so that a crafted file cannot exhaust the stack.
constexpr int kMaxVerifyNesting = 32;

// Number of SignerInfos of the document and of every envelope nested in its
// content. Throws when the document carries no content (detached), and
// NestingTooDeep when the envelopes nest deeper than kMaxVerifyNesting.
struct NestingTooDeep {};
int getEmbeddedSignatureCount(const CSignedDocument& document);

// Thrown by verify_signed_document for a document without a SignerInfo at
// any level: a SignedData nobody signed is not a signed document.
struct NoSignerInfo {};

// Verifies every signer of the document and of the envelopes nested in its
// content into one new SignerList stored in *signers (outermost level
// first). 0, or VANTOR_ERROR_INVALID_FILE when the nesting is too deep;
// NoSignerInfo, with *signers left alone, when there is no signer at all.
// Other failures of the outermost level leave as exceptions; the list stays
// stored with the records filled so far.
uint32_t verify_signed_document(VerifyContext* ctx, CSignedDocument& document, SignerList** signers);

// When a file of the signed content is set (VANTOR_OPT_PLAINTEXT), replaces
// the document with one that carries that file's bytes as its content: over
// a detached signature's missing content, or over the envelope's own (with a
// warning line). 0, or VANTOR_ERROR_DETACHED_PKCS7 for a detached document
// without a file name and VANTOR_ERROR_FILE_NOT_FOUND when the file cannot
// be read, each logged with the flow's exit tag.
uint32_t attachNamedContent(VerifyContext* ctx, const char* exitTag, std::unique_ptr<CSignedDocument>& document);

// Fills the time-stamp record from the token: TSA certificate (the one the
// token's signer identifier names), TSTInfo texts and the token's status
// word. Returns 0.
uint32_t verifyTST(const CTimeStampToken& token, TS_INFO* record, int revocation);

// Why a TimeStampResp holds no time stamp, in words ("status rejection (2),
// statusString \"...\""): RFC 3161 §2.4.2, only granted (0) and
// grantedWithMods (1) do. Empty when it is granted. A response without a
// PKIStatus INTEGER in DER is no TimeStampResp: CASN1ParsingException.
std::string timeStampRefusal(const CTimeStampResponse& response);
// With a refusal, the token filled into record is no time stamp: clears
// VANTOR_STATUS_SIGNATURE_VALID and gives the verdict the refusal as its
// reason (one error line). False, and nothing changed, without one.
bool refusedTimeStamp(const std::string& refusal, TS_INFO* record);

// Binds a time stamp to the data it stamps: when the messageImprint is not
// the SHA-1 or SHA-256 digest of data, clears VANTOR_STATUS_SIGNATURE_VALID
// in record->status. True when the imprint matches.
bool checkTimeStampImprint(const CTSTInfo& info, const u8* data, u32 length, TS_INFO* record,
                           const char* stamped = "the stamped data");

// Bounded copy of a text into a fixed field: at most size - 1 characters,
// always NUL-terminated.
void copyRecordText(char* field, size_t size, const char* text, size_t length);
template <size_t N>
void copyRecordText(char (&field)[N], const char* text, size_t length) {
    copyRecordText(field, N, text, length);
}
// Length of a text held in a byte array, without a trailing NUL.
inline size_t recordTextLength(const ZelByteArray& text) {
    size_t n = text.getLength();
    const u8* d = text.getData();
    return d ? strnlen(reinterpret_cast<const char*>(d), n) : 0;
}
