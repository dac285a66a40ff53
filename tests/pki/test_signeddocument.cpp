// The signed document reader over envelopes made by `openssl cms -sign`:
// every form and option openssl offers, checked field by field against
// `openssl cms -cmsout -print`; malformed, truncated and corrupted inputs;
// a large envelope that must be viewed, not copied.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pki/CSignedDocument.h"
#include "test_cms_fixtures.h"

using namespace cmstest;

namespace {

// Der is the signer's file as written. Pem is `-outform PEM`. Base64 is the DER run through
// `openssl base64`, without armour.
enum class Form { Der, Pem, Base64 };

struct Fixture {
    const char* name;
    const char* options;
    std::vector<std::string> signers;
    Form form;
    int crl;  // 0 none, 1 spliced in, 2 spliced in and certificates dropped
};

// Each fixture is made once per suite and looked up by name in `made`. The crl_nocerts fixture is
// the one where the signer certificate must be given separately.
const Fixture kFixtures[] = {
    {"attached_sha256", "-nodetach -md sha256", {"qualified"}, Form::Der, 0},
    {"detached_sha256", "-md sha256", {"qualified"}, Form::Der, 0},
    {"stream_attached", "-nodetach -stream -md sha256", {"qualified"}, Form::Der, 0},
    // openssl keeps the content in a streamed DER envelope even without -nodetach.
    {"stream_sha1", "-stream -md sha1", {"plain"}, Form::Der, 0},
    {"noattr_sha1", "-nodetach -noattr -md sha1", {"plain"}, Form::Der, 0},
    {"noattr_detached_sha256", "-noattr -md sha256", {"qualified"}, Form::Der, 0},
    {"cades", "-nodetach -cades -md sha256", {"qualified"}, Form::Der, 0},
    {"attached_sha1", "-nodetach -md sha1", {"qualified"}, Form::Der, 0},
    {"pem", "-nodetach -md sha256", {"qualified"}, Form::Pem, 0},
    {"base64", "-nodetach -md sha256", {"plain"}, Form::Base64, 0},
    {"two_signers", "-nodetach -md sha256", {"qualified", "plain"}, Form::Der, 0},
    {"two_signers_stream_pem", "-stream -md sha1", {"plain", "qualified"}, Form::Pem, 0},
    {"nocerts", "-nodetach -nocerts -md sha256", {"qualified"}, Form::Der, 0},
    {"keyid", "-nodetach -keyid -md sha256", {"qualified"}, Form::Der, 0},
    {"crl", "-nodetach -md sha256", {"qualified"}, Form::Der, 1},
    {"crl_nocerts", "-md sha256", {"plain"}, Form::Der, 2},
};

// One file per fixture in the form the reader gets, and a DER copy for the
// oracle.
struct Made {
    // The file the reader is given. It is the same path as `der` unless the form is PEM or base64.
    std::string input;
    std::string der;
};

class SignedDocumentTest : public ::testing::Test {
protected:
    // Every fixture is signed before any test runs. Tests index `made` by name, and an unknown
    // name would silently insert an empty entry.
    static void SetUpTestSuite() {
        signing = new Signing();
        for (const Fixture& f : kFixtures) made[f.name] = make(f);
    }
    static void TearDownTestSuite() {
        delete signing;
        signing = nullptr;
        made.clear();
    }

    // The PEM branch converts back to DER for the oracle and returns early, so CRL splicing and
    // base64 never apply to PEM fixtures.
    static Made make(const Fixture& f) {
        const std::string name = f.name;
        Made m;
        if (f.form == Form::Pem) {
            m.input = signing->sign(name + ".pem", std::string(f.options) + " -outform PEM", f.signers);
            m.der = signing->dir.file(name + ".der");
            mustRun("openssl cms -cmsout -inform PEM -outform DER -in " + vt::shq(m.input) + " -out " +
                    vt::shq(m.der));
            return m;
        }
        m.der = signing->sign(name + ".der", std::string(f.options) + " -outform DER", f.signers);
        // A crl value of 2 makes spliceCrl also drop the certificates from the envelope.
        if (f.crl) m.der = signing->spliceCrl(m.der, name + "-crl.der", f.crl == 2);
        m.input = m.der;
        // base64 is derived from the possibly CRL-spliced DER, so both files describe the same
        // envelope.
        if (f.form == Form::Base64) {
            m.input = signing->dir.file(name + ".b64");
            mustRun("openssl base64 -in " + vt::shq(m.der) + " -out " + vt::shq(m.input));
        }
        return m;
    }

