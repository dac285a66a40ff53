// Parsing the outer structure of a 100 MB attached CMS envelope (made by
// openssl, in DER and in streamed BER) copies its content at most once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "asn1_test_util.h"

using namespace asn1test;

namespace {

const u32 kContentSize = 100u * 1024 * 1024;

// Peak resident memory of this process since the last reset, in bytes.
long long peakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

ZelByteArray readWhole(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    ZelByteArray out;
    if (!f) return out;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out.reserve(static_cast<u32>(size));
    u8 chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, static_cast<u32>(n));
    std::fclose(f);
    return out;
}

// Signs 100 MB of content with openssl into dir and returns the envelope's
// path, in DER or, streamed, in BER with nested indefinite lengths.
std::string makeEnvelope(const vt::TempDir& dir, bool stream) {
    std::string content = dir.file("content.bin");
    {
        std::ofstream out(content, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
        for (u32 i = 0; i < kContentSize / block.size(); ++i) out << block;
    }
    std::string key = dir.file("k.pem"), cert = dir.file("c.pem"), envelope = dir.file("envelope.p7m");
    EXPECT_EQ(vt::run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=big -days 2 -keyout " + vt::shq(key) +
                      " -out " + vt::shq(cert) + " 2>/dev/null"),
              0);
    EXPECT_EQ(vt::run("openssl cms -sign -binary -nodetach -outform DER -signer " + vt::shq(cert) + " -inkey " +
                      vt::shq(key) + " -in " + vt::shq(content) + (stream ? " -stream" : "") + " -out " +
                      vt::shq(envelope)),
              0);
    std::remove(content.c_str());
    return envelope;
}

// ContentInfo -> [0] -> SignedData -> encapContentInfo -> [0] -> eContent.
CASN1Object eContentOf(const CASN1Sequence& contentInfo) {
    CASN1Sequence signedData(CASN1Sequence(contentInfo.elementAt(1)).elementAt(0));
    EXPECT_EQ(signedData.getCount(), 5u);  // version, digests, encap, certificates, signer infos
    CASN1Sequence encap(signedData.elementAt(2));
    return CASN1Sequence(encap.elementAt(1)).elementAt(0);
}

TEST(BigEnvelope, DerEnvelopeIsCopiedAtMostOnce) {
    vt::TempDir dir;
    std::string path = makeEnvelope(dir, false);
    {
        // From a const array: one copy, every value below views it.
        const ZelByteArray file = readWhole(path);
        ASSERT_TRUE(resetPeak());
        long long before = peakResident();

        CASN1Sequence contentInfo(file);
        CASN1Object eContent = eContentOf(contentInfo);
        ASSERT_EQ(eContent.getTag(), 0x04);
        ASSERT_EQ(eContent.value.getLength(), kContentSize);
        const u8* lo = contentInfo.value.getData();
        EXPECT_TRUE(eContent.value.getData() > lo && eContent.value.getData() < lo + contentInfo.value.getLength());
        long long grown = peakResident() - before;
        EXPECT_GT(grown, static_cast<long long>(kContentSize) / 2);  // the one copy is there
        EXPECT_LT(grown, static_cast<long long>(kContentSize) * 3 / 2);
    }
    {
        // Handed over by move: viewed where it lies, nothing copied.
        ZelByteArray file = readWhole(path);
        ASSERT_GT(file.getLength(), kContentSize);
        const u8* base = file.getData();
        const u8* end = base + file.getLength();
        ASSERT_TRUE(resetPeak());
        long long before = peakResident();

        CASN1Sequence contentInfo(std::move(file));
        CASN1Object eContent = eContentOf(contentInfo);
        ASSERT_EQ(eContent.value.getLength(), kContentSize);
        EXPECT_TRUE(eContent.value.getData() > base && eContent.value.getData() < end);
        EXPECT_LT(peakResident() - before, 16ll << 20);
    }
}

TEST(BigEnvelope, StreamedEnvelopeIsRemadeInOneCopy) {
    vt::TempDir dir;
    ZelByteArray file = readWhole(makeEnvelope(dir, true));
    ASSERT_EQ(file.get(1), 0x80);
    ASSERT_TRUE(resetPeak());
    long long before = peakResident();

    CASN1Sequence contentInfo(std::move(file));
    CASN1Object eContent = eContentOf(contentInfo);
    ASSERT_EQ(eContent.getTag(), 0x24);
    const u8* lo = contentInfo.value.getData();
    EXPECT_TRUE(eContent.value.getData() > lo && eContent.value.getData() < lo + contentInfo.value.getLength());
    CASN1Sequence chunks(eContent);
    uint64_t total = 0;
    for (u32 i = 0; i < chunks.getCount(); ++i) total += chunks.elementAt(i).value.getLength();
    EXPECT_EQ(total, kContentSize);
    long long grown = peakResident() - before;
    EXPECT_LT(grown, static_cast<long long>(kContentSize) * 3 / 2);
}

}  // namespace
