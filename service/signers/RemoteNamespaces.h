// XML namespaces of the two remote hash-signing services. Each service
// defines its own namespace; the request templates declare it with the
// service prefix (tesv, ses) and the reply reader registers it (ns2, ses).
// The loopback stand-ins of the tests are handed the same constants.
#pragma once

// SOAP 1.1 §4.1.2: the envelope namespace.
constexpr const char* kSoap11EnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";

// The first service: certificate listing (listCert) and hash signing
// (signhash).
constexpr const char* kRemoteFirstServiceNs = "http://remote-sign.example/first/ws/v1";

// The second service: UserCertificateRequest and HashSignRequest.
constexpr const char* kRemoteSecondServiceNs = "http://remote-sign.example/second/ws/v1";
