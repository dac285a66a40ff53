/*
 * Builds the two SOAP requests of the second remote hash-signing service; CRemoteSignerBase sends
 * them and reads the replies through kPaths. Both requests carry applUserId, applPwd and
 * codTitolare inside an IN wrapper element, and the signing request adds the OTP and the Base64
 * hash. The values the elements carry are also handed to the SoapRequest constructor.
 */
#include "service/signers/CFirmaCollaudoRemoteSignature.h"

#include "service/signers/RemoteNamespaces.h"

// The fourth path is nullptr, so no description element is named for this service's sign reply.
const RemoteReplyPaths CFirmaCollaudoRemoteSignature::kPaths = {
    "//env:Envelope/env:Body/ses:UserCertificateRequestResponse/UserCertificateRequestOUT/certArray/certId",
    "//env:Envelope/env:Body/ses:UserCertificateRequestResponse/UserCertificateRequestOUT/certArray/certPEM",
    "//env:Envelope/env:Body/ses:HashSignRequestResponse/HashSignRequestOUT/applStatus",
    nullptr,
    "//env:Envelope/env:Body/ses:HashSignRequestResponse/HashSignRequestOUT/hashSignedArray",
    true,  // the service breaks the Base64 of the signature into lines
};

std::unique_ptr<SoapRequest> CFirmaCollaudoRemoteSignature::certificateRequest() const {
    auto request = std::make_unique<SoapRequest>("ses", kRemoteSecondServiceNs,
                                                 std::initializer_list<const char*>{m_userName, m_password, m_userCode});
    // Each open is matched by a close in reverse order, so the IN element nests inside the
    // operation element.
    request->open("ses:UserCertificateRequest");
    request->open("UserCertificateRequestIN");
    request->element("applUserId", m_userName);
    request->element("applPwd", m_password);
    request->element("codTitolare", m_userCode);
    request->close("UserCertificateRequestIN");
    request->close("ses:UserCertificateRequest");
    return request;
}

std::unique_ptr<SoapRequest> CFirmaCollaudoRemoteSignature::signRequest(const char* hash, const char*) const {
    auto request = std::make_unique<SoapRequest>(
        "ses", kRemoteSecondServiceNs, std::initializer_list<const char*>{m_userName, m_password, m_userCode, m_otpPin, hash});
    request->open("ses:HashSignRequest");
    request->open("HashSignRequestIN");
    request->element("applUserId", m_userName);
    request->element("applPwd", m_password);
    request->element("codTitolare", m_userCode);
    request->element("authPin", m_otpPin);
    // hash arrives from CRemoteSignerBase::Sign already Base64-encoded and is placed as it is.
    request->element("hashArray", hash);
    request->close("HashSignRequestIN");
    request->close("ses:HashSignRequest");
    return request;
}
