// X.501 Name (RFC 5280 §4.1.2.4) with its common name and its one-line text
// form, the library's identity of a name.
#pragma once

#include <string>

#include "foundation/asn1/ASN1.h"

// CName: Name ::= RDNSequence, held as a SEQUENCE of RelativeDistinguishedName
// SETs. Only the first AttributeTypeAndValue of an RDN is read (the first in
// its encoding); further pairs of a multi-valued RDN are ignored.
class CName : public CASN1Sequence {
public:
    // Copy of a decoded Name; the tag becomes 0x30.
    CName(const CASN1Object& source);
    ~CName() override = default;

    // The content octets of the first RDN whose first pair has the type
    // commonName (2.5.4.3), unchanged (no character-set conversion); "" when
    // there is none.
    std::string getCommonName() const;

    // Appends "short=value" for each RDN in encoded order, joined by ','
    // without blank, then one zero byte (counted in out's length). The short
    // name is the entry of the OID display-name map for the dotted type, or
    // the dotted type itself. Values are their raw content octets: nothing is
    // escaped or converted. Callers pass an empty array.
    void getNameAsString(ZelByteArray& out) const;

    // Whether text names this name as other signers write a name into an XML
    // signature (XMLDSig §4.5.4 X509IssuerName, XAdES IssuerSerial): the text
    // of getNameAsString (also one written with another display-name map:
    // any name of each type that this function knows), or the RFC 4514 string form (RFC 2253 and the
    // RFC 1779 forms openssl prints included): RDNs separated by ',' or ';',
    // last RDN first (RFC 4514 §2.1) or in encoded order; the type as a short
    // name (of the OID display-name map or RFC 4514 §3) or a dotted OID,
    // with or without "OID."; the value escaped (RFC 4514 §2.4), quoted, or
    // '#' and the hex of its DER encoding; blanks around separators ignored.
    // Values compare as X.520 caseIgnoreMatch does for ASCII (case and runs
    // of blanks folded). As everywhere in CName, only the first pair of a
    // multi-valued RDN counts; it must equal one pair of that RDN's text.
    bool matchesText(const std::string& text) const;

    // Whether text is a distinguished name in the RFC 4514 string form that
    // matchesText reads: at least one RDN, each type a short name of RFC
    // 4514 §3 (or one openssl prints) or a dotted OID.
    static bool isNameText(const std::string& text);

private:
    bool matchesOwnText(const std::string& text) const;
};
