// The certificate elements of the XML report: serial, subject and issuer
// parts, QC statements, validity, expiry mark, policies and the PEM text.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelBase64.h"
#include "foundation/ZelByteArray.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/ASN1.h"
#include "pki/CCertificate.h"
#include "service/globals.h"
#include "service/recordfill.h"
#include "service/report.h"

namespace {

// A QC statement with this OID is written with its second element, an integer, as text; every
// other mapped statement gets an empty element.
const char kRetentionPeriodOid[] = "0.4.0.1862.1.3";

// Name text "CN=a,O=b,C=c": split at every '=' and ',' (empty tokens
// skipped); the tokens alternate between element name and text.
void addNameParts(xmlNodePtr parent, const char* name, const std::string& text) {
    // Tokens pair up as name then text: "CN=a,O=b" gives tokens CN, a, O, b and so children CN
    // holding "a" and O holding "b"; an odd last token becomes a child with no text.
    xmlNodePtr el = addContainer(parent, name);
    std::vector<std::string> tokens;
    std::string token;
    for (char c : text) {
        if (c == '=' || c == ',') {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.push_back(token);
    for (size_t i = 0; i < tokens.size(); i += 2) {
        std::string childName = reportElementName(tokens[i]);
        addTextElement(el, childName.c_str(), i + 1 < tokens.size() ? tokens[i + 1] : std::string());
    }
}

void addQcStatements(xmlNodePtr parent, const CCertificate* cert) {
    xmlNodePtr el = addContainer(parent, "qcStatements");
    // The qcStatements element is written even without a parsed certificate, so the report always
    // has it, possibly empty.
    if (!cert) return;
    g_logger.debug(0, "addCertInfo", "%s", "qcStatements1");
    CASN1Sequence extension = cert->getQCStatements();
    g_logger.debug(0, "addCertInfo", "qcStatements: %d", static_cast<int>(extension.getCount()));
    if (extension.getCount() == 0) return;
    // extnValue is the extension's last element (after an optional critical
    // flag); its content is the SEQUENCE OF QCStatement.
    CASN1Object extnValue = extension.elementAt(extension.getCount() - 1);
    // The extnValue's octets are parsed again as a sequence, giving one element per QCStatement.
    CASN1Sequence statements{CASN1Object(extnValue.value)};
    for (u32 i = 0; i < statements.getCount(); ++i) {
        CASN1Sequence statement(statements.elementAt(i));
        std::string id = CASN1ObjectIdentifier(statement.elementAt(0)).toText();
        std::string display;
        // A statement whose OID has no mapped name is left out entirely.
        if (!oidMapName(id, display)) continue;
        std::string text;
        if (id == kRetentionPeriodOid) text = std::to_string(CASN1Integer(statement.elementAt(1)).getValue());
        addTextElement(el, reportElementName(display).c_str(), text);
    }
}

// A policy qualifier's content as text, up to its end or its first NUL
// byte, bounded as the records' extension texts are: of a longer one the
// first kMaxExtensionTextOctets bytes, then U+2026.
std::string qualifierText(const CASN1Object& content) {
    const char* bytes = reinterpret_cast<const char*>(content.value.getData());
    // Missing content data gives an empty text rather than a read through null.
    if (!bytes) return std::string();
    // strnlen stops at the first NUL and never reads past the content's length.
    const size_t length = strnlen(bytes, content.value.getLength());
    if (length <= kMaxExtensionTextOctets) return std::string(bytes, length);
    return std::string(bytes, kMaxExtensionTextOctets) + CASN1ObjectIdentifier::kElidedArc;
}

void addPolicies(xmlNodePtr parent, const CCertificate& cert) {
    CASN1Sequence policies = cert.getCertificatePolicies();
    // Unlike qcStatements, no policyInformationList element is written when the certificate has no
    // policies.
    if (policies.getCount() == 0) return;
    xmlNodePtr list = addContainer(parent, "policyInformationList");
    for (u32 i = 0; i < policies.getCount(); ++i) {
        CASN1Sequence policy(policies.elementAt(i));
        xmlNodePtr info = addContainer(list, "policyInformation");
        addTextElement(info, "policyID", CASN1ObjectIdentifier(policy.elementAt(0)).toText());
        // A policy with only its identifier gets a policyInformation holding just policyID.
        if (policy.getCount() < 2) continue;
        CASN1Sequence qualifiers(policy.elementAt(1));
        if (qualifiers.getCount() == 0) continue;
        xmlNodePtr qualifierList = addContainer(info, "policyQualifierList");
        for (u32 k = 0; k < qualifiers.getCount(); ++k) {
            CASN1Sequence qualifier(qualifiers.elementAt(k));
            xmlNodePtr q = addContainer(qualifierList, "policyQualifier");
            std::string id = CASN1ObjectIdentifier(qualifier.elementAt(0)).toText();
            addTextElement(q, "policyQualifierID", id);
            std::string display = id;
            oidMapName(id, display);
            addTextElement(q, reportElementName(display).c_str(), qualifierText(qualifier.elementAt(1)));
        }
    }
}

void addPem(xmlNodePtr parent, const CCertificate& cert) {
    ZelByteArray der;
    cert.toByteArray(der);
    // The size is 4 characters per started 3-byte group plus a NUL: 100 bytes of DER gives 4*34+1
    // = 137. The zero fill means strlen below finds the end of the encoded text.
    std::string base64(4 * ((der.getLength() + 2) / 3) + 1, '\0');
    base64Encode(&base64[0], der.getData(), der.getLength());
    base64.resize(std::strlen(base64.c_str()));
    addTextElement(parent, "certificate",
                   "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----");
}

// R is a SignerRecord or a TS_INFO, which carry the same certificate field names.
template <typename R>
void addCertElements(xmlNodePtr parent, const R* r) {
    addTextElement(parent, "serial", recordText(r->serial));
    addNameParts(parent, "subject", recordText(r->subject));
    addNameParts(parent, "issuer", recordText(r->issuer));
    std::unique_ptr<CCertificate> cert;
    // The certificate is parsed only when its bytes are present. Without them the element gets an
    // empty qcStatements, and no expiry mark, policies or PEM text.
    if (r->certificate && r->certificateLength > 0)
        cert.reset(new CCertificate(r->certificate, static_cast<u32>(r->certificateLength)));
    addQcStatements(parent, cert.get());
    addTextElement(parent, "certNotBefore", recordText(r->certNotBefore));
    addTextElement(parent, "certNotAfter", recordText(r->certNotAfter));
    if (!cert) return;
    // The report clock's instant, in four-digit-year form, is checked against the certificate's
    // validity. certExpired repeats the notAfter text when that check fails.
    if (!cert->isValid(reportInstantText().c_str())) addTextElement(parent, "certExpired", recordText(r->certNotAfter));
    addPolicies(parent, *cert);
    addPem(parent, *cert);
}

}  // namespace

// Both overloads share the single template, so the two record kinds yield the same elements in the
// same order.
void addCertInfo(xmlNodePtr parent, const SignerRecord* record) { addCertElements(parent, record); }
void addCertInfo(xmlNodePtr parent, const TS_INFO* record) { addCertElements(parent, record); }
