// Allocation and release of the verification records handed to callers.
// Every record is zero-filled when allocated (calloc) and every block hung
// from one comes from malloc/calloc, so release is a plain walk.
#pragma once

#include "vantor.h"

SignerList* allocSignerList(int count);
TS_INFO* allocTsInfo();
RevocationInfo* allocRevocationInfo();  // status CERT_STATUS_UNKNOWN

// Copies from, and every block hung from it, into the zero-filled record to.
void copySignerRecord(SignerRecord* to, const SignerRecord& from);

// Release a record's contents (not the record itself) and zero its pointers.
// Blocks that records share (a certificate's copy and extension texts, see
// service/recordfill.h) are freed once per call: records that share blocks
// with others are released together, by releaseSignerList.
void releaseSignerRecordContents(SignerRecord* r);
void releaseTsInfo(TS_INFO* ts);
void releaseSignerList(SignerList* list);

// Releases everything a verification hung from the result and sets the
// pointers to null, so a second call does nothing.
void releaseVerifyResult(VerifyResult* result);
