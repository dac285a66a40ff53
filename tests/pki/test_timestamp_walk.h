// Reads every field of a time-stamp structure the way the verification and
// client code does, for the corruption tests and the fuzz target. A
// malformed child may raise the DER layer's exceptions (and the signer
// lookup ZEL_ERROR_INVALID); each read is tried on its own so that one bad
// field does not hide the others. Anything else escapes to the caller.
#pragma once

#include "foundation/asn1/ASN1.h"
#include "pki/CMS.h"
#include "pki/TimeStamp.h"

namespace tswalk {

template <class F>
inline void attempt(F f) {
    try {
        f();
    } catch (const CASN1Exception&) {
    } catch (int code) {
        if (code != ZEL_ERROR_INVALID) throw;
    }
}

inline void readOid(const CASN1Object& o) {
    ZelByteArray text;
    CASN1ObjectIdentifier(o).toString(text);
}

inline void walkTSTInfo(const CTSTInfo& info) {
    attempt([&] { readOid(info.getHashAlgorithm().getAlgorithm()); });
    attempt([&] { (void)info.getMessageImprint().getHashedMessage().value.toHexString(); });
    attempt([&] { (void)info.getSerialNumber().value.toHexString(); });
    attempt([&] {
        char text[64];
        info.getGenTime().getTime(text, sizeof text);
    });
}

inline void walkToken(const CTimeStampToken& token) {
    attempt([&] { readOid(token.getContentType()); });
    attempt([&] {
        CASN1SetOf certificates = token.getCertificates();
        for (u32 i = 0; i < certificates.getCount(); ++i) (void)CASN1Sequence(certificates.elementAt(i)).getCount();
        CSignerInfo signer = token.getSignerInfo();
        (void)signer.getEncryptedDigest();
        (void)signer.getSignedAttributes().getCount();
        (void)signer.findCertificate(certificates);
    });
    attempt([&] { walkTSTInfo(token.getTSTInfo()); });
}

inline void walkResponse(const CTimeStampResponse& response) {
    attempt([&] { (void)response.getStatus().getStatus().getValue(); });
    attempt([&] { (void)response.getStatus().getFailInfo().value.getLength(); });
    attempt([&] { walkToken(response.getTimeStampToken()); });
}

inline void walkTimeStampData(const CTimeStampData& tsd) {
    attempt([&] {
        CASN1OctetString content = tsd.getContent();
        if (content.getTag() == 0x24) {
            CASN1Sequence segments(content);
            for (u32 i = 0; i < segments.getCount(); ++i) (void)segments.elementAt(i).value.getLength();
        }
    });
    attempt([&] { walkToken(tsd.getTimeStampToken()); });
}

// Reads the bytes as each of the structures in turn.
inline void walkAll(const u8* data, u32 size) {
    attempt([&] { walkResponse(CTimeStampResponse(data, size)); });
    attempt([&] {
        ZelBufferedReader reader(data, size);
        walkToken(CTimeStampToken(reader));
    });
    attempt([&] {
        ZelBufferedReader reader(data, size);
        walkTSTInfo(CTSTInfo(reader));
    });
    attempt([&] {
        ZelBufferedReader reader(data, size);
        walkTimeStampData(CTimeStampData(reader));
    });
    attempt([&] {
        ZelBufferedReader reader(data, size);
        readOid(CTimeStampRequest(reader).getMessageImprint().getHashAlgorithm().getAlgorithm());
    });
}

}  // namespace tswalk
