// The one reader of ASN.1 times for certificates, CRLs, OCSP answers and
// time stamps: UTCTime and GeneralizedTime (RFC 5280 §4.1.2.5) as instants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "foundation/asn1/ASN1.h"

// A point in time: seconds since 1970-01-01T00:00:00Z and the fraction of a
// second a GeneralizedTime may carry.
struct Asn1Instant {
    int64_t seconds = 0;
    u32 nanos = 0;

    bool operator<(const Asn1Instant& o) const { return seconds < o.seconds || (seconds == o.seconds && nanos < o.nanos); }
    bool operator<=(const Asn1Instant& o) const { return !(o < *this); }
};

// Time text in UTC: UTCTime "YYMMDDHHMMSSZ" (generalized false; YY >= 50 is
// 19YY, else 20YY, RFC 5280 §4.1.2.5.1) or GeneralizedTime
// "YYYYMMDDHHMMSS[.f...]Z" (generalized true; a fraction after '.' or ','
// is kept to the nanosecond, RFC 3161 §2.4.2 genTime may carry one).
// False for anything else: missing seconds, local or offset times, non-digits,
// fields out of range (the calendar's days per month included).
bool parseTimeText(const char* text, size_t length, bool generalized, Asn1Instant& out);

// A decoded time value: tag 0x17 UTCTime or 0x18 GeneralizedTime, read as
// parseTimeText does; any other tag is false. out is written only on success.
bool parseAsn1Time(const CASN1Object& time, Asn1Instant& out);
// The same, whole seconds (the fraction dropped); false also when the
// instant does not fit a time_t.
bool parseAsn1Time(const CASN1Object& time, time_t& out);
