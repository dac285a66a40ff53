// The certificates of a CMS CertificateSet, each decoded once and found by
// what a SignerIdentifier names (RFC 5652 §5.3): its issuer and serial
// number, or its subjectKeyIdentifier. A lookup costs the same whatever the
// size of the set, so verifying every signer of an envelope is linear in it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "pki/CCertificate.h"

class CertificateIndex {
public:
    // Decodes each element of the set; one that is not a certificate that
    // can be read (another CertificateChoices alternative) is named by no
    // key, nor is a copy of a certificate met before.
    explicit CertificateIndex(const CASN1SetOf& certificates);

    // The certificates, in set order, whose IssuerAndSerialNumber (the DER
    // of their issuer Name followed by that of their serialNumber) is these
    // content octets; null when none.
    const std::vector<const CCertificate*>* byIssuerSerial(const u8* content, u32 length) const;
    // The certificates, in set order, whose subjectKeyIdentifier extension
    // holds these octets; null when none (or for no octets).
    const std::vector<const CCertificate*>* byKeyIdentifier(const u8* keyIdentifier, u32 length) const;

    CertificateIndex(const CertificateIndex&) = delete;
    CertificateIndex& operator=(const CertificateIndex&) = delete;

private:
    typedef std::unordered_map<std::string, std::vector<const CCertificate*>> Map;
    static const std::vector<const CCertificate*>* find(const Map& map, const u8* key, u32 length);

    std::vector<CCertificate> m_certificates;
    Map m_issuerSerial;
    Map m_keyIdentifier;
};
