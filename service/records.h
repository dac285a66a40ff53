// Allocation and release of the verification records handed to callers.
// Every record is zero-filled when allocated (calloc) and every block hung
// from one comes from malloc/calloc, so release is a plain walk.
#pragma once

#include "foundation/ZelFailure.h"
#include "vantor.h"

// Every array of SignerRecords (a list's records, a record's
// counterSigners) and every TS_INFO is entered, when allocated, in a table
// of the library's own keyed by its address: the number of records made and
// their verdicts (foundation/ZelFailure.h). The words kept with a record
// live as long as the record and go with it, so no other record ever shows
// them. Such blocks are released by the functions below, which walk the
// number of records the table holds, never a count field a host can write,
// and leave alone a block the table does not hold. An array of extension
// texts ends with a null entry after its extensionCount texts, for the same
// reason.
SignerList* allocSignerList(int count);
SignerRecord* allocSignerRecords(int count);
TS_INFO* allocTsInfo();

// Keeps the verdict of records[index] (of count records) or of a TS_INFO,
// replacing one kept before; an empty verdict is not kept.
void keepVerdict(SignerRecord* records, int32_t count, int32_t index, const ZelVerdict& verdict);
void keepVerdict(TS_INFO* record, const ZelVerdict& verdict);
// The verdict kept; null when none.
const ZelVerdict* keptVerdict(const SignerRecord* records, int32_t count, int32_t index);
const ZelVerdict* keptVerdict(const TS_INFO* record);

// Releases an array of records made by allocSignerRecords (or a list's),
// contents included.
void releaseSignerRecords(SignerRecord* records, int32_t count);
RevocationInfo* allocRevocationInfo();  // status CERT_STATUS_UNKNOWN

// Copies from, and every block hung from it, into the zero-filled record to,
// with the verdicts of its time stamp and countersigners; its own verdict
// lives beside the array that holds it, where the caller keeps it again.
void copySignerRecord(SignerRecord* to, const SignerRecord& from);

// Release a record's contents (not the record itself) and zero its pointers.
// Blocks that records share (a certificate's copy and extension texts, see
// service/recordfill.h) are freed once per call: records that share blocks
// with others are released together, by releaseSignerList.
void releaseSignerRecordContents(SignerRecord* r);
void releaseTsInfo(TS_INFO* ts);
// Releases a TS_INFO made by allocTsInfo, contents included.
void freeTsInfo(TS_INFO* ts);
void releaseSignerList(SignerList* list);

// Releases everything a verification hung from the result and sets the
// pointers to null, so a second call does nothing.
void releaseVerifyResult(VerifyResult* result);
