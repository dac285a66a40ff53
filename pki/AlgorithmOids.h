// The object identifiers of the algorithms the library writes or recognises,
// in dotted text, named once. Structure and attribute types (id-data,
// signingTime, the PKCS#12 bag types, extension OIDs) stay with the classes
// that read them.
#pragma once

namespace algoid {

// Digest algorithms: RFC 3279 §2.2.1 (id-sha1), RFC 5754 §2 and NIST's
// hashAlgs arc 2.16.840.1.101.3.4.2.
constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kSha384 = "2.16.840.1.101.3.4.2.2";
constexpr const char* kSha512 = "2.16.840.1.101.3.4.2.3";
constexpr const char* kSha224 = "2.16.840.1.101.3.4.2.4";

// RSA PKCS#1 v1.5 (RFC 8017 A.1 and A.2.4, pkcs-1 1.2.840.113549.1.1.n).
constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char* kMd2WithRsa = "1.2.840.113549.1.1.2";
constexpr const char* kMd4WithRsa = "1.2.840.113549.1.1.3";
constexpr const char* kMd5WithRsa = "1.2.840.113549.1.1.4";
constexpr const char* kSha1WithRsa = "1.2.840.113549.1.1.5";
constexpr const char* kSha256WithRsa = "1.2.840.113549.1.1.11";
constexpr const char* kSha384WithRsa = "1.2.840.113549.1.1.12";
constexpr const char* kSha512WithRsa = "1.2.840.113549.1.1.13";
constexpr const char* kSha224WithRsa = "1.2.840.113549.1.1.14";
constexpr const char* kSha512_224WithRsa = "1.2.840.113549.1.1.15";
constexpr const char* kSha512_256WithRsa = "1.2.840.113549.1.1.16";
// RSA PKCS#1 v1.5 with SHA-3 (NIST sigAlgs arc 2.16.840.1.101.3.4.3).
constexpr const char* kSha3_224WithRsa = "2.16.840.1.101.3.4.3.13";
constexpr const char* kSha3_256WithRsa = "2.16.840.1.101.3.4.3.14";
constexpr const char* kSha3_384WithRsa = "2.16.840.1.101.3.4.3.15";
constexpr const char* kSha3_512WithRsa = "2.16.840.1.101.3.4.3.16";

// Password-based encryption of PKCS#12 (RFC 7292 Appendix C) and PBES2
// (RFC 8018 A.4).
constexpr const char* kPbeWithShaAnd3KeyTripleDesCbc = "1.2.840.113549.1.12.1.3";
constexpr const char* kPbeWithShaAnd40BitRc2Cbc = "1.2.840.113549.1.12.1.6";
constexpr const char* kPbes2 = "1.2.840.113549.1.5.13";

}  // namespace algoid