    // Reads the whole file and hands the reader a pointer and an int length. `bytes` dies on
    // return, so the document must rest on its own copy, which LargeEnvelopeIsCopiedOnce checks.
    static std::unique_ptr<CSignedDocument> open(const std::string& path) {
        std::string bytes = vt::readFile(path);
        return std::unique_ptr<CSignedDocument>(
            new CSignedDocument(reinterpret_cast<const u8*>(bytes.data()), static_cast<int>(bytes.size())));
    }

    static Signing* signing;
    static std::map<std::string, Made> made;
};

Signing* SignedDocumentTest::signing = nullptr;
std::map<std::string, Made> SignedDocumentTest::made;

// Every field the reader hands out, against openssl's own reading of the
// same envelope.
TEST_F(SignedDocumentTest, FieldsMatchOpensslForEveryFixture) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const Made& m = made[f.name];
        // openssl's printed reading of the DER copy is the oracle for every field below.
        PrintedEnvelope expected = printEnvelope(m.der);
        // Confirms that openssl saw as many signers as the fixture asked for.
        ASSERT_EQ(expected.signers.size(), f.signers.size());
        std::unique_ptr<CSignedDocument> doc = open(m.input);

        EXPECT_EQ(doc->isDetached(), expected.detached);
        ZelByteArray content;
        if (expected.detached) {
            // The reader signals detached content by throwing, not by returning empty bytes.
            EXPECT_THROW(doc->getContent(content), CASN1ObjectNotFoundException);
        } else {
            doc->getContent(content);
            EXPECT_TRUE(toString(content) == signing->contentBytes);
        }

        CASN1SetOf certificates = doc->getCertificates();
        // The certificates field carries the SET tag even when it holds nothing, as in the nocerts
        // fixtures.
        EXPECT_EQ(certificates.getTag(), 0x31);
        EXPECT_EQ(static_cast<int>(certificates.getCount()), expected.certificates);
        EXPECT_EQ(expected.crls, f.crl ? 1 : 0);

        ASSERT_EQ(doc->getSignerInfos().getCount(), expected.signers.size());
        // An index equal to the count yields an empty SignerInfo rather than an exception.
        EXPECT_EQ(doc->getSignerInfo(static_cast<u32>(expected.signers.size())).getCount(), 0u);
        CASN1SetOf digestAlgorithms = doc->getDigestAlgorithms();
        ASSERT_GE(digestAlgorithms.getCount(), 1u);
        // Only the first digest algorithm is compared, against the first signer's digest.
        EXPECT_EQ(oidText(CAlgorithmIdentifier(digestAlgorithms.elementAt(0)).getAlgorithm()),
                  expected.signers[0].digestOid);

        // The test PKI gives serials in hex and openssl prints them in decimal. stoull in base 16
        // followed by to_string bridges the two, so "1A" becomes "26".
        std::map<std::string, std::string> nameBySerial;
        for (const std::string& n : f.signers)
            nameBySerial[std::to_string(std::stoull(signing->pki.serial(n), nullptr, 16))] = n;

