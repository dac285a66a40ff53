// Reading the replies of the two remote signing services, without the
// network: status, strict Base64 and the modulus length of signatures,
// certificates with and without id, the reply as it may be logged, and the
// decision to warn about credentials sent without TLS.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/ZelBase64.h"
#include "pki/CCertificate.h"
#include "service/signers/CFirmaCollaudoRemoteSignature.h"
#include "service/signers/CRemoteSignature.h"
#include "service/signers/RemoteNamespaces.h"
#include "service/signers/RemoteSoap.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

const RemoteReplyPaths& kFirst = CRemoteSignature::kPaths;
const RemoteReplyPaths& kSecond = CFirmaCollaudoRemoteSignature::kPaths;

std::string b64(const std::string& bytes) {
    std::string out;
    base64EncodeString(bytes, out);
    return out;
}

// The first service's signing reply around the return element's content.
std::string firstSignReply(const std::string& inner) {
    return std::string("<S:Envelope xmlns:S=\"") + kSoap11EnvelopeNs + "\"><S:Body><ns2:signhashResponse xmlns:ns2=\"" +
           kRemoteFirstServiceNs + "\"><return>" + inner + "</return></ns2:signhashResponse></S:Body></S:Envelope>";
}

std::string secondSignReply(const std::string& inner) {
    return std::string("<env:Envelope xmlns:env=\"") + kSoap11EnvelopeNs +
           "\"><env:Body><ses:HashSignRequestResponse xmlns:ses=\"" + kRemoteSecondServiceNs + "\"><HashSignRequestOUT>" +
           inner + "</HashSignRequestOUT></ses:HashSignRequestResponse></env:Body></env:Envelope>";
}

std::string lines64(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += 64) out += text.substr(i, 64) + "\n";
    return out;
}

struct SignOutcome {
    u32 code;
    std::string signature;
    std::string description;
    std::string why;
};

SignOutcome readSign(const RemoteReplyPaths& paths, const std::string& reply, size_t modulus) {
    ZelByteArray signature;
    SignOutcome o;
    o.code = readSignatureReply(paths, reinterpret_cast<const u8*>(reply.data()), reply.size(), modulus, signature,
                                &o.description, &o.why);
    o.signature.assign(reinterpret_cast<const char*>(signature.getData()), signature.getLength());
    return o;
}

