// CCertificate::verifyStatus: revocation status by OCSP (RFC 6960), each
// responder of the authorityInfoAccess extension in order, else by the CRLs
// (RFC 5280) of the cRLDistributionPoints extension. Answers count only when
// signed by the certificate's issuer as held in the CA store (or, for OCSP,
// by a delegated responder that issuer certified), and nothing is asked
// about a certificate that issuer did not sign.
#include <ctime>
#include <string>
#include <vector>

#include "foundation/ZelLogger.h"
#include "include/vantor.h"
#include "pki/CCertificate.h"
#include "pki/CCrl.h"
#include "pki/COCSPRequest.h"
#include "pki/COCSPResponse.h"
#include "pki/CertStore.h"
#include "pki/HTTPRequest.h"

namespace {

const char* const kTag = "CCertificate::verifyStatus";
// Clock tolerance for thisUpdate / nextUpdate (the default of openssl ocsp).
const long kClockSkewSeconds = 300;

std::string contentText(const CASN1Object& o) {
    return std::string(reinterpret_cast<const char*>(o.value.getData()), o.value.getLength());
}

// id-ad-ocsp locations of the authorityInfoAccess extension, in order.
// Throws the DER layer's exceptions for a malformed extension.
std::vector<std::string> ocspUrls(const CCertificate& certificate, bool& present) {
    static const CASN1ObjectIdentifier authorityInfoAccess("1.3.6.1.5.5.7.1.1");
    static const CASN1ObjectIdentifier ocsp("1.3.6.1.5.5.7.48.1");
    std::vector<std::string> urls;
    CASN1Sequence extension = certificate.getExtension(authorityInfoAccess);
    present = extension.getCount() > 0;
    if (!present) return urls;
    CASN1Sequence descriptions = extensionValueOf(extension);
    for (u32 i = 0; i < descriptions.getCount(); ++i) {
        CASN1Sequence description(descriptions.elementAt(i));
        CASN1Object method = description.elementAt(0);
        if (method.getTag() != 0x06 || !CASN1ObjectIdentifier(method).equals(ocsp)) continue;
        urls.push_back(contentText(description.elementAt(1)));
    }
    return urls;
}

// The first fullName of each DistributionPoint that has one, in order.
std::vector<std::string> crlUrls(const CCertificate& certificate, bool& present) {
    static const CASN1ObjectIdentifier crlDistributionPoints("2.5.29.31");
    std::vector<std::string> urls;
    CASN1Sequence extension = certificate.getExtension(crlDistributionPoints);
    present = extension.getCount() > 0;
    if (!present) return urls;
    CASN1Sequence points = extensionValueOf(extension);
    for (u32 i = 0; i < points.getCount(); ++i) {
        CASN1Sequence point(points.elementAt(i));
        CASN1Object name = point.elementAt(0);  // distributionPoint [0]
        if (name.getTag() != 0xA0) continue;
        CASN1Object fullName = CASN1Sequence(name).elementAt(0);  // fullName [0]
        if (fullName.getTag() != 0xA0) continue;
        urls.push_back(contentText(CASN1Sequence(fullName).elementAt(0)));
    }
    return urls;
}

// What one OCSP responder gave.
enum class Responder {
    ANSWERED,     // good, revoked or suspended, in `result`
    NO_ANSWER,    // no usable answer: the next responder is asked
    UNREACHABLE,  // the transfer failed: the OCSP step ends
};

Responder askResponder(const std::string& url, const ZelByteArray& body, const CASN1Object& certId,
                       const CCertificate& issuer, RevocationInfo* info, u32& result) {
    g_logger.debug(0, kTag, "OCSP Url: %s", loggableUrl(url.c_str()).c_str());
    g_logger.debug(0, kTag, "%s", "POST OCSP Request");
    ZelByteArray response;
    const int32_t rc = HTTPRequest(body, url.c_str(), "application/ocsp-request", response);
    if (rc == -1) {
        g_logger.error(0, kTag, "%s", "Empty OCSP response");
        return Responder::NO_ANSWER;
    }
    if (rc != 0) {
        g_logger.error(0, kTag, "OCSP not available. Error: %x", static_cast<unsigned>(rc));
        return Responder::UNREACHABLE;
    }
    g_logger.debug(0, kTag, "%s", "OCSP OK");

    COCSPResponse ocsp(response);
    g_logger.debug(0, kTag, "OCSP responseStatus: %d", static_cast<int>(ocsp.getResponseStatus()));
    const COCSPResponse::Acceptance acceptance = ocsp.accept(certId, issuer, time(nullptr), kClockSkewSeconds);
    if (acceptance != COCSPResponse::ACCEPTED) {
        g_logger.debug(0, kTag, "OCSP response not accepted: %d", static_cast<int>(acceptance));
        return Responder::NO_ANSWER;
    }

    CSingleResponse single = ocsp.getFirstSingleResponse();
    if (info) {
        info->source = REVOCATION_SOURCE_OCSP;
        CASN1UTCTime(single.getThisUpdate()).getTime(info->thisUpdate, sizeof info->thisUpdate);
    }
    g_logger.debug(0, kTag, "certStatus: %d", single.getCertStatus().getTag());
    const int status = single.getStatus();
    if (status == static_cast<int>(CERT_STATUS_UNKNOWN)) {
        g_logger.debug(0, kTag, "%s", "Status UNKNONWN");
        return Responder::NO_ANSWER;
    }
    if (status == static_cast<int>(CERT_STATUS_GOOD)) {
        g_logger.debug(0, kTag, "%s", "Status GOOD");
    } else {
        if (info) copyTime13(single.getRevocationTime(), info->revocationTime);
        g_logger.debug(0, kTag, "%s", status == static_cast<int>(CERT_STATUS_SUSPENDED) ? "Status SUSPENDED"
                                                                                      : "Status REVOKED");
    }
    result = static_cast<u32>(status);
    if (info) info->status = result;
    return Responder::ANSWERED;
}

}  // namespace