        for (u32 i = 0; i < expected.signers.size(); ++i) {
            SCOPED_TRACE(i);
            const PrintedSigner& want = expected.signers[i];
            CSignerInfo signer = doc->getSignerInfo(i);
            EXPECT_EQ(signer.getTag(), 0x30);
            EXPECT_EQ(oidText(signer.getDigestAlgorithm().getAlgorithm()), want.digestOid);
            EXPECT_EQ(toString(signer.getEncryptedDigest().value), want.signature);
            EXPECT_EQ(signer.getEncryptedDigest().getTag(), 0x04);
            EXPECT_EQ(signer.getUnsignedAttributes().getCount(), 0u);

            // Signed attributes are compared in their encoded order; the noattr fixtures expect
            // none.
            CASN1SetOf attrs = signer.getSignedAttributes();
            EXPECT_EQ(attrs.getTag(), 0x31);
            ASSERT_EQ(attrs.getCount(), want.signedAttrs.size());
            for (u32 a = 0; a < attrs.getCount(); ++a)
                EXPECT_EQ(oidText(CASN1Sequence(attrs.elementAt(a)).elementAt(0)), want.signedAttrs[a]);
            if (want.signingTime.empty()) {
                // A missing signing time throws a long, not an ASN.1 exception.
                EXPECT_THROW(signer.getSigningTime(), long);
            } else {
                char time[20];
                signer.getSigningTime().getTime(time, sizeof time);
                EXPECT_EQ(std::string(time), want.signingTime);
            }
            EXPECT_FALSE(signer.hasTimeStampToken());
            EXPECT_EQ(signer.getCountersignatures().getCount(), 0u);

            // Without certificates the lookup throws an int, and the serial checks are skipped.
            if (expected.certificates == 0) {
                EXPECT_THROW(doc->getSignerCertificate(i), int);
                continue;
            }
            // An empty serial marks a signer named by key identifier: context tag [0], primitive,
            // 0x80. That is the -keyid fixture.
            if (want.serial.empty()) {
                // Named by subjectKeyIdentifier [0] (RFC 5652 §5.3): the
                // certificate whose extension holds the same octets.
                EXPECT_EQ(signer.elementAt(1).getTag(), 0x80);
                EXPECT_EQ(der(doc->getSignerCertificate(i)), vt::readFile(signing->pki.certDer(f.signers[i])));
                continue;
            }
            // decimal() renders the INTEGER content the way openssl prints it.
            EXPECT_EQ(decimal(signer.getIssuerAndSerialNumber().elementAt(1).value), want.serial);
            CCertificate certificate = doc->getSignerCertificate(i);
            // Asserted first so that the map lookup below cannot insert an empty name.
            ASSERT_TRUE(nameBySerial.count(want.serial));
            EXPECT_EQ(der(certificate), vt::readFile(signing->pki.certDer(nameBySerial[want.serial])));
        }
    }
}

// DER, base64 with LF or CRLF line breaks, base64 on one line and PEM armour
// around the same envelope give the same document.
TEST_F(SignedDocumentTest, TextFormsGiveTheSameDocument) {
    const Made& m = made["two_signers"];
    // openssl base64 wraps its lines with LF.
    std::string b64 = mustRun("openssl base64 -in " + vt::shq(m.der));
    std::string crlf;
    // Inserts CR before each LF, giving the CRLF variant.
    for (char c : b64) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    std::string oneLine = mustRun("openssl base64 -A -in " + vt::shq(m.der));
    std::string pem = mustRun("openssl cms -cmsout -inform DER -outform PEM -in " + vt::shq(m.der));
    ASSERT_EQ(pem.rfind("-----BEGIN", 0), 0u);
    std::string pemCrlf;
    for (char c : pem) {
        if (c == '\n') pemCrlf += '\r';
        pemCrlf += c;
    }

    // The DER re-encoding of the SignedData read from the DER file. All five text forms must
    // reproduce it exactly.
    std::string reference = der(open(m.der)->getSignedData());
    for (const std::string& text : {b64, crlf, oneLine, pem, pemCrlf}) {
        // No form flag is passed; the reader decides from the bytes themselves.
        CSignedDocument doc(reinterpret_cast<const u8*>(text.data()), static_cast<int>(text.size()));
        EXPECT_EQ(der(doc.getSignedData()), reference) << text.substr(0, 40);
    }
}

