// The CMS envelope as vantor_sign_sign writes it (header, the content where
// the generator holds it, trailer) checked against two references: the
// envelope CSignatureGenerator::Generate joins in memory for the same key,
// content and signing time, byte for byte; and the same SignedData put
// together by the DER object model, which computes every length itself, at
// each change of the length form (X.690 §8.1.3.5: 0x81 from 128, 0x82 from
// 256, 0x83 from 65536 octets) of each of the six nested lengths.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pki/CMS.h"
#include "pki/CSignerInfoGenerator.h"
#include "service/contexts.h"
#include "service/formats/CSignatureGenerator.h"
#include "service/signers/CP12Signer.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

const char* const kSigningTime = "261214093000Z";

std::string text(const ZelByteArray& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getLength());
}

ZelByteArray bytesOf(const std::string& s) {
    return ZelByteArray(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()));
}

// Content whose bytes repeat with a period (251) that no read size divides.
std::string content(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

class SignEnvelopeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        signer = new CP12Signer();
        ASSERT_EQ(0u, signer->Load(pki->p12("qualified", true).c_str(), vt::TestPki::kP12Password));
    }
    static void TearDownTestSuite() {
        delete signer;
        signer = nullptr;
        delete pki;
        pki = nullptr;
    }
    void SetUp() override { CSignerInfoGenerator::fixSigningTimeForTests(kSigningTime); }
    void TearDown() override { CSignerInfoGenerator::fixSigningTimeForTests(nullptr); }

    // vantor_sign_sign with the PKCS#12 key: the bytes of the file written.
    std::string signFile(const std::string& input, bool cades, bool detached, int type = VANTOR_FILETYPE_AUTO) {
        const std::string output = dir.file("out.p7m");
        SignContext* ctx = vantor_sign_init();
        EXPECT_EQ(0u, vantor_sign_set_string(ctx, ORBEL_OPT_P12_FILEPATH, pki->p12("qualified", true).c_str()));
        EXPECT_EQ(0u, vantor_sign_set_string(ctx, ORBEL_OPT_P12_PASSWORD, vt::TestPki::kP12Password));
        EXPECT_EQ(0u, vantor_sign_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str()));
        EXPECT_EQ(0u, vantor_sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str()));
        EXPECT_EQ(0u, vantor_sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type));
        EXPECT_EQ(0u, vantor_sign_set_int(ctx, VANTOR_OPT_CADES, cades));
        EXPECT_EQ(0u, vantor_sign_set_int(ctx, VANTOR_OPT_DETACHED, detached));
        EXPECT_EQ(0u, vantor_sign_sign(ctx));
        EXPECT_EQ(0u, vantor_sign_cleanup(ctx));
        return vt::readFile(output);
    }

    static vt::TestPki* pki;
    static CP12Signer* signer;
    vt::TempDir dir;
};
vt::TestPki* SignEnvelopeTest::pki = nullptr;
CP12Signer* SignEnvelopeTest::signer = nullptr;

