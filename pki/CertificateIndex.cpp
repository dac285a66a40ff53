/*
 * Decodes each certificate of a CMS set once into m_certificates and keys pointers to them in two
 * hash maps: one by the DER of the issuer Name followed by the serialNumber, one by the
 * subjectKeyIdentifier octets. Lookups copy the key bytes into a string and return the matching
 * pointer list, or null. The stored pointers point into m_certificates, so that vector must not
 * grow after the constructor.
 */
#include "pki/CertificateIndex.h"

#include <string_view>
#include <unordered_set>

CertificateIndex::CertificateIndex(const CASN1SetOf& certificates) {
    const u32 count = certificates.getCount();
    m_certificates.reserve(count);
    // Every certificate is placed before any pointer is taken below, so no reallocation can move
    // one that is already indexed.
    for (u32 i = 0; i < count; ++i) m_certificates.emplace_back(certificates.elementAt(i));
    // A certificate the set holds twice is one candidate: the copies, which
    // add nothing, are not indexed again.
    std::unordered_set<std::string_view> seen;
    for (const CCertificate& certificate : m_certificates) {
        if (!seen.insert(std::string_view(reinterpret_cast<const char*>(certificate.value.getData()),
                                          certificate.value.getLength()))
                 .second)
            continue;
        std::string issuerSerial;
        try {
            ZelByteArray der;
            certificate.getIssuer().toByteArray(der);
            certificate.getSerialNumber().toByteArray(der);
            // The issuer DER followed by the serial DER is exactly the content of an
            // IssuerAndSerialNumber, so callers pass that field's content octets unchanged.
            issuerSerial.assign(reinterpret_cast<const char*>(der.getData()), der.getLength());
        } catch (...) {
            continue;  // not a certificate: no issuer, no serial number
        }
        m_issuerSerial[issuerSerial].push_back(&certificate);
        const ZelByteArray keyIdentifier = certificate.getSubjectKeyIdentifier();
        if (keyIdentifier.getLength() > 0)
            m_keyIdentifier[std::string(reinterpret_cast<const char*>(keyIdentifier.getData()),
                                        keyIdentifier.getLength())]
                .push_back(&certificate);
    }
}

const std::vector<const CCertificate*>* CertificateIndex::find(const Map& map, const u8* key, u32 length) {
    if (length == 0) return nullptr;
    auto it = map.find(std::string(reinterpret_cast<const char*>(key), length));
    return it == map.end() ? nullptr : &it->second;
}

const std::vector<const CCertificate*>* CertificateIndex::byIssuerSerial(const u8* content, u32 length) const {
    return find(m_issuerSerial, content, length);
}

const std::vector<const CCertificate*>* CertificateIndex::byKeyIdentifier(const u8* keyIdentifier, u32 length) const {
    return find(m_keyIdentifier, keyIdentifier, length);
}