// openssl -stream writes the 10000 content bytes as an indefinite-length
// constructed OCTET STRING of three segments; they are joined in order.
TEST_F(SignedDocumentTest, StreamedContentSegmentsAreJoined) {
    std::unique_ptr<CSignedDocument> doc = open(made["stream_attached"].input);
    CASN1Object eContent = doc->getSignedData().getContentInfo().getContent();
    // 0x24 is a constructed OCTET STRING.
    ASSERT_EQ(eContent.getTag(), 0x24);
    CASN1Sequence segments(eContent);
    ASSERT_EQ(segments.getCount(), 3u);
    ZelByteArray content;
    doc->getContent(content);
    EXPECT_TRUE(toString(content) == signing->contentBytes);

    // BER also allows a segment to be segmented again.
    CASN1Sequence outer;
    outer.setTag(0x24);
    CASN1Sequence inner;
    inner.setTag(0x24);
    inner.addElement(CASN1OctetString(toArray("bc")));
    inner.addElement(CASN1OctetString(toArray("d")));
    outer.addElement(CASN1OctetString(toArray("a")));
    outer.addElement(inner);
    CSignedData sd = doc->getSignedData();
    // Element 2 of SignedData is the encapsulated ContentInfo, replaced in place. The signature no
    // longer matches, but only parsing is under test here.
    sd.removeElementAt(2);
    sd.insertElementAt(CContentInfo(CASN1ObjectIdentifier(cms::kOidData), outer), 2);
    std::string envelope = der(CContentInfo(CASN1ObjectIdentifier(cms::kOidSignedData), sd));
    CSignedDocument nested(reinterpret_cast<const u8*>(envelope.data()), static_cast<int>(envelope.size()));
    ZelByteArray joined;
    nested.getContent(joined);
    EXPECT_EQ(toString(joined), "abcd");
}