// Every way vantor_sign_sign makes a CMS envelope writes exactly what the
// generator joins in memory: attached in both digest modes, empty content,
// content spanning several reads, detached (digested as read), and a
// parallel signer on an existing envelope (whose content the generator
// copies out of it).
TEST_F(SignEnvelopeTest, WrittenEnvelopeEqualsTheOneJoinedInMemory) {
    const std::string existing = signFile([&] {
        std::string path = dir.file("first.txt");
        vt::writeFile(path, "signed twice\n");
        return path;
    }(), true, false);
    ASSERT_FALSE(existing.empty());
    struct Case {
        const char* name;
        std::string input;
        bool cades;
        bool detached;
        bool parallel;
    };
    const Case cases[] = {
        {"attached CAdES", "attached text\n\x00\x01\xff", true, false, false},
        {"attached SHA-1 mode", "attached text\n", false, false, false},
        {"empty content", "", true, false, false},
        {"several reads", content(2 * 1024 * 1024 + 777), true, false, false},
        {"detached", "detached text\n", true, true, false},
        {"parallel signer", existing, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir.file("in.bin");
        vt::writeFile(input, c.input);
        const std::string written =
            signFile(input, c.cades, c.detached, c.parallel ? VANTOR_FILETYPE_P7M : VANTOR_FILETYPE_UNKNOWN);

        CSignatureGenerator generator(signer, false);
        generator.SetCAdES(c.cades);
        if (c.parallel)
            ASSERT_EQ(0u, generator.AddToSignedDocument(bytesOf(c.input)));
        else
            generator.SetContent(bytesOf(c.input));
        ZelByteArray joined;
        ASSERT_EQ(0u, generator.Generate(&joined, c.detached, 0));
        ASSERT_EQ(text(joined).size(), written.size());
        EXPECT_TRUE(text(joined) == written);
    }
}

// The six nested lengths of an attached envelope, outermost first:
// ContentInfo, its [0], SignedData, encapContentInfo, its [0], eContent.
std::vector<u32> nestedLengths(const ZelByteArray& der) {
    ZelBufferedReader reader(der);
    CContentInfo contentInfo(reader);
    CSignedData signedData(contentInfo.getContent());
    CContentInfo encap = signedData.getContentInfo();
    return {contentInfo.value.getLength(),   contentInfo.elementAt(1).value.getLength(),
            signedData.value.getLength(),    encap.value.getLength(),
            encap.elementAt(1).value.getLength(), encap.getContent().value.getLength()};
}

// Around each length-form boundary B and for each nested length, contents
// sized so that this length is B - 1 and B (and one either side) give
// exactly the DER the object model encodes from the same parts.
TEST_F(SignEnvelopeTest, LengthsAtEveryLengthFormBoundary) {
    auto sign = [&](size_t size) {
        CSignatureGenerator generator(signer, false);
        const ZelByteArray data = bytesOf(content(size));
        generator.SetContent(data);
        generator.SetCAdES(true);
        ZelByteArray out;
        EXPECT_EQ(0u, generator.Generate(&out, 0, 0));
        // The reference: RFC 5652 §5.1 through the DER object model.
        CSignedData signedData(generator.getDigestAlgorithms(),
                               CContentInfo(CASN1ObjectIdentifier(cms::kOidData), CASN1OctetString(data)),
                               generator.getSignerInfos(), generator.getCertificates());
        ZelByteArray expected;
        CContentInfo(CASN1ObjectIdentifier(cms::kOidSignedData), signedData).toByteArray(expected);
        return std::make_pair(out, expected);
    };

    std::map<std::pair<u32, size_t>, int> seen;  // (boundary, level): 1 met at B - 1, 2 met at B
    for (u32 boundary : {128u, 256u, 65536u}) {
        // Each length exceeds the content's by an overhead that shrinks by
        // one wherever a length inside it drops to a shorter form (five of
        // them at most), so it reaches B within a few bytes of the size
        // that the overhead at a content of B bytes gives.
        const std::vector<u32> probe = nestedLengths(sign(boundary).first);
        std::set<size_t> sizes;
        for (u32 length : probe) {
            const long long overhead = static_cast<long long>(length) - boundary;
            for (long long d = -2; d <= 5; ++d) {
                long long size = boundary - overhead + d;
                if (size > 0) sizes.insert(static_cast<size_t>(size));
            }
        }
        for (size_t size : sizes) {
            SCOPED_TRACE("content of " + std::to_string(size) + " bytes");
            auto [out, expected] = sign(size);
            ASSERT_EQ(text(expected).size(), text(out).size());
            ASSERT_TRUE(text(expected) == text(out));
            const std::vector<u32> lengths = nestedLengths(out);
            for (size_t level = 0; level < lengths.size(); ++level) {
                if (lengths[level] == boundary - 1) seen[{boundary, level}] |= 1;
                if (lengths[level] == boundary) seen[{boundary, level}] |= 2;
            }
        }
    }
    // The sizes did reach each boundary: the three inner lengths at every
    // one, the three outer ones (which hold the certificate and SignerInfo)
    // at 65536.
    for (size_t level = 0; level < 6; ++level) {
        for (u32 boundary : {128u, 256u, 65536u}) {
            if (level < 3 && boundary != 65536u) continue;
            EXPECT_EQ(3, (seen[{boundary, level}])) << "level " << level << ", boundary " << boundary;
        }
    }
}

}  // namespace
