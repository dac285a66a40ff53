// Filling of the verification records (SignerRecord, TS_INFO) from a CMS
// signer and from a time-stamp token. The records are zero-filled when
// allocated (service/records.h); these functions only write fields. Text
// fields are cut at their capacity less one.
#pragma once

#include <memory>
#include <string>

#include "pki/CMS.h"
#include "pki/TimeStamp.h"
#include "vantor.h"

// The certificate of a signer in the set (matched by its sid,
// CSignerInfo::findCertificate); null when there is none.
std::unique_ptr<CCertificate> findSignerCertificate(const CSignerInfo& signer, const CASN1SetOf& certificates);

// Prepares a record before its verification: timeStamp, counterSigners and
// revocationInfo null, counterSignerCount 0; with revocationCheck a new
// RevocationInfo recording no answer (status CERT_STATUS_UNKNOWN) is hung
// from it, to be passed to CSignedData::verify / verifyCountersignature.
void prepareSignerRecord(SignerRecord* record, bool revocationCheck);

// subject, serial, issuer, extensions, certNotAfter, certNotBefore and the
// certificate copy, from cert.
void fillCertificateRecord(SignerRecord* record, const CCertificate& cert);

// The standard filling of a signer's record, after record->status was set:
// subject, serial, issuer, extensions, certNotAfter, certNotBefore and the
// certificate copy from cert (left empty when cert is null), digestAlgorithm,
// signingTime, signingCertificateV2 and sha1AfterJune2011 from the signer.
// Fields written earlier are released first, so a record can be refilled.
void fillSignerRecord(SignerRecord* record, const CCertificate* cert, const CSignerInfo& signer);

// 1 when status lacks VANTOR_STATUS_CERT_SHA256 and the first six characters
// of signingTime compare greater than "110630" (as unsigned characters);
// else 0, and always 0 for an empty signingTime.
int32_t sha1AfterJune2011(uint32_t status, const char* signingTime);

// One extension text "name:HEX": name from the OID display-name map, else
// the dotted extnID; HEX the content octets of extnValue (the last element).
// A new malloc'd block of exactly its length plus the NUL.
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