u32 CCertificate::verifyStatus(RevocationInfo* info) const {
    g_logger.debug(0, "--> CCertificate::verifyStatus", "%s", "");
    u32 status = CERT_STATUS_UNKNOWN;

    // Revocation answers are authenticated with the issuer's certificate from
    // the CA store; without it none can be used. The addresses asked come
    // from this certificate, so only one that the issuer really signed may
    // send requests: a certificate that merely carries a trusted CA's name
    // would otherwise choose where the library connects.
    const CCertificate* issuer = nullptr;
    bool issuerSigned = false;
    try {
        issuer = CertStore::findIssuer(*this, &issuerSigned);
    } catch (...) {
        issuer = nullptr;
    }
    if (!issuer) {
        g_logger.error(0, kTag, "%s", "Issuer not in the CA store: no revocation answer can be verified");
    } else if (!issuerSigned) {
        issuer = nullptr;
        g_logger.error(0, kTag, "%s",
                       "Certificate signature does not verify under the CA found: no revocation request");
    }

    // OCSP: each responder in order; the first final answer decides.
    if (issuer) {
        try {
            bool present = false;
            std::vector<std::string> urls = ocspUrls(*this, present);
            if (!present) {
                g_logger.info(0, kTag, "authorityInfoAccess OCSP not present. Error: %x", 1u);
            } else if (!urls.empty()) {
                g_logger.debug(0, kTag, "%s", "createOCSP request");
                COCSPRequest request(*this, *issuer);
                ZelByteArray body;
                request.toByteArray(body);
                const CASN1Sequence certId = request.getCertID();
                for (const std::string& url : urls) {
                    try {
                        u32 result = CERT_STATUS_UNKNOWN;
                        const Responder outcome = askResponder(url, body, certId, *issuer, info, result);
                        if (outcome == Responder::ANSWERED) return result;
                        // A responder that cannot be reached ends the OCSP
                        // step: the next address is not tried, so that a
                        // list of silent addresses costs one time-out.
                        if (outcome == Responder::UNREACHABLE) break;
                    } catch (...) {
                        g_logger.error(0, kTag, "%s", "Unexpected Exception");
                    }
                }
            }
        } catch (...) {
            g_logger.error(0, kTag, "%s", "Unexpected Exception");
        }
    }

    // CRLs: every distribution point; a revoked or suspended answer is final,
    // a point that yields no acceptable list makes the status unavailable.
    try {
        g_logger.debug(0, kTag, "%s", "Try CRL");
        bool present = false;
        std::vector<std::string> urls = crlUrls(*this, present);
        if (!present) {
            g_logger.info(0, kTag, "%s", "cRLDistributionPoints not present");
        } else if (!urls.empty() && !issuer) {
            return CERT_STATUS_UNAVAILABLE;
        }
        const CASN1Integer serial = getSerialNumber();
        // A later point that fails takes back the GOOD an earlier one wrote
        // into the record, so that record and result agree.
        auto unavailable = [info]() {
            if (info && info->status == CERT_STATUS_GOOD) info->status = CERT_STATUS_UNAVAILABLE;
            return CERT_STATUS_UNAVAILABLE;
        };
        for (const std::string& url : urls) {
            g_logger.debug(0, kTag, "CRL Url: %s", loggableUrl(url.c_str()).c_str());
            ZelByteArray response;
            const int32_t rc = HTTPRequest(ZelByteArray(), url.c_str(), nullptr, response);
            if (rc == -1) {
                g_logger.error(0, kTag, "%s", "CRL Empty");
                return unavailable();
            }
            if (rc != 0) {
                g_logger.error(0, kTag, "CRL not available. Error: %x", static_cast<unsigned>(rc));
                return unavailable();
            }
            g_logger.debug(0, kTag, "%s", "CRL OK");
            try {
                CCrl crl(response);
                if (!crl.isSignedBy(*issuer)) {
                    g_logger.error(0, kTag, "%s", "CRL signature not verified");
                    return unavailable();
                }
                if (!crl.isCurrent(time(nullptr), kClockSkewSeconds)) {
                    g_logger.error(0, kTag, "%s", "CRL past its nextUpdate");
                    return unavailable();
                }
                int listed = static_cast<int>(status);
                if (crl.isRevoked(serial, listed, info)) {
                    g_logger.error(0, kTag, "Cert Status: %d", listed);
                    return static_cast<u32>(listed);
                }
                g_logger.error(0, kTag, "Cert Status: GOOD: %d", static_cast<int>(status));
                status = CERT_STATUS_GOOD;
                if (info) {
                    info->source = REVOCATION_SOURCE_CRL;
                    info->status = CERT_STATUS_GOOD;
                }
                g_logger.error(0, kTag, "Cert Status: %d", static_cast<int>(status));
            } catch (...) {
                g_logger.error(0, kTag, "%s", "CRL not decodable");
                return unavailable();
            }
        }
    } catch (...) {
        g_logger.error(0, kTag, "%s", "Unexpected Exception");
    }

    g_logger.debug(0, "<-- CCertificate::verifyStatus", "Status: %d", static_cast<int>(status));
    return status;
}
