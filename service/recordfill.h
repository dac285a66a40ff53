// Filling of the verification records (SignerRecord, TS_INFO) from a CMS
// signer and from a time-stamp token. The records are zero-filled when
// allocated (service/records.h); these functions only write fields. Text
// fields are cut at their capacity less one.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "pki/CMS.h"
#include "pki/TimeStamp.h"
#include "vantor.h"

// The certificate of a signer in the set (matched by its sid,
// CSignerInfo::findCertificate); null when there is none.
std::unique_ptr<CCertificate> findSignerCertificate(const CSignerInfo& signer, const CertificateIndex& certificates);
std::unique_ptr<CCertificate> findSignerCertificate(const CSignerInfo& signer, const CASN1SetOf& certificates);

// Prepares a record before its verification: timeStamp, counterSigners and
// revocationInfo null, counterSignerCount 0; with revocationCheck a new
// RevocationInfo recording no answer (status CERT_STATUS_UNKNOWN) is hung
// from it, to be passed to CSignedData::verify / verifyCountersignature.
void prepareSignerRecord(SignerRecord* record, bool revocationCheck);

// The blocks that the records filled from one document share: every record
// naming the same certificate (the same encoding at the same place) hangs
// the same certificate copy and the same array of extension texts, made for
// the first of them, instead of copies of its own. The release walks free
// each block once (service/records.h). Kept while that document's records
// are filled; it owns nothing.
struct SharedCertificateBlocks {
    struct Blocks {
        u8* certificate;
        int32_t length;
        char** extensions;
        int32_t extensionCount;
    };
    std::unordered_map<const u8*, Blocks> made;
};

// subject, serial, issuer, extensions, certNotAfter, certNotBefore and the
// certificate copy, from cert. With shared blocks the record is a fresh one
// and takes the certificate's blocks from them.
void fillCertificateRecord(SignerRecord* record, const CCertificate& cert, SharedCertificateBlocks* shared = nullptr);

// The standard filling of a signer's record, after record->status was set:
// subject, serial, issuer, extensions, certNotAfter, certNotBefore and the
// certificate copy from cert (left empty when cert is null), digestAlgorithm,
// signingTime, signingCertificateV2 and sha1AfterJune2011 from the signer.
// Fields written earlier are released first, so a record can be refilled.
void fillSignerRecord(SignerRecord* record, const CCertificate* cert, const CSignerInfo& signer,
                      SharedCertificateBlocks* shared = nullptr);

// 1 when status lacks VANTOR_STATUS_CERT_SHA256 and the first six characters
// of signingTime compare greater than "110630" (as unsigned characters);
// else 0, and always 0 for an empty signingTime.
int32_t sha1AfterJune2011(uint32_t status, const char* signingTime);

// Longest extnValue whose octets an extension text writes in full, far
// above the extensions of real certificates; of a longer one the text holds
// the first kMaxExtensionTextOctets and then U+2026 (as a dotted OID text
// elides an overlong arc), so that one certificate cannot make every record
// that names it megabytes long.
const u32 kMaxExtensionTextOctets = 4096;

// One extension text "name:HEX": name from the OID display-name map, else
// the dotted extnID; HEX the content octets of extnValue (the last element),
// bounded as above. A new malloc'd block of exactly its length plus the NUL.
char* extensionText(const CASN1Object& extension);

// Verifies the token and fills a TS_INFO from it (the leading fields describe
// the certificate of the token's set that its signer identifier names;
// status is CTimeStampToken::verify; timeStampDate,
// timeStampImprintAlgorithm, timeStampImprint (base64) and timeStampSerial
// from the TSTInfo). With revocationCheck a RevocationInfo is allocated and
// handed to the check. A token whose signer names none of its certificates
// leaves the certificate fields empty (its status is 0: there is no key to
// check it with). Returns 0.
uint32_t fillTsInfo(TS_INFO* record, const CTimeStampToken& token, bool revocationCheck);
