// The process-wide store of trusted CA certificates, filled from the CA
// directory and searched by subject name.
#pragma once

#include <string>

#include "foundation/ZelByteArray.h"
#include "pki/CCertificate.h"

// CertStore: a set of static operations on one process-wide map, created
// empty at load and destroyed at unload. Lookups may run in several threads
// at once and beside LoadDirectory and AddCertificate (a lookup sees each
// certificate either stored or not yet); Cleanup must run alone, as the
// pointers handed out die with it (vantor_cleanup is such a call).
//
// Certificates are grouped by their subject name (nameKey: every RDN's type
// and value, not the 32-bit hashString of the name text, which samples only a
// few characters of a long name and so lets "...CN=Example CA G1" and
// "...G2" collide). A name may hold several certificates (a re-keyed CA, or
// two files of the same CA); findIssuer picks among them by the signature.
// The store owns its certificates: a pointer handed out stays valid until
// Cleanup (AddCertificate never releases a stored certificate: a second copy
// of the same certificate is dropped instead).
class CertStore {
public:
    // Adds every regular file (links followed) of the directory and of its
    // subdirectories, entries taken in byte order of their names, depth
    // first; directories reached twice (symbolic links) or deeper than 16
    // levels are skipped, and so are broken links, FIFOs, sockets, devices and
    // files above 1 MiB. Returns 0, the errno of a directory that cannot be
    // listed (ENOENT 2 for a missing one), or, once the top directory was
    // listed, the result of the last subdirectory visited.
    static u32 LoadDirectory(const char* directory);

    // Parses the bytes (DER, base64 or PEM: CCertificate::createCertificate)
    // and stores the certificate; a failure is logged ("CertStore::AddCertificate
    // Exception", then the source when given and the reason in words) and
    // nothing is stored. One certificate per file: a PEM text holding more
    // stores the first, with a warning naming the source and how many were
    // not read. Nothing is thrown.
    static void AddCertificate(const ZelByteArray& bytes, const char* source = nullptr);

    // The latest added certificate whose subject text
    // (CName::getNameAsString) has this hashString; null when none. Names that
    // collide under the hash are not told apart here: callers that have the
    // certificate whose issuer they look for use findIssuer.
    static CCertificate* getCertificate(u32 key);

    // The stored CA certificate that issued cert, among those whose subject
    // name equals cert's issuer name and that may issue certificates
    // (CCertificate::mayIssueCertificates; each other one of that name is
    // passed over with a warning line saying why): the latest added whose key verifies
    // cert's signature; else the latest whose subjectKeyIdentifier equals
    // cert's authorityKeyIdentifier keyIdentifier; else the latest of that
    // name. Null when no stored certificate has that name. *signatureOk (when
    // given) tells whether the returned certificate verifies cert. Never
    // throws for malformed certificates (they only fail to verify).
    static CCertificate* findIssuer(const CCertificate& cert, bool* signatureOk = nullptr);

    // The trust anchor of cert: the stored certificate equal to cert byte
    // for byte, which is its own anchor whatever its extensions say
    // (*signatureOk true: putting it in the CA directory is what trusting it
    // means); else findIssuer. Never throws.
    static CCertificate* findAnchor(const CCertificate& cert, bool* signatureOk = nullptr);

    // The latest added certificate with this subject name; null when none.
    static CCertificate* getCertificate(const CName& subject);

    static bool isEmpty();
    // Number of stored certificates.
    static u32 getCount();

    // Releases every stored certificate and empties the store.
    static void Cleanup();

    // The identity of a name in the store: for each RDN, its first
    // AttributeTypeAndValue's type OID and value content octets, each with
    // its length (so no value can imitate an RDN boundary). Independent of
    // the OID display-name map and of the value's string type, like the name
    // text. Throws the DER layer's exceptions for a malformed Name.
    static std::string nameKey(const CName& name);
};