// A detached envelope gets its content attached on a copy of the SignedData;
// the result is a valid attached envelope for openssl.
TEST_F(SignedDocumentTest, DetachedContentAttachedVerifiesWithOpenssl) {
    for (const char* name : {"detached_sha256", "noattr_detached_sha256", "crl_nocerts"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<CSignedDocument> doc = open(made[name].input);
        ASSERT_TRUE(doc->isDetached());
        CSignedData sd = doc->getSignedData();
        // Without content, the ContentInfo holds only its type OID. setContent adds the second
        // element and keeps the SignedData element count.
        EXPECT_EQ(sd.getContentInfo().getCount(), 1u);
        u32 count = sd.getCount();
        sd.setContent(toArray(signing->contentBytes));
        ASSERT_EQ(sd.getCount(), count);
        EXPECT_EQ(sd.getContentInfo().getCount(), 2u);
        // Every element other than the content must stay byte for byte as it was.
        for (u32 i = 0; i < count; ++i) {
            if (i != 2) {
                EXPECT_EQ(der(sd.elementAt(i)), der(doc->getSignedData().elementAt(i))) << i;
            }
        }
        EXPECT_TRUE(doc->isDetached());  // the document itself is unchanged

        std::string out = signing->dir.file(std::string(name) + "-attached.p7m");
        vt::writeFile(out, der(CContentInfo(CASN1ObjectIdentifier(cms::kOidSignedData), sd)));
        std::string verified = signing->dir.file(std::string(name) + "-content.out");
        // The signer certificates are given separately for envelopes without them.
        std::string signers = signing->dir.file("signers.pem");
        vt::writeFile(signers, vt::readFile(signing->pki.cert("qualified")) + vt::readFile(signing->pki.cert("plain")));
        // -binary keeps the content bytes unaltered, -purpose any lets the test certificates pass
        // without a purpose check, and -certfile supplies the signers for crl_nocerts.
        mustRun("openssl cms -verify -binary -inform DER -in " + vt::shq(out) + " -CAfile " +
                vt::shq(signing->pki.chainPem()) + " -certfile " + vt::shq(signers) + " -purpose any -out " +
                vt::shq(verified) + " 2>&1");
        EXPECT_TRUE(vt::readFile(verified) == signing->contentBytes);

        // Rereads the written envelope to check that the reader itself now sees attached content.
        std::string attachedBytes = vt::readFile(out);
        CSignedDocument attached(reinterpret_cast<const u8*>(attachedBytes.data()),
                                 static_cast<int>(attachedBytes.size()));
        EXPECT_FALSE(attached.isDetached());
        ZelByteArray attachedContent;
        attached.getContent(attachedContent);
        EXPECT_TRUE(toString(attachedContent) == signing->contentBytes);
    }
}

// What the reader refuses, and with what.
TEST(SignedDocumentErrors, RefusedInputs) {
    // LONG_RANGE expects a thrown long, the INT kinds a thrown int with the matching code, and the
    // last two ASN.1 exception types.
    enum Kind { LONG_RANGE, INT_BAD_ENCODING, INT_TEXT, INT_INVALID, NOT_FOUND, PARSING };
    // A well-formed ContentInfo of the wrong type, refused with ZEL_ERROR_INVALID.
    std::string idData = der(CContentInfo(CASN1ObjectIdentifier(cms::kOidData),
                                          CASN1OctetString(toArray(std::string(200, 'x')))));
    std::string signedDataOid = unhex("06092A864886F70D010702");
    struct Case {
        const char* what;
        std::string bytes;
        Kind expected;
    } cases[] = {
        {"empty", "", LONG_RANGE},
        {"one byte", unhex("30"), LONG_RANGE},
        {"not a SEQUENCE", unhex("0282010000"), INT_BAD_ENCODING},
        {"short-form length", unhex("300B") + signedDataOid, INT_BAD_ENCODING},
        {"blank before base64", " MIIBCgKCAQEA", INT_BAD_ENCODING},
        {"base64 with a blank inside", "MIIB CgKCAQEA", INT_TEXT},
        {"base64 of wrong length", "MIIBC", INT_TEXT},
        {"armour around non-base64", "-----BEGIN CMS-----\nMII*\n-----END CMS-----\n", INT_TEXT},
        {"armour without line break", "-----BEGIN CMS-----", LONG_RANGE},
        {"base64 of one byte", "MA==", LONG_RANGE},
        {"base64 of a short-form SEQUENCE", "MAA=", INT_BAD_ENCODING},
        {"id-data ContentInfo", idData, INT_INVALID},
        {"signedData without content", unhex("3080") + signedDataOid + unhex("0000"), NOT_FOUND},
        {"truncated length", unhex("3084FFFF"), PARSING},
        {"length beyond the input", unhex("30820400") + signedDataOid, PARSING},
        {"indefinite without end", unhex("3080") + signedDataOid + unhex("A080"), PARSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const u8* data = reinterpret_cast<const u8*>(c.bytes.data());
        int length = static_cast<int>(c.bytes.size());
        switch (c.expected) {
            case LONG_RANGE:
                try {
                    CSignedDocument doc(data, length);
                    ADD_FAILURE() << "accepted";
                } catch (long e) {
                    EXPECT_EQ(e, ZEL_ERROR_INDEX_OUT_OF_RANGE);
                }
                break;
            case INT_BAD_ENCODING:
            case INT_TEXT:
            case INT_INVALID:
                try {
                    CSignedDocument doc(data, length);
                    ADD_FAILURE() << "accepted";
                } catch (int e) {
                    EXPECT_EQ(e, c.expected == INT_BAD_ENCODING ? ZEL_ERROR_BAD_ENCODING
                                 : c.expected == INT_TEXT       ? 1
                                                                : ZEL_ERROR_INVALID);
                }
                break;
            case NOT_FOUND:
                EXPECT_THROW(CSignedDocument(data, length), CASN1ObjectNotFoundException);
                break;
            case PARSING:
                EXPECT_THROW(CSignedDocument(data, length), CASN1ParsingException);
                break;
        }
    }
    // A null pointer with a nonzero length and a negative length are both refused with a long.
    EXPECT_THROW(CSignedDocument(nullptr, 10), long);
    EXPECT_THROW(CSignedDocument(reinterpret_cast<const u8*>("0\x82"), -5), long);
}

// Reads everything a document hands out; only the library's own exception
// types may come out.
void readAll(const CSignedDocument& doc) {
    CSignedData sd = doc.getSignedData();
    (void)doc.getDigestAlgorithms().getCount();
    u32 signers = doc.getSignerInfos().getCount();
    // Runs one index past the last signer to exercise the empty-SignerInfo path.
    for (u32 i = 0; i <= signers; ++i) {
        CSignerInfo s = doc.getSignerInfo(i);
        (void)s.getIssuerAndSerialNumber();
        (void)oidText(s.getDigestAlgorithm().getAlgorithm());
        (void)s.getSignedAttributes().getCount();
        (void)s.getEncryptedDigest().value.getLength();
        (void)s.hasTimeStampToken();
        (void)s.getCountersignatures().getCount();
        // A missing signing time throws a long, tolerated here.
        try {
            char t[20];
            s.getSigningTime().getTime(t, sizeof t);
        } catch (long) {
        }
        // A missing certificate throws an int, tolerated here.
        try {
            (void)doc.getSignerCertificate(i).getSubject();
        } catch (int) {
        }
    }
    // Content is read only when attached, because detached content throws.
    if (!doc.isDetached()) {
        ZelByteArray content;
        doc.getContent(content);
    }
}

// Every prefix of real envelopes, and single corrupted bytes: each either
// parses or fails with one of the documented exceptions, never worse (the
// sanitizers watch the reads).
TEST_F(SignedDocumentTest, TruncatedAndCorruptedEnvelopesFailCleanly) {
    for (const char* name : {"stream_attached", "crl", "two_signers_stream_pem"}) {
        SCOPED_TRACE(name);
        std::string bytes = vt::readFile(made[name].input);
        // Inputs over 6000 bytes are replaced by their DER copy, which bounds the number of
        // byte-flip attempts below.
        if (bytes.size() > 6000) bytes = vt::readFile(made[name].der);
        int parsed = 0;
        // Only these three exception families are tolerated. Anything else escapes and fails the
        // test, and `parsed` counts the inputs that were read in full.
        auto attempt = [&](const std::string& input) {
            try {
                CSignedDocument doc(reinterpret_cast<const u8*>(input.data()), static_cast<int>(input.size()));
                readAll(doc);
                ++parsed;
            } catch (const CASN1Exception&) {
            } catch (int) {
            } catch (long) {
            }
        };
        // Prefixes; a step keeps the streamed 10 kB envelope quick under ASan.
        size_t step = bytes.size() > 4000 ? 3 : 1;
        // Starts at n = 0, so the empty input is tried. The full input is tried after the loop
        // because the step may skip it.
        for (size_t n = 0; n < bytes.size(); n += step) attempt(bytes.substr(0, n));
        attempt(bytes);
        // At least the full input must parse.
        EXPECT_GE(parsed, 1);
        // Corrupted bytes in the structure (the first 200 and the last 1500
        // bytes: headers, certificates, signer infos).
        for (size_t i = 0; i < bytes.size(); ++i) {
            // For a 10000-byte input, the bytes flipped are indices 0–199 and 8500–9999.
            if (i >= 200 && i + 1500 < bytes.size()) continue;
            // XOR with 0x01, 0x80 and 0xFF flips the low bit, the top bit and all bits.
            for (u8 x : {0x01, 0x80, 0xFF}) {
                std::string corrupted = bytes;
                corrupted[i] = static_cast<char>(corrupted[i] ^ x);
                attempt(corrupted);
            }
        }
    }
}

// Bytes handed over by move or as a CASN1Content are viewed where they lie;
// single-OCTET-STRING content comes out as a view of them as well, and the
// segments of streamed content are joined. All three ways of handing over
// give the same document.
TEST_F(SignedDocumentTest, HandedOverBytesAreViewedInPlace) {
    for (const char* name : {"attached_sha256", "stream_attached", "base64"}) {
        SCOPED_TRACE(name);
        std::string bytes = vt::readFile(made[name].input);
        const u8* data = reinterpret_cast<const u8*>(bytes.data());
        const u32 size = static_cast<u32>(bytes.size());
        // Only the DER fixture can hold its content where it lies. base64 must be decoded first,
        // and streamed content must be joined.
        const bool isDer = std::string(name) == "attached_sha256";
        std::string reference = der(open(made[name].input)->getSignedData());

        // The address is taken before the move, since the moved-from array may no longer expose
        // it.
        ZelByteArray owned(data, size);
        const u8* where = owned.getData();
        CSignedDocument moved(std::move(owned));
        EXPECT_EQ(der(moved.getSignedData()), reference);
        // For DER, the content view must lie within the original buffer, from `where` to `where +
        // size`.
        CASN1Content content = moved.getContentBytes();
        if (isDer) {
            EXPECT_GE(content.getData(), where);
            EXPECT_LE(content.getData() + content.getLength(), where + size);
        }
        EXPECT_TRUE(toString(content.bytes()) == signing->contentBytes);

        CASN1Content view{ZelByteArray(data, size)};
        CSignedDocument viewing(view);
        EXPECT_EQ(der(viewing.getSignedData()), reference);
        if (isDer) {
            // The SignedData shares the very block of the CASN1Content it was given.
            EXPECT_EQ(viewing.getSignedData().value.block(), view.block());
        }
        ZelByteArray joined;
        viewing.getContent(joined);
        // The view and the joined copy hold the same bytes.
        EXPECT_TRUE(viewing.getContentBytes() == joined);
    }
}

// A ~20 MB attached envelope, streamed BER and DER: the parts handed out all
// view the one copy the constructor makes.
TEST_F(SignedDocumentTest, LargeEnvelopeIsCopiedOnce) {
    const u32 size = 20u * 1024 * 1024;
    std::string content(size, '\0');
    // A varying byte pattern, so that no segment of the content is constant.
    for (u32 i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) >> 3);
    std::string contentPath = signing->dir.file("large.bin");
    vt::writeFile(contentPath, content);
    // "-stream" yields indefinite-length BER and "" yields DER.
    for (const char* mode : {"-stream", ""}) {
        SCOPED_TRACE(mode);
        std::string out = signing->dir.file("large.p7m");
        mustRun("openssl cms -sign -binary -nodetach -md sha256 -outform DER " + std::string(mode) + " -in " +
                vt::shq(contentPath) + signing->signerArgs("qualified") + " -out " + vt::shq(out));
        std::string bytes = vt::readFile(out);
        CSignedDocument doc(reinterpret_cast<const u8*>(bytes.data()), static_cast<int>(bytes.size()));

        CSignedData first = doc.getSignedData();
        CSignedData second = doc.getSignedData();
        // Every part handed out below must point at this one block.
        const ZelByteArray* block = first.value.block().get();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(second.value.block().get(), block);
        EXPECT_EQ(doc.getSignerInfos().value.block().get(), block);
        EXPECT_EQ(doc.getCertificates().value.block().get(), block);
        EXPECT_EQ(first.getContentInfo().getContent().value.block().get(), block);
        // Re-made definite lengths may take a few bytes more than the
        // indefinite ones did.
        EXPECT_LE(block->getLength(), bytes.size() + 64);

        ZelByteArray extracted;
        doc.getContent(extracted);
        ASSERT_EQ(extracted.getLength(), size);
        EXPECT_TRUE(toString(extracted) == content);
        // The signer certificate is found from the shared block as well; its serial is two content
        // octets.
        EXPECT_EQ(doc.getSignerCertificate(0).getSerialNumber().value.getLength(), 2u);
    }
}

}  // namespace
