// Whole structures made by openssl (lengths at the form boundaries, a large
// SET OF, a certificate, a request, CMS envelopes in DER and in streamed BER
// with nested indefinite lengths, hand-made BER) decode to the tree that
// `openssl asn1parse` lists for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1_test_util.h"

using namespace asn1test;

namespace {

bool hasIndefinite(const std::vector<Row>& rows) {
    for (const Row& r : rows)
        if (r.length < 0) return true;
    return false;
}

void expectSameTree(const std::vector<Row>& expected, const std::vector<Row>& actual, bool exactLayout) {
    std::vector<Row> oracle;
    for (const Row& r : expected)
        if (!(r.tag == 0 && r.length == 0 && !r.cons)) oracle.push_back(r);  // end-of-contents
    ASSERT_EQ(oracle.size(), actual.size());
    for (size_t i = 0; i < oracle.size(); ++i) {
        SCOPED_TRACE("value " + std::to_string(i) + " at offset " + std::to_string(oracle[i].offset));
        EXPECT_EQ(actual[i].depth, oracle[i].depth);
        EXPECT_EQ(actual[i].tag, oracle[i].tag);
        EXPECT_EQ(actual[i].cons, oracle[i].cons);
        if (oracle[i].length >= 0) {
            EXPECT_EQ(actual[i].length, oracle[i].length);
        }
        if (exactLayout) {
            EXPECT_EQ(actual[i].offset, oracle[i].offset);
            EXPECT_EQ(actual[i].hl, oracle[i].hl);
        }
    }
}

TEST(Asn1parseOracle, EveryVectorDecodesToTheSameTree) {
    for (const char* name : kTreeVectors) {
        SCOPED_TRACE(name);
        ZelByteArray der = readVector(std::string(name) + ".der");
        std::vector<Row> expected = readTree(name);
        bool ber = hasIndefinite(expected);

        CASN1Object top(der);
        std::vector<Row> rows;
        walk(top, 0, 0, rows);
        expectSameTree(expected, rows, !ber);

        ZelByteArray reencoded;
        top.toByteArray(reencoded);
        if (!ber && std::string(name) != "ber_nonminimal") {
            EXPECT_TRUE(reencoded == der) << "DER re-encodes byte for byte";
        } else {
            // The DER re-encoding keeps the tree. Its own length is minimal;
            // values re-made from indefinite forms are definite, while the
            // bytes of definite content stay as they came.
            std::vector<Row> again;
            walk(CASN1Object(reencoded), 0, 0, again);
            expectSameTree(expected, again, false);
            long long n = again[0].length;
            EXPECT_EQ(again[0].hl, n < 128 ? 2 : n < 256 ? 3 : n < 65536 ? 4 : 5);
        }
    }
}

// ContentInfo -> [0] -> SignedData -> encapContentInfo -> [0] -> eContent,
// by fixed element positions; a streamed eContent is a constructed OCTET
// STRING whose chunks are concatenated.
ZelByteArray attachedContent(const CASN1Object& envelope) {
    CASN1Sequence contentInfo(envelope);
    CASN1Sequence explicit0(contentInfo.elementAt(1));
    CASN1Sequence signedData(explicit0.elementAt(0));
    CASN1Sequence encap(signedData.elementAt(2));
    CASN1Sequence eContentField(encap.elementAt(1));
    CASN1Object eContent = eContentField.elementAt(0);
    ZelByteArray out;
    if (eContent.getTag() == 0x04) {
        out.append(eContent.value);
    } else {
        EXPECT_EQ(eContent.getTag(), 0x24);
        CASN1Sequence chunks(eContent);
        for (u32 i = 0; i < chunks.getCount(); ++i) out.append(CASN1OctetString(chunks.elementAt(i)).value);
    }
    return out;
}

TEST(Asn1parseOracle, CmsEnvelopesYieldTheSignedContent) {
    ZelByteArray content = readVector("cms_content.bin");
    for (const char* name : {"cms_der", "cms_stream"}) {
        SCOPED_TRACE(name);
        ZelByteArray envelope = readVector(std::string(name) + ".der");
        CASN1Object top(envelope);
        EXPECT_TRUE(attachedContent(top) == content);
        ZelByteArray reencoded;
        top.toByteArray(reencoded);
        EXPECT_TRUE(attachedContent(CASN1Object(reencoded)) == content);
    }
    // The streamed envelope arrives with nested indefinite lengths.
    ZelByteArray stream = readVector("cms_stream.der");
    EXPECT_EQ(stream.get(1), 0x80);
    CASN1Sequence contentInfo(stream);
    EXPECT_EQ(contentInfo.getCount(), 2u);
    CASN1ObjectIdentifier type(contentInfo.elementAt(0));
    ZelByteArray text;
    type.toString(text);
    EXPECT_STREQ(reinterpret_cast<const char*>(text.getData()), "1.2.840.113549.1.7.2");
}

TEST(Asn1parseOracle, CertificateFieldsByPosition) {
    ZelByteArray der = readVector("cert.der");
    CASN1Sequence cert(der);
    ASSERT_EQ(cert.getCount(), 3u);
    CASN1Sequence tbs(cert.elementAt(0));
    EXPECT_EQ(tbs.elementAt(0).getTag(), 0xA0);
    EXPECT_EQ(CASN1Integer(CASN1Sequence(tbs.elementAt(0)).elementAt(0)).getValue(), 2u);
    CAlgorithmIdentifier signature(cert.elementAt(1));
    ZelByteArray text;
    signature.getAlgorithm().toString(text);
    EXPECT_STREQ(reinterpret_cast<const char*>(text.getData()), "1.2.840.113549.1.1.11");
    CASN1Sequence validity(tbs.elementAt(4));
    char notBefore[32];
    CASN1UTCTime(validity.elementAt(0)).getTime(notBefore, sizeof notBefore);
    EXPECT_EQ(std::string(notBefore).size(), 13u);
    CASN1BitString signatureValue(cert.elementAt(2));
    signatureValue.value.remove(0);
    EXPECT_EQ(signatureValue.value.getLength(), 256u);
}

}  // namespace