TEST(RemoteSignatureReply, StatusBase64AndLengthDecideTheSignature) {
    const std::string sig256(256, '\x5a'), sig128(128, '\xa5');
    const std::string t256 = b64(sig256), t128 = b64(sig128);
    ASSERT_EQ(344u, t256.size());
    ASSERT_EQ("==", t256.substr(342));
    ASSERT_EQ(172u, t128.size());
    ASSERT_EQ('=', t128.back());
    std::string broken = t256;
    broken[100] = '*';
    std::string spaced = t256;
    spaced[100] = ' ';
    std::string misplacedPad = t256.substr(0, 340) + "=AAA";
    struct Case {
        const char* name;
        const RemoteReplyPaths& paths;
        std::string reply;
        size_t modulus;
        u32 code;
        std::string signature;
        std::string description;
    };
    const Case cases[] = {
        {"first 256 bytes", kFirst, firstSignReply("<return_code>0</return_code><signature>" + t256 + "</signature>"), 256, 0, sig256, ""},
        {"first 128 bytes", kFirst, firstSignReply("<return_code>0</return_code><signature>" + t128 + "</signature>"), 128, 0, sig128, ""},
        {"status 1 is success", kFirst, firstSignReply("<return_code>1</return_code><signature>" + t256 + "</signature>"), 256, 0, sig256, ""},
        {"no status counts as 0", kFirst, firstSignReply("<signature>" + t256 + "</signature>"), 256, 0, sig256, ""},
        {"status 5 with description", kFirst,
         firstSignReply("<return_code>5</return_code><description>OTP &lt;expired&gt;</description><signature>" + t256 + "</signature>"),
         256, VANTOR_ERROR_RS_STATUS + 5, "", "OTP <expired>"},
        {"second status 5", kSecond, secondSignReply("<applStatus>5</applStatus>"), 256, VANTOR_ERROR_RS_STATUS + 5, "", ""},
        {"largest status", kSecond, secondSignReply("<applStatus>1048575</applStatus>"), 256, VANTOR_ERROR_RS_STATUS + 0xFFFFF, "", ""},
        {"second in lines of 64", kSecond, secondSignReply("<applStatus>0</applStatus><hashSignedArray>" + lines64(t256) + "</hashSignedArray>"), 256, 0, sig256, ""},
        {"second on one line", kSecond, secondSignReply("<applStatus>0</applStatus><hashSignedArray>" + t256 + "</hashSignedArray>"), 256, 0, sig256, ""},
        {"first refuses line feeds", kFirst, firstSignReply("<return_code>0</return_code><signature>" + lines64(t256) + "</signature>"), 256, kRemoteReplyUnusable, "", ""},
        {"no signature element", kFirst, firstSignReply("<return_code>0</return_code>"), 256, kRemoteReplyUnusable, "", ""},
        {"empty signature element", kSecond, secondSignReply("<applStatus>1</applStatus><hashSignedArray></hashSignedArray>"), 256, kRemoteReplyUnusable, "", ""},
        {"character outside the alphabet", kFirst, firstSignReply("<signature>" + broken + "</signature>"), 256, kRemoteReplyUnusable, "", ""},
        {"blank inside", kSecond, secondSignReply("<hashSignedArray>" + spaced + "</hashSignedArray>"), 256, kRemoteReplyUnusable, "", ""},
        {"padding inside", kFirst, firstSignReply("<signature>" + misplacedPad + "</signature>"), 256, kRemoteReplyUnusable, "", ""},
        {"missing padding", kFirst, firstSignReply("<signature>" + t256.substr(0, 342) + "</signature>"), 256, kRemoteReplyUnusable, "", ""},
        {"shorter than the modulus", kFirst, firstSignReply("<signature>" + t128 + "</signature>"), 256, kRemoteReplyUnusable, "", ""},
        {"no certificate fetched", kFirst, firstSignReply("<signature>" + t256 + "</signature>"), 0, kRemoteReplyUnusable, "", ""},
        {"another service's namespace", kFirst, secondSignReply("<applStatus>0</applStatus><hashSignedArray>" + t256 + "</hashSignedArray>"), 256, kRemoteReplyUnusable, "", ""},
        {"not XML", kSecond, "502 Bad Gateway", 256, kRemoteReplyNotXml, "", ""},
        {"empty reply", kSecond, "", 256, kRemoteReplyNotXml, "", ""},
        {"a DTD", kFirst, "<!DOCTYPE S:Envelope [<!ENTITY e \"0\">]>" + firstSignReply("<return_code>&e;</return_code><signature>" + t256 + "</signature>"), 256, kRemoteReplyNotXml, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignOutcome o = readSign(c.paths, c.reply, c.modulus);
        EXPECT_EQ(c.code, o.code);
        EXPECT_EQ(c.signature, o.signature);
        EXPECT_EQ(c.description, o.description);
    }
}

// A refusal whose status would not fit the 20 bits below
// VANTOR_ERROR_RS_STATUS (which an addition would carry into another code)
// gives that code itself, the number in the words.
TEST(RemoteSignatureReply, StatusOutsideTheCodeRangeIsOneCode) {
    const struct {
        const char* status;
        const char* words;
    } cases[] = {
        {"1048576", "the service refused with status 1048576, outside 0 to 1048575"},
        {"-5", "the service refused with status -5, outside 0 to 1048575"},
        {"4294967297", "the service refused with status 4294967297, outside 0 to 1048575"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        SignOutcome o = readSign(kSecond, secondSignReply(std::string("<applStatus>") + c.status + "</applStatus>"), 256);
        EXPECT_EQ(o.code, VANTOR_ERROR_RS_STATUS);
        EXPECT_EQ(o.why, c.words);
    }
}

class RemoteCertificateReply : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    static vt::TestPki* pki;
};
vt::TestPki* RemoteCertificateReply::pki = nullptr;

std::string firstCertReply(const std::string& app1) {
    return std::string("<S:Envelope xmlns:S=\"") + kSoap11EnvelopeNs + "\"><S:Body><ns2:listCertResponse xmlns:ns2=\"" +
           kRemoteFirstServiceNs + "\"><return><app1>" + app1 + "</app1></return></ns2:listCertResponse></S:Body></S:Envelope>";
}

std::string secondCertReply(const std::string& certArray) {
    return std::string("<env:Envelope xmlns:env=\"") + kSoap11EnvelopeNs +
           "\"><env:Body><ses:UserCertificateRequestResponse xmlns:ses=\"" + kRemoteSecondServiceNs +
           "\"><UserCertificateRequestOUT><certArray>" + certArray +
           "</certArray></UserCertificateRequestOUT></ses:UserCertificateRequestResponse></env:Body></env:Envelope>";
}

// The certificate as Base64 DER (first service) or PEM (second); a reply
// without the id hands out the certificate with an empty id, one without
// the certificate -4 and nothing. The loggable reply carries the length of
// the certificate text, not the text.
TEST_F(RemoteCertificateReply, CertificateAndIdAreTakenAndTheLogGetsTheLength) {
    const std::string pem = vt::readFile(pki->cert("qualified"));
    const std::string der = vt::readFile(pki->certDer("qualified"));
    const std::string bare = b64(der);
    std::string brokenPem = pem;
    brokenPem[40] = '*';
    struct Case {
        const char* name;
        const RemoteReplyPaths& paths;
        std::string reply;
        u32 code;
        std::string id;  // as appended, NUL included
        std::string certificateText;
    };
    const Case cases[] = {
        {"first", kFirst, firstCertReply("<id>cert-1</id><value>" + bare + "</value>"), 0, std::string("cert-1", 7), bare},
        {"first without id", kFirst, firstCertReply("<value>" + bare + "</value>"), 0, "", bare},
        {"first without value", kFirst, firstCertReply("<id>cert-1</id>"), kRemoteReplyUnusable, "", ""},
        {"first empty value", kFirst, firstCertReply("<id>cert-1</id><value/>"), kRemoteReplyUnusable, "", ""},
        {"second PEM", kSecond, secondCertReply("<certId>u-7</certId><certPEM>" + pem + "</certPEM>"), 0, std::string("u-7", 4), pem},
        {"second broken PEM", kSecond, secondCertReply("<certId>u-7</certId><certPEM>" + brokenPem + "</certPEM>"), kRemoteReplyUnusable, "", brokenPem},
        {"second DER text that is no certificate", kSecond, secondCertReply("<certPEM>" + b64("not a certificate") + "</certPEM>"), kRemoteReplyUnusable, "", ""},
        {"not XML", kFirst, "<html>", kRemoteReplyNotXml, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCertificate* raw = nullptr;
        ZelByteArray id;
        std::string loggable;
        u32 code = readCertificateReply(c.paths, reinterpret_cast<const u8*>(c.reply.data()), c.reply.size(), &raw, id,
                                        &loggable);
        std::unique_ptr<CCertificate> certificate(raw);
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.code == 0, certificate != nullptr);
        EXPECT_EQ(c.id, std::string(reinterpret_cast<const char*>(id.getData()), id.getLength()));
        if (certificate) {
            ZelByteArray encoded;
            certificate->toByteArray(encoded);
            EXPECT_EQ(der, std::string(reinterpret_cast<const char*>(encoded.getData()), encoded.getLength()));
        }
        if (c.certificateText.size() > 100) {
            EXPECT_EQ(std::string::npos, loggable.find(c.certificateText.substr(30, 60)));
            EXPECT_NE(std::string::npos, loggable.find("[" + std::to_string(c.certificateText.size()) + " characters]"))
                << loggable;
        }
    }
}

// A service that echoes what it was sent puts the secrets wherever it
// likes: text beside the answer, an attribute, a comment, CDATA, character
// references, the name of an element, attribute or namespace prefix. The
// reply as it may be logged keeps its structure, the names the reply paths
// ask for and the certificate id; every other value or name stands as its
// length, whatever it holds.
TEST_F(RemoteCertificateReply, LoggedReplyKeepsStructureAndIdOnly) {
    const std::string bare = b64(vt::readFile(pki->certDer("qualified")));
    const std::string reply =
        "<!-- userPWD SecretA -->" +
        firstCertReply("<note kind=\"SecretB\">&lt;userPWD&gt;P&#xE4;ssSecretC&amp;&quot;&lt;/userPWD&gt;</note>"
                       "<extra><![CDATA[<otpPwd>SecretD</otpPwd>]]><?echo SecretE?></extra>"
                       "<SecretF:x xmlns:SecretF=\"urn:x\" SecretG=\"1\"/><SecretH/><SecretI:y/>"
                       "<id>cert-1</id><value>" + bare + "</value>");
    CCertificate* raw = nullptr;
    ZelByteArray id;
    std::string loggable;
    EXPECT_EQ(0u, readCertificateReply(kFirst, reinterpret_cast<const u8*>(reply.data()), reply.size(), &raw, id,
                                       &loggable));
    std::unique_ptr<CCertificate> certificate(raw);
    EXPECT_EQ(std::string::npos, loggable.find("Secret")) << loggable;
    EXPECT_NE(std::string::npos, loggable.find("<id>cert-1</id>")) << loggable;
    EXPECT_NE(std::string::npos, loggable.find("<[4 characters] [4 characters]=\"[7 characters]\">[")) << loggable;
    EXPECT_NE(std::string::npos, loggable.find("<return><app1>")) << loggable;
    EXPECT_NE(std::string::npos, loggable.find("<value>[" + std::to_string(bare.size()) + " characters]</value>"))
        << loggable;

    // The id shown is its text alone: a comment, processing instruction or
    // CDATA section inside it is cut, as is any processing instruction's
    // target.
    for (const char* inside : {"<!-- SecretJ -->", "<?pi SecretK?>", "<![CDATA[SecretL]]>", "<?SecretM x?>"}) {
        SCOPED_TRACE(inside);
        const std::string echoed = firstCertReply("<id>cert-1" + std::string(inside) + "</id><value>" + bare +
                                                  "</value>");
        std::unique_ptr<CCertificate> taken;
        EXPECT_EQ(0u, readCertificateReply(kFirst, reinterpret_cast<const u8*>(echoed.data()), echoed.size(), &raw,
                                           id, &loggable));
        taken.reset(raw);
        EXPECT_EQ(std::string::npos, loggable.find("Secret")) << loggable;
        EXPECT_NE(std::string::npos, loggable.find("<id>cert-1")) << loggable;
    }

    // A reply that is no tree is logged by its size.
    const std::string broken = "<otpPwd>SecretF";
    EXPECT_EQ(kRemoteReplyNotXml, readCertificateReply(kFirst, reinterpret_cast<const u8*>(broken.data()),
                                                       broken.size(), &raw, id, &loggable));
    EXPECT_EQ("[a reply of 15 bytes]", loggable);
}

TEST(RemoteCredentials, PlainHttpOffTheLoopbackIsFlagged) {
    struct Case {
        const char* url;
        bool clear;
    };
    const Case cases[] = {
        {"http://sign.example.org/ws", true},
        {"HTTP://sign.example.org:8080/ws", true},
        {"sign.example.org/ws", true},  // libcurl takes it as http
        {"http://10.0.0.7/ws", true},
        {"http://user:pw@127.0.0.1.example.org/ws", true},
        {"http://127.0.0.1@sign.example.org/", true},
        {"http://[2001:db8::1]:80/ws", true},
        {"http://localhost.example.org/ws", true},
        {"https://sign.example.org/ws", false},
        {"HTTPS://sign.example.org/ws", false},
        {"http://127.0.0.1:8080/ws", false},
        {"http://127.8.9.10/ws", false},
        {"http://LOCALHOST/ws", false},
        {"http://user:pw@localhost:1/ws", false},
        {"http://[::1]:8080/ws", false},
        {"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.clear, sendsCredentialsInClear(c.url)) << c.url;
}

// In decoded text (a refusal's description) a secret stands as itself.
TEST(RemoteCredentials, SecretsAreMaskedWhereverTheyStand) {
    std::string text = "pw=s3cret&otp=4711;s3crets3cret";
    maskSecrets(text, {"s3cret", "4711", "", nullptr});
    EXPECT_EQ("pw=****&otp=****;********", text);

    // A secret comes back in the other encoding too: a parser hands a
    // Latin-1 secret a service echoed back as UTF-8, and a UTF-8 secret of
    // Latin-1 letters may be echoed as Latin-1. A UTF-8 secret with a letter
    // beyond U+00FF has no Latin-1 form.
    const struct {
        const char* secret;
        std::string text;
        std::string masked;
    } encodings[] = {
        {"P\xe4ss", "a P\xc3\xa4ss b P\xe4ss", "a **** b ****"},
        {"P\xc3\xa4ss", "a P\xe4ss b P\xc3\xa4ss", "a **** b ****"},
        {"P\xc5\x82ss", "a P\xc5\x82ss b P\xe4ss", "a **** b P\xe4ss"},
    };
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.secret);
        std::string echoed = e.text;
        maskSecrets(echoed, {e.secret});
        EXPECT_EQ(e.masked, echoed);
    }
}

}  // namespace
