// Algorithm and type identifiers of XML Signature and XAdES, shared by the
// generator and the verifier.
#pragma once

namespace xmldsig {

// Canonical XML 1.0 (W3C Recommendation, 15 March 2001).
constexpr const char* kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kC14NWithComments = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
constexpr const char* kC14N11 = "http://www.w3.org/2006/12/xml-c14n11";
constexpr const char* kC14N11WithComments = "http://www.w3.org/2006/12/xml-c14n11#WithComments";
constexpr const char* kExcC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr const char* kExcC14NWithComments = "http://www.w3.org/2001/10/xml-exc-c14n#WithComments";
// RFC 4051 §2.3.2 and XMLDSig §6.4.2.
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
// XML Encryption §5.7.2 and XMLDSig §6.2.1.
constexpr const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr const char* kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
// XML-Signature XPath Filter 2.0 (namespace and transform identifier).
constexpr const char* kXPathFilter2 = "http://www.w3.org/2002/06/xmldsig-filter2";
// XMLDSig §6.6.3, XPath filtering.
constexpr const char* kXPath = "http://www.w3.org/TR/1999/REC-xpath-19991116";
// XMLDSig §6.6.4.
constexpr const char* kEnvelopedSignature = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
// ETSI TS 101 903: the Type of a reference to SignedProperties, and the
// v1.4.1 namespace.
constexpr const char* kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";
constexpr const char* kXades141 = "http://uri.etsi.org/01903/v1.4.1#";
// The namespace of ETSI TS 101 903 v1.2.2, which older XAdES files use.
constexpr const char* kXades122 = "http://uri.etsi.org/01903/v1.2.2#";
// The Id this library gives its SignedProperties element.
constexpr const char* kSignedPropertiesId = "xadesSignedProperties";

}  // namespace xmldsig
