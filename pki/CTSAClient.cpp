#include "pki/CTSAClient.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "foundation/ZelLogger.h"
#include "foundation/ZelSecret.h"
#include "pki/AlgorithmOids.h"
#include "pki/CCertificate.h"
#include "pki/CMS.h"
#include "pki/CertStore.h"
#include "pki/EssCertId.h"
#include "pki/HTTPRequest.h"
#include "pki/RsaSignature.h"
#include "vantor.h"

namespace {

void copyField(char (&dst)[CTSAClient::kFieldSize], const char* src) {
    if (!src) src = "";
    std::strncpy(dst, src, sizeof(dst) - 1);
    dst[sizeof(dst) - 1] = '\0';
}

bool sameContent(const CASN1Content& a, const u8* data, u32 length) {
    return a.getLength() == length && (length == 0 || std::memcmp(a.getData(), data, length) == 0);
}

// The nonce of a TSTInfo: the first INTEGER after genTime (element 4);
// accuracy (SEQUENCE) and ordering (BOOLEAN) may come before it, tsa [0] and
// extensions [1] after it. An empty value (tag 0) when there is none.
CASN1Object tstNonce(const CTSTInfo& info) {
    for (u32 i = 5; i < info.getCount(); ++i) {
        CASN1Object child = info.elementAt(i);
        if (child.getTag() == 0x02) return child;
    }
    return CASN1Object();
}

// RFC 3161 §2.4.2: the token must be for the imprint and nonce we sent;
// anything else is not a time stamp of our data.
bool tokenMatchesRequest(const CTimeStampToken& token, const ZelByteArray& imprint) {
    CTSTInfo info = token.getTSTInfo();
    CMessageImprint stamped = info.getMessageImprint();
    if (!stamped.getHashAlgorithm().getAlgorithm().equals(CASN1ObjectIdentifier(algoid::kSha256))) return false;
    if (!sameContent(stamped.getHashedMessage().value, imprint.getData(), imprint.getLength())) return false;
    CASN1Object nonce = tstNonce(info);
    CASN1Integer expected(CTSAClient::kNonce);
    return nonce.getTag() == 0x02 && nonce.value == expected.value;
}

// RFC 3161 §2.4.2: what a client checks of a token before it trusts it
// with the time of a signature, beyond the imprint and nonce, each as
// `openssl ts -verify` checks it: the token's signer certificate is among
// the certificates it carries (certReq is TRUE), the content is a TSTInfo,
// the signer info binds that certificate by an ESS signingCertificate or
// signingCertificateV2 attribute (which needs signed attributes), and the
// signature verifies with it (the library's time-stamp verification,
// CTimeStampToken::verify). Empty when all hold, with the signer
// certificate in *signerCertificate; otherwise what broke, in words.
std::string tokenFault(const CTimeStampToken& token, std::unique_ptr<CCertificate>* signerCertificate) {
    CSignedData signedData = token.getSignedData();
    CSignerInfo signer(signedData.getSignerInfos().elementAt(0));
    const u32 carried = signedData.getCertificates().getCount();
    try {
        signerCertificate->reset(new CCertificate(signer.findCertificate(signedData.getCertificates())));
    } catch (...) {
        if (carried == 0) return "the token carries no TSA certificate to verify its signature with";
        return "none of the " + std::to_string(carried) +
               " certificates the token carries is the one its SignerInfo names as signer (RFC 5652 §5.3)";
    }
    const std::string structure = token.structureFault();
    if (!structure.empty()) return structure;
    const CASN1ObjectIdentifier contentType(signedData.getContentInfo().getContentType());
    if (!contentType.equals(CASN1ObjectIdentifier(tsp::kOidTSTInfo)))
        return "the token's eContentType is " + contentType.toText() + ", not id-ct-TSTInfo (RFC 3161 §2.4.2)";
    // RFC 3161 §2.4.2: the TSA certificate's ESSCertID must be a signed
    // attribute, in a SigningCertificate (or, RFC 5816, SigningCertificateV2)
    // attribute.
    if (!signer.hasSignedAttributes())
        return "the token's SignerInfo has no signed attributes, so no ESS signingCertificate attribute "
               "(RFC 3161 §2.4.2)";
    CASN1Object reference;
    const CASN1SetOf attributes = signer.getSignedAttributes();
    const bool v2 = cms::findAttribute(attributes, CASN1ObjectIdentifier(kOidSigningCertificateV2), reference);
    if (!v2 && !cms::findAttribute(attributes, CASN1ObjectIdentifier(kOidSigningCertificate), reference))
        return "the token has no ESS signingCertificate or signingCertificateV2 attribute (RFC 3161 §2.4.2, "
               "RFC 5816)";
    // Checked to decide: the caller writes the one error line of a refusal.
    ZelVerdict why = ZelVerdict::quiet();
    const u32 word = token.verify(nullptr, &why);
    if ((word & VANTOR_STATUS_SIGNATURE_VALID) != 0) {
        // RFC 5035 §5.4: an issuerSerial, when present, names the same
        // certificate as the certHash. The verifier only warns of it (the
        // digest decides there); a token we are about to embed is held to
        // what openssl ts -verify asks.
        if (essCertIdReference(reference, v2, **signerCertificate, nullptr).issuerSerialWarning)
            return "the token's ESS signingCertificate attribute names the TSA certificate by its certHash but "
                   "another certificate by its issuerSerial (RFC 5035 §5.4)";
        return std::string();
    }
    if ((word & VANTOR_STATUS_SIGNING_CERT_MISMATCH) != 0)
        return "the token's ESS signingCertificate attribute names another certificate than the TSA certificate "
               "that signed it (certHash, RFC 5035 §5.4)";
    std::string notTsa;
    if (!(*signerCertificate)->isTimeStampingCertificate(&notTsa)) return "the token's certificate: " + notTsa;
    if (!isRsaPkcs1SignatureLabel(signer.getSignatureAlgorithm()))
        return "the token is signed with " +
               algorithmInWords(CAlgorithmIdentifier(signer.getSignatureAlgorithm()).getAlgorithm()) +
               ", which the library does not support (RSA PKCS#1 v1.5 only)";
    return "the token's signature does not verify with the certificate it carries";
}

// A token whose TSA certificate has no issuer in the CA directory, or that
// is not valid now, is embedded (the signer chose the TSA), but a verifier
// that trusts that directory will not accept it: the signer is told so. The
// issuer name is the TSA's text: a TSA that echoes the password it was sent
// there must not bring it to the log.
void warnOfCertificate(const CCertificate& tsaCertificate, const char* url, const char* password) {
    if (!tsaCertificate.isValid())
        g_logger.warning(0, "TSAClient",
                         "time-stamping authority %s: its certificate is not valid now (expired or not yet valid); "
                         "the token is embedded, but will not verify",
                         loggableUrl(url).c_str());
    bool signatureOk = false;
    if (CertStore::findIssuer(tsaCertificate, &signatureOk) && signatureOk) return;
    ZelByteArray issuerName;
    tsaCertificate.getIssuer().getNameAsString(issuerName);
    std::string issuer(reinterpret_cast<const char*>(issuerName.getData()));
    maskSecrets(issuer, {password});
    g_logger.warning(0, "TSAClient",
                     "time-stamping authority %s: the issuer of its certificate (%s) is not in the CA directory; "
                     "the token is embedded, but will not verify as trusted",
                     loggableUrl(url).c_str(), issuer.c_str());
}

}  // namespace

