/*
 * Builds the listing and signing SOAP requests of the first remote hash-signing service;
 * CRemoteSignerBase sends them and reads the replies through kPaths. Both requests end with the
 * same five-field identity block written by identity, and only the block's element name differs
 * between them. The signing request wraps certID, hash, a fixed hashtype and session_id in
 * SignHashRequest ahead of that block.
 */
#include "service/signers/CRemoteSignature.h"

#include "service/signers/RemoteNamespaces.h"

// Unlike the second service, a description path is given, and the signature's Base64 is not
// flagged as broken into lines.
const RemoteReplyPaths CRemoteSignature::kPaths = {
    "//S:Envelope/S:Body/ns2:listCertResponse/return/app1/id",
    "//S:Envelope/S:Body/ns2:listCertResponse/return/app1/value",
    "//S:Envelope/S:Body/ns2:signhashResponse/return/return_code",
    "//S:Envelope/S:Body/ns2:signhashResponse/return/description",
    "//S:Envelope/S:Body/ns2:signhashResponse/return/signature",
    false,
};

// The identity block, "Identity" in the listing and "identity" in the
// signing request (the service's names are case-sensitive).
void CRemoteSignature::identity(SoapRequest& request, const char* element) const {
    request.open(element);
    request.element("otpPwd", m_otpPin);
    request.element("typeHSM", m_hsmType);
    request.element("typeOtpAuth", m_otpAuthType);
    request.element("user", m_userName);
    request.element("userPWD", m_password);
    request.close(element);
}

std::unique_ptr<SoapRequest> CRemoteSignature::certificateRequest() const {
    auto request = std::make_unique<SoapRequest>(
        "tesv", kRemoteFirstServiceNs, std::initializer_list<const char*>{m_otpPin, m_hsmType, m_otpAuthType, m_userName, m_password});
    request->open("tesv:listCert");
    identity(*request, "Identity");
    request->close("tesv:listCert");
    return request;
}

std::unique_ptr<SoapRequest> CRemoteSignature::signRequest(const char* hash, const char* certificateId) const {
    auto request = std::make_unique<SoapRequest>(
        "tesv", kRemoteFirstServiceNs,
        std::initializer_list<const char*>{certificateId, hash, m_otpPin, m_hsmType, m_otpAuthType, m_userName, m_password});
    request->open("tesv:signhash");
    request->open("SignHashRequest");
    // certificateId is the text CRemoteSignerBase::Sign took from the stored id, up to its first
    // NUL.
    request->element("certID", certificateId);
    request->element("hash", hash);
    // The hash type is always sent as SHA256, whatever digest produced hash.
    request->element("hashtype", "SHA256");
    request->element("session_id", "");
    identity(*request, "identity");
    request->close("SignHashRequest");
    request->close("tesv:signhash");
    return request;
}
