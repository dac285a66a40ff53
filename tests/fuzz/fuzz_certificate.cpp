// libFuzzer target for certificate parsing: the input goes to
// CCertificate::createCertificate as it is (DER, or base64/PEM text); a
// certificate that parses is read through every accessor, and when the input
// was DER it is also given as PEM (LF and CR LF) and as bare base64, which
// must give the same object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/ZelBase64.h"
#include "foundation/asn1/ASN1.h"
#include "pki/CCertificate.h"
#include "service/globals.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void readName(const CName& name) {
    ZelByteArray text;
    name.getNameAsString(text);
    check(text.getLength() > 0 && text.getData()[text.getLength() - 1] == 0);
    (void)name.getCommonName();
}

void readTime(const CASN1UTCTime& t) {
    char buffer[32];
    t.getTime(buffer, sizeof buffer);
}

void readAll(const CCertificate& c) {
    try {
        readName(c.getSubject());
    } catch (const CASN1Exception&) {
    }
    try {
        readName(c.getIssuer());
    } catch (const CASN1Exception&) {
    }
    check(c.getSerialNumber().getTag() == 0x02);
    readTime(c.getNotBefore());
    readTime(c.getNotAfter());

    CASN1Sequence extensions = c.getExtensions();
    check(extensions.getTag() == 0x30);
    CASN1Sequence list(extensions.elementAt(0));
    for (u32 i = 0; i < list.getCount(); ++i) {
        CASN1Sequence extension(list.elementAt(i));
        CASN1ObjectIdentifier oid(extension.elementAt(0));
        CASN1Sequence found = c.getExtension(oid);
        check(found.getTag() == 0x30);
        (void)extension.elementAt(extension.getCount() == 0 ? 0 : extension.getCount() - 1);
    }
    CASN1Sequence qc = c.getQCStatements();
    check(qc.getTag() == 0x30);

    CASN1BitString key = c.getTBSCertificate().getSubjectPublicKeyInfo().getPublicKey();
    if (key.value.getLength() > 0) {
        key.value.remove(0);
        ZelBufferedReader reader(key.value.bytes());
        try {
            CRSAPublicKey rsa(reader);
            (void)getIntegerAt0(rsa);
            (void)getIntegerAt1(rsa);
        } catch (const CASN1Exception&) {
        }
    }
    ZelByteArray tbs;
    c.getTBSCertificate().toByteArray(tbs);
    (void)CAlgorithmIdentifier(c.elementAt(1)).getAlgorithm();
    (void)CASN1BitString(c.elementAt(2));
}

// Parses the bytes; null for a refusal or a DER exception.
std::unique_ptr<CCertificate> parse(const u8* data, size_t size) {
    ZelByteArray input(data, static_cast<u32>(size));
    try {
        return std::unique_ptr<CCertificate>(CCertificate::createCertificate(input));
    } catch (int e) {
        check(e == ZEL_ERROR_BAD_ENCODING);
    } catch (const CASN1Exception&) {
    }
    return nullptr;
}

std::unique_ptr<CCertificate> parseText(const std::string& text) {
    return parse(reinterpret_cast<const u8*>(text.data()), text.size());
}

// The PEM form of the bytes with the given line end, 64 characters a line.
std::string pem(const std::string& b64, const char* eol) {
    std::string out = std::string("-----BEGIN CERTIFICATE-----") + eol;
    for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + eol;
    return out + "-----END CERTIFICATE-----" + eol;
}

bool sameObject(const CCertificate& a, const CCertificate& b) { return a.getTag() == b.getTag() && a.value == b.value; }

struct Setup {
    Setup() {
        g_oidMap.put("2.5.4.3", "CN");
        g_oidMap.put("2.5.4.10", "O");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size > 0x100000) return 0;
    std::unique_ptr<CCertificate> c = parse(data, size);
    if (c) readAll(*c);

    // A DER certificate must parse alike from its text forms.
    if (c && size >= 2 && data[0] == 0x30) {
        std::string b64(4 * ((size + 2) / 3), '\0');
        std::unique_ptr<char[]> buffer(new char[b64.size() + 1]);
        base64Encode(buffer.get(), data, static_cast<u32>(size));
        b64.assign(buffer.get());
        for (const std::string& text : {pem(b64, "\n"), pem(b64, "\r\n"), b64}) {
            std::unique_ptr<CCertificate> t = parseText(text);
            check(t && sameObject(*t, *c));
        }
    }
    return 0;
}
