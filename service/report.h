// The XML verification report: a libxml2 document built from a filled
// VerifyResult and written to the context's report file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "foundation/ZelFailure.h"
#include "service/contexts.h"

// Source of "now" for the report: the verification time of each signature
// and the expiry mark of each certificate. The system clock unless replaced.
using ReportClock = std::time_t (*)();
// Replaces the clock; null restores the system clock. Not exported.
void setReportClock(ReportClock clock);
// The report clock's time as UTC "%y%m%d%H%M%SZ" (13 characters).
std::string reportTimeText();
// The same instant as a GeneralizedTime text (four-digit year), for comparisons.
std::string reportInstantText();

// The first condition of validity (vantor.h, "Deciding validity") that a
// time stamp of this status fails, in the words its report element gives;
// null for a valid one. revocation: revocation checking was asked for.
const char* timeStampFailure(uint32_t status, bool revocation);

// Deepest countersigner nesting written; deeper countersigners are left out
// of the report (and logged).
constexpr int kReportMaxCounterSignerDepth = 32;

// Builders of the parts of the report.
// uncovered: per record, the first element its signature leaves unsigned.
void ConvertP7MResultIntoXML(xmlNodePtr root, const VerifyResult* result,
                             const std::vector<std::string>* uncovered = nullptr);
void ConvertTimeStampResultIntoXML(xmlNodePtr root, const VerifyResult* result);
// depth: nesting level of the countersigner (1 under a signer).
void addCounterSignerInfo(xmlNodePtr parent, const SignerRecord* record, const ZelVerdict* verdict, int depth = 1);
void addTimeStampInfo(xmlNodePtr node, const TS_INFO* record);
// The certificate elements of a SignerRecord or a TS_INFO.
void addCertInfo(xmlNodePtr parent, const SignerRecord* record);
void addCertInfo(xmlNodePtr parent, const TS_INFO* record);

// ---- Helpers shared by the report's sources ----

// The bytes as UTF-8 text that XML 1.0 can hold: valid UTF-8 is kept; every
// byte that is not part of a valid UTF-8 sequence, and every character XML
// does not allow (control characters other than tab, line feed and carriage
// return; U+FFFE, U+FFFF), becomes U+FFFD.
std::string reportText(const char* data, size_t length);
// The text as an XML element name without namespace: ASCII letters, digits,
// '-', '_' and '.' are kept, any other byte becomes '_', and a name that
// does not begin with a letter or '_' (a dotted OID, say) gets a leading '_'.
std::string reportElementName(const std::string& raw);

// Text of a fixed-capacity record field, up to its NUL or its capacity.
template <size_t N>
std::string recordText(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

// A child element whose first content is "\n" (it will hold children); a
// "\n" follows it in the parent.
xmlNodePtr addContainer(xmlNodePtr parent, const char* name);
// A child element with the text (escaped when written, invalid bytes
// replaced); no text node for an empty text. A "\n" follows it in the parent.
xmlNodePtr addTextElement(xmlNodePtr parent, const char* name, const std::string& text);
