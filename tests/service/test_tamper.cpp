// Tamper matrix: one byte flipped in each part of a valid signed file must
// never read as valid. Either the file is refused (a result code) or the
// record of the changed part lacks the bit of its check, and the report
// says "KO".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_verify_p7m_fixtures.h"

namespace {

using Tamper = vtv::VerifySuite;

// The record a region belongs to: "inner." selects the nested signer,
// "ts." the signature time stamp (or the file's time-stamp record).
const SignerRecord *recordOf(const VerifyResult &r, const std::string &region) {
  bool ts = region.find("ts.") != std::string::npos;
  if (!r.signerList) {
    if (!r.timeStampInfo)
      return nullptr;
    return reinterpret_cast<const SignerRecord *>(r.timeStampInfo);
  }
  int index = region.rfind("inner.", 0) == 0 ? 1 : 0;
  if (index >= r.signerList->count)
    return nullptr;
  const SignerRecord *rec = &r.signerList->records[index];
  if (ts)
    return rec->timeStamp
               ? reinterpret_cast<const SignerRecord *>(rec->timeStamp)
               : nullptr;
  return rec;
}

// The check that a change in the region breaks.
uint32_t bitOf(const std::string &region) {
  const std::string leaf = region.substr(
      region.rfind('.') == std::string::npos ? 0 : region.rfind('.') + 1);
  return leaf == "cert" ? VANTOR_STATUS_CERT_SIGNATURE_OK
                        : VANTOR_STATUS_SIGNATURE_VALID;
}

TEST_F(Tamper, EveryFlippedByteReadsAsNotValid) {
  struct Case {
    const char *file;
    int type;
    const char *kind;
    const char *plain;
    std::vector<std::string> regions; // at least these must be found
  } cases[] = {
      {"attached.p7m",
       VANTOR_FILETYPE_P7M,
       "cms",
       "",
       {"content", "signedattr", "signature", "cert"}},
      {"detached.p7m",
       VANTOR_FILETYPE_P7M,
       "cms",
       "content.txt",
       {"signedattr", "signature", "cert"}},
      {"nested.p7m",
       VANTOR_FILETYPE_P7M,
       "cms",
       "",
       {"inner.content", "inner.signedattr", "inner.signature", "inner.cert",
        "signedattr", "signature", "cert"}},
      {"stamped.p7m",
       VANTOR_FILETYPE_P7M,
       "cms",
       "",
       {"content", "signature", "ts.tstinfo", "ts.signedattr", "ts.signature",
        "ts.cert"}},
      {"content.tsr",
       VANTOR_FILETYPE_TSR,
       "tsr",
       "",
       {"ts.tstinfo", "ts.signedattr", "ts.signature", "ts.cert"}},
      {"content.tsd",
       VANTOR_FILETYPE_TSD,
       "tsd",
       "",
       {"content", "ts.tstinfo", "ts.signedattr", "ts.signature", "ts.cert"}},
  };
  const std::string report = fx->file("report.xml");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string plain = c.plain[0] ? fx->file(c.plain) : "";
    {
      vtv::Verification base(fx->file(c.file), c.type, plain, false, report);
      ASSERT_EQ(base.code, 0u);
      EXPECT_EQ(base.report.find("<status>KO</status>"), std::string::npos)
          << base.report;
      EXPECT_NE(base.report.find("<status>OK</status>"), std::string::npos);
    }
    std::map<std::string, long> regions = fx->regions(c.file, c.kind);
    for (const std::string &want : c.regions)
      EXPECT_EQ(regions.count(want), 1u) << want;

    std::vector<unsigned char> bytes = vt::readBytes(fx->file(c.file));
    for (const auto &region : regions) {
      // For a .tsd the content region is where the time stamp binds it;
      // in a .p7m with a time stamp the content region counts as the
      // signer's.
      const std::string &name = region.first;
      SCOPED_TRACE(name);
      std::vector<unsigned char> changed = bytes;
      ASSERT_LT(static_cast<size_t>(region.second), changed.size());
      changed[static_cast<size_t>(region.second)] ^= 0x01;
      std::string tampered = fx->file(std::string("tampered-") + c.file);
      vt::writeFile(tampered, std::string(changed.begin(), changed.end()));

      vtv::Verification v(tampered, c.type, plain, false, report);
      EXPECT_EQ(v.report.find("<status>OK</status>") != std::string::npos &&
                    v.report.find("<status>KO</status>") == std::string::npos,
                false)
          << v.report;
      EXPECT_NE(v.report.find("<status>KO</status>"), std::string::npos)
          << v.report;
      if (v.code != 0)
        continue; // refused: a result code
      std::string which = c.kind == std::string("tsd") ? "ts." + name : name;
      const SignerRecord *rec = recordOf(v.result, which);
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->status & bitOf(which), 0u) << std::hex << rec->status;
    }
  }

  // The separately supplied content of a detached signature.
  std::string content = vt::readFile(fx->file("content.txt"));
  content[3] ^= 0x01;
  vt::writeFile(fx->file("tampered-content.txt"), content);
  vtv::Verification v(fx->file("detached.p7m"), VANTOR_FILETYPE_P7M,
                      fx->file("tampered-content.txt"), false, report);
  ASSERT_EQ(v.code, 0u);
  EXPECT_EQ(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID, 0u);
  EXPECT_NE(v.report.find("<status>KO</status>"), std::string::npos);
}

} // namespace
