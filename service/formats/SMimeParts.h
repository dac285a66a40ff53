// The two parts of an S/MIME message that carries a signed CMS envelope and
// an RFC 3161 time stamp over it (".m7m"): a multipart body (RFC 2046 §5.1)
// with an "application/pkcs7-mime" part (RFC 5751 §3.2) and a time-stamp
// reply part.
#pragma once

#include <cstdint>

#include "foundation/ZelByteArray.h"

class SMimeParts {
public:
    // Splits the message into its parts and appends the body of the envelope
    // part to pkcs7Part and that of the time-stamp part to timeStampPart,
    // both as they stand in the message (not decoded). 0, or -1 when the
    // message has no quoted boundary parameter, fewer than three delimiters,
    // or a part without the blank line that ends its headers. Every search
    // stays inside [message, message + length).
    int parseSMime(const u8* message, u32 length);
    // What a message that parseSMime refuses is not, in words.
    static constexpr const char* kLayoutRefused =
        "not an S/MIME message of two parts (a quoted boundary parameter, three delimiters and headers ended by a "
        "blank line expected)";

    // Appends the time-stamp part in DER to out: as it stands when it starts
    // with a SEQUENCE tag, else decoded from base64 text (line breaks
    // dropped). Text that does not decode appends nothing. Returns 0.
    int getTimeStampPart(ZelByteArray& out) const;

    ZelByteArray pkcs7Part;
    ZelByteArray timeStampPart;
};

// The first occurrence of the NUL-terminated pattern that lies wholly inside
// [start, start + length), or null. An empty pattern is never found.
const u8* findBytes(const u8* start, u32 length, const char* pattern);
