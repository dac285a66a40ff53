/*
 * Turns the content text of a UTCTime or GeneralizedTime into an Asn1Instant. parseAsn1Time picks
 * the form by tag, parseTimeText checks each two-digit field against the calendar, reads an
 * optional fraction and requires a closing 'Z', and daysFromCivil turns the date into a day count.
 * The time_t overload narrows that instant and refuses it when a 32-bit time_t cannot hold it.
 */
#include "pki/Asn1Time.h"

namespace {

const u8 kUtcTimeTag = 0x17;
const u8 kGeneralizedTimeTag = 0x18;

// Days from 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls last. For 2000-03-01: era 5, yoe 0, doy 0, doe 0, giving 5*146097 - 719468 =
    // 11017.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly n ASCII digits; on any other byte it fails and leaves out unchanged.
bool digits(const char* t, size_t n, int& out) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    out = v;
    return true;
}

int daysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

}  // namespace

bool parseTimeText(const char* t, size_t n, bool generalized, Asn1Instant& out) {
    if (!t) return false;
    int year;
    size_t p;
    if (generalized) {
        if (n < 15 || !digits(t, 4, year)) return false;
        p = 4;
    } else {
        if (n != 13 || !digits(t, 2, year)) return false;
        // Two-digit years: 49 becomes 2049, 50 becomes 1950.
        year += year >= 50 ? 1900 : 2000;
        p = 2;
    }
    int month, day, hour, minute, second;
    if (!digits(t + p, 2, month) || !digits(t + p + 2, 2, day) || !digits(t + p + 4, 2, hour) ||
        !digits(t + p + 6, 2, minute) || !digits(t + p + 8, 2, second))
        return false;
    p += 10;
    // A second of 60 lets a leap second through, counted like any other second.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return false;

    u32 nanos = 0;
    if (generalized && p < n && (t[p] == '.' || t[p] == ',')) {
        ++p;
        const size_t start = p;
        // The first fraction digit is worth 10^8 ns, so ".25" gives 250000000. After nine digits
        // the scale is 0, so later digits are consumed but add nothing.
        u32 scale = 100000000;
        while (p < n && t[p] >= '0' && t[p] <= '9') {
            nanos += static_cast<u32>(t[p] - '0') * scale;
            scale /= 10;
            ++p;
        }
        if (p == start) return false;
    }
    // The text must end in exactly one 'Z'; an offset or any trailing byte fails.
    if (p + 1 != n || t[p] != 'Z') return false;
    out.seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second;
    out.nanos = nanos;
    return true;
}

bool parseAsn1Time(const CASN1Object& time, Asn1Instant& out) {
    const char* text = reinterpret_cast<const char*>(time.value.getData());
    const size_t n = time.value.getLength();
    if (time.getTag() == kUtcTimeTag) return parseTimeText(text, n, false, out);
    if (time.getTag() == kGeneralizedTimeTag) return parseTimeText(text, n, true, out);
    return false;
}

bool parseAsn1Time(const CASN1Object& time, time_t& out) {
    Asn1Instant at;
    if (!parseAsn1Time(time, at)) return false;
    // A 32-bit time_t takes only the int32 range of seconds.
    if (sizeof(time_t) < 8 && (at.seconds > 0x7FFFFFFFLL || at.seconds < -0x7FFFFFFFLL - 1)) return false;
    out = static_cast<time_t>(at.seconds);
    return true;
}