CTSAClient::CTSAClient(const char* u, const char* name, const char* pass) {
    copyField(url, u);
    copyField(user, name);
    copyField(password, pass);
}

CTSAClient::~CTSAClient() {
    // Do not leave the credential in freed memory.
    zelWipe(password, sizeof(password));
}

void CTSAClient::setUser(const char* name) { copyField(user, name); }

void CTSAClient::setPassword(const char* pass) { copyField(password, pass); }

int CTSAClient::fail(int code, std::string words) {
    g_logger.info(0, "TSAClient", "%s", words.c_str());
    m_failure = std::move(words);
    return code;
}

int CTSAClient::getTimeStamp(const ZelByteArray& imprint, CTimeStampToken** out) {
    m_failure.clear();
    if (!out) return fail(-1, "no place for the token");
    ZelByteArray request;
    CTimeStampRequest(imprint, CASN1Integer(kNonce)).toByteArray(request);

    ZelByteArray response;
    CURLcode rc;
    long httpStatus = 0;
    std::string transferFailure;
    {
        HttpExchange exchange;
        rc = exchange.setup(url, &request, "application/timestamp-query", kDefaultTimeoutMs, response);
        if (rc == CURLE_OK && user[0] != '\0') {
            rc = exchange.setOption(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            if (rc == CURLE_OK) rc = exchange.setOption(CURLOPT_USERNAME, user);
            if (rc == CURLE_OK) rc = exchange.setOption(CURLOPT_PASSWORD, password);
        }
        if (rc == CURLE_OK) rc = exchange.perform();
        if (rc != CURLE_OK) transferFailure = exchange.failureInWords(rc);
        httpStatus = exchange.httpStatus();
    }
    if (rc != CURLE_OK) {
        g_logger.info(0, "HTTPRequest", "error: %x", static_cast<unsigned>(rc));
        return fail(static_cast<int>(rc), transferFailure);
    }
    // RFC 3161 §3.4: a TSA answers HTTP 200 with the TimeStampResp; another
    // status with a body that is none names the failure.
    const std::string notAReply = httpStatus != 200 && httpStatus != 0
                                      ? "HTTP " + std::to_string(httpStatus)
                                      : response.getLength() == 0 ? "an empty answer"
                                                                  : "an answer that is not an RFC 3161 TimeStampResp";

    try {
        CTimeStampResponse reply(response.getData(), response.getLength());
        // Not a TimeStampResp at all (an error page, stray bytes that happen
        // to decode): no status to report.
        CPKIStatusInfo statusInfo = reply.getStatus();
        if (reply.getTag() != 0x30 || reply.elementAt(0).getTag() != 0x30 || statusInfo.getCount() == 0 || statusInfo.elementAt(0).getTag() != 0x02 ||
            statusInfo.elementAt(0).value.getLength() == 0)
            return fail(-1, notAReply);
        u32 status = statusInfo.getStatus().getValue();
        // RFC 3161 §2.4.2: grantedWithMods carries a token with changes we
        // did not ask for; it is refused like a rejection.
        if (status == tsp::kStatusGrantedWithMods) return fail(-1, "granted with modifications (status 1), which are not accepted");
        if (status != tsp::kStatusGranted) return fail(-1, "the request was refused: " + tsp::statusInWords(status));
        std::unique_ptr<CTimeStampToken> token(new CTimeStampToken(reply.getTimeStampToken()));
        if (token->getCount() == 0) return fail(-1, "granted without a token");
        if (!tokenMatchesRequest(*token, imprint)) return fail(-1, "a token for another imprint or nonce");
        std::unique_ptr<CCertificate> tsaCertificate;
        const std::string fault = tokenFault(*token, &tsaCertificate);
        if (!fault.empty()) return fail(-1, fault);
        warnOfCertificate(*tsaCertificate, url, password);
        *out = token.release();
        return 0;
    } catch (...) {
        // An empty or malformed body, a missing element: no usable answer.
    }
    return fail(-1, notAReply);
}
