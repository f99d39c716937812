#include "platform/timeutil/instant.h"

#include <time.h>

#include "platform/base/strings.h"

namespace zeb::platform::timeutil {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so that a leap day falls at the end of its year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // lands in era -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The fraction 153/5 spreads the 31- and 30-day months from March on: January is month 10, and
  // (153 * 10 + 2) / 5 = 306 days precede it.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 and doe 135080 give 584388 + 135080
  // = 719468, so subtracting that makes the day 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // an era, doe 146096, where it keeps yoe at 399 instead of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula above: doy 306 gives 1532 / 153 = 10, which is January.
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

int DaysIn(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  // Checks its own bounds, so callers may ask for digits beyond the end of the text.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Appends `value` (not negative) in decimal, with leading zeros up to `width` digits, as
// printf's "%0<width>d" writes it.
void AppendPadded(std::string& out, int64_t value, int width) {
  // Digits are collected lowest first and then written out backwards; an int64_t has at most 19.
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width) digits[n++] = '0';
  while (n > 0) out += digits[--n];
}

std::string Fraction(int32_t nanos) {
  if (nanos == 0) return "";
  std::string f;
  // Padding to nine digits keeps the place value: 5000000 becomes ".005000000" and then ".005". As
  // nanos is not zero here, trimming stops at a digit before it can reach the point.
  if (nanos > 0) {
    f += '.';
    AppendPadded(f, nanos, 9);
  } else {
    f = platform::base::Format(".%09d", nanos);
  }
  while (f.back() == '0') f.pop_back();
  return f;
}

}  // namespace

Civil ToCivil(const Instant& t) {
  int64_t local = t.unix_seconds + t.offset_seconds;
  // Rounds down, so that secs stays within 0..86399 before 1970 too: local -1 gives day -1 and
  // second 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs = local - days * 86400;
  Civil c{};
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

platform::base::Result<Instant> ParseRFC3339(std::string_view s) {
  auto fail = [&]() {
    return platform::base::Error(platform::base::Format(
        "parsing time %s as \"2006-01-02T15:04:05Z07:00\": invalid RFC 3339 text",
        platform::base::Quote(s).c_str()));
  };
  int year, month, day, hour, minute, second;
  // The shortest valid text, with "Z" and no fraction, has 20 characters; testing the size early
  // makes the fixed indexes after it valid.
  if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || s[10] != 'T' || !Digits(s, 11, 2, &hour) ||
      s[13] != ':' || !Digits(s, 14, 2, &minute) || s[16] != ':' || !Digits(s, 17, 2, &second)) {
    return fail();
  }
  // The month must be checked before DaysIn, which uses it as an array index. Second 60 is
  // refused, so leap seconds do not parse.
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return fail();
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // The first digit counts for 100000000 ns, so ".5" gives 500000000. After nine digits scale
      // is 0, and further digits are accepted but dropped without rounding.
      if (scale > 0) {
        nanos += static_cast<int32_t>((s[pos] - '0') * scale);
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return fail();
  }
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, &om) || oh > 23 || om > 59) {
      return fail();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail();
  }
  if (pos != s.size()) return fail();
  // The fields are local time: 01:00:00+01:00 on 1970-01-01 gives 3600 - 3600 = 0.
  int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Instant{local - offset, nanos, offset};
}

namespace {

// Writes `value` (below 10 to the `width`) as `width` decimal digits at `at`; gives the end.
char* PutDigits(char* at, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

constexpr char kYearOutOfRange[] = "Time.MarshalJSON: year outside of range [0,9999]";

// AppendRFC3339 for what the fixed-width form does not hold: a fraction or an offset outside the
// ranges of their fields, written as printf would.
void AppendRFC3339Unusual(std::string& out, const Instant& t, const Civil& c) {
  AppendPadded(out, c.year, 4);
  out += '-';
  AppendPadded(out, c.month, 2);
  out += '-';
  AppendPadded(out, c.day, 2);
  out += 'T';
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.minute, 2);
  out += ':';
  AppendPadded(out, c.second, 2);
  out += Fraction(t.nanos);
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    int off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
    out += t.offset_seconds < 0 ? '-' : '+';
    AppendPadded(out, off / 3600, 2);
    out += ':';
    AppendPadded(out, off / 60 % 60, 2);
  }
}

}  // namespace

platform::base::Status AppendRFC3339(std::string& out, const Instant& t) {
  const Civil c = ToCivil(t);
  if (c.year < 0 || c.year > 9999) return platform::base::Error(kYearOutOfRange);
  const int64_t off = t.offset_seconds < 0 ? -static_cast<int64_t>(t.offset_seconds)
                                           : static_cast<int64_t>(t.offset_seconds);
  if (t.nanos < 0 || t.nanos > 999999999 || off >= 100 * 3600) {
    AppendRFC3339Unusual(out, t, c);
    return platform::base::OkStatus();
  }
  // "2006-01-02T15:04:05.999999999-07:00" at most, written in place and appended at once.
  char text[40];
  char* at = PutDigits(text, static_cast<uint32_t>(c.year), 4);
  *at++ = '-';
  at = PutDigits(at, static_cast<uint32_t>(c.month), 2);
  *at++ = '-';
  at = PutDigits(at, static_cast<uint32_t>(c.day), 2);
  *at++ = 'T';
  at = PutDigits(at, static_cast<uint32_t>(c.hour), 2);
  *at++ = ':';
  at = PutDigits(at, static_cast<uint32_t>(c.minute), 2);
  *at++ = ':';
  at = PutDigits(at, static_cast<uint32_t>(c.second), 2);
  if (t.nanos != 0) {
    *at++ = '.';
    at = PutDigits(at, static_cast<uint32_t>(t.nanos), 9);
    while (at[-1] == '0') --at;
  }
  if (off == 0) {
    *at++ = 'Z';
  } else {
    *at++ = t.offset_seconds < 0 ? '-' : '+';
    at = PutDigits(at, static_cast<uint32_t>(off / 3600), 2);
    *at++ = ':';
    at = PutDigits(at, static_cast<uint32_t>(off / 60 % 60), 2);
  }
  out.append(text, static_cast<size_t>(at - text));
  return platform::base::OkStatus();
}

platform::base::Result<std::string> FormatRFC3339(const Instant& t) {
  std::string out;
  out.reserve(36);
  if (platform::base::Status appended = AppendRFC3339(out, t); !appended.ok()) {
    return appended.error();
  }
  return out;
}

std::string FormatLong(const Instant& t) {
  Civil c = ToCivil(t);
  std::string out =
      platform::base::Format("%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(c.year),
                             c.month, c.day, c.hour, c.minute, c.second);
  out += Fraction(t.nanos);
  int off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  std::string num = platform::base::Format("%c%02d%02d", t.offset_seconds < 0 ? '-' : '+',
                                           off / 3600, off / 60 % 60);
  // An offset of 19800 seconds ends the text with "+0530 +0530", and offset zero with "+0000 UTC".
  out += " " + num + " " + (t.offset_seconds == 0 ? std::string("UTC") : num);
  return out;
}

namespace {

class SystemClockImpl : public Clock {
 public:
  Instant Now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Instant{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec), 0};
  }
};

}  // namespace

const Clock& SystemClock() {
  // Never destroyed, so that its first use registers no exit handler.
  static const Clock* const kClock = new SystemClockImpl;
  return *kClock;
}

}  // namespace zeb::platform::timeutil
