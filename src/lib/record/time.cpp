/*
 * Converts between UTC seconds with nanoseconds, calendar dates and RFC 3339 or RFC 1123 text. The
 * ways to make a Time, Parse included, end in FromUnix, which keeps the nanoseconds within one
 * second. The writers split the seconds into a day number and a second of the day, rounding down
 * so that times before 1970 work, and get the date from CivilFromDays.
 */
#include "lib/record/time.hpp"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

#include "lib/record/civil.hpp"

namespace orv::record {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  // The 400-year era is rounded down, so yoe stays in 0..399 for negative years too.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months counted from March repeat a pattern of 153 days per five months. For 1970-01-01 the
  // month index is 10, doy is 306 and doe is 135080; with era 4 the sum is 719468, so the result
  // is 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same March-based years and 400-year eras.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days so that dividing by 365 gives the year. The last term matters on day
  // 146096, the leap day ending the era: 145999 / 365 is 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Integer division truncates toward zero, so an inexact negative quotient goes one lower. -1 /
  // 86400 gives -1, which leaves second 86399, 23:59:59 of the day before.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Needs exactly count digits; pos and out change only on success.
bool ReadDigits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  pos += count;
  out = v;
  return true;
}

// Letters match in either case, so Parse takes t for T.
bool Expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || (s[pos] != c && std::tolower(s[pos]) != std::tolower(c))) return false;
  ++pos;
  return true;
}

}  // namespace

Time Time::FromUnix(std::int64_t seconds, std::int32_t nanos) {
  Time t;
  // Carries whole seconds out of nanos, so nanos_ ends in 0..999999999: 0 s and -1 ns become -1 s
  // and 999999999 ns.
  seconds += FloorDiv(nanos, 1000000000);
  nanos = static_cast<std::int32_t>(nanos - FloorDiv(nanos, 1000000000) * 1000000000);
  t.seconds_ = seconds;
  t.nanos_ = nanos;
  return t;
}

Time Time::FromUnixMillis(std::int64_t millis) {
  // The milliseconds past the second from the remainder: whole seconds times 1000 can lie
  // outside the range for the earliest counts.
  const std::int64_t past = (millis % 1000 + 1000) % 1000;
  // -1500 ms becomes -2 s plus 500 ms.
  return FromUnix(FloorDiv(millis, 1000), static_cast<std::int32_t>(past * 1000000));
}

Time Time::FromTimePoint(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnix(FloorDiv(ns, 1000000000),
                  static_cast<std::int32_t>(ns - FloorDiv(ns, 1000000000) * 1000000000));
}

Time Time::Now() { return FromTimePoint(std::chrono::system_clock::now()); }

std::chrono::system_clock::time_point Time::TimePoint() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds_) + std::chrono::nanoseconds(nanos_)));
}

namespace {

// Writes `n` (0 <= n < 10^width) as `width` decimal digits ending before `end`.
void PutDigits(char* end, std::int64_t n, int width) {
  for (int i = 0; i < width; ++i, n /= 10) *--end = static_cast<char>('0' + n % 10);
}

}  // namespace

std::string Time::Rfc1123(std::string_view zone) const {
  static constexpr std::string_view kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t days = FloorDiv(seconds_, 86400);
  std::int64_t rem = seconds_ - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  // 1970-01-01 was a Thursday.
  std::int64_t weekday = ((days % 7) + 7) % 7;
  // The zone is only printed: the clock fields are UTC whatever it says.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", kDays[weekday], d, kMonths[m - 1],
                     y, rem / 3600, (rem / 60) % 60, rem % 60, zone);
}

std::string Time::Rfc3339() const {
  std::int64_t days = FloorDiv(seconds_, 86400);
  std::int64_t rem = seconds_ - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  // The template below has room for four digits and no sign, so other years go through fmt.
  if (y < 0 || y > 9999) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rem / 3600, (rem / 60) % 60,
                       rem % 60);
  }
  // Every answer row carries times: formatted by hand, without a format string.
  std::string out = "0000-00-00T00:00:00Z";
  // Each pointer stands one past its field, as PutDigits writes backwards; the separators of the
  // template stay.
  PutDigits(out.data() + 4, y, 4);
  PutDigits(out.data() + 7, m, 2);
  PutDigits(out.data() + 10, d, 2);
  PutDigits(out.data() + 13, rem / 3600, 2);
  PutDigits(out.data() + 16, (rem / 60) % 60, 2);
  PutDigits(out.data() + 19, rem % 60, 2);
  return out;
}

std::string Time::Rfc3339Nano() const {
  std::string text = Rfc3339();
  if (nanos_ == 0) return text;
  char frac[9];
  PutDigits(frac + 9, nanos_, 9);
  // Drops trailing zeros, so 500000000 is written .5; the loop ends because nanos_ is not zero
  // here.
  std::size_t digits = 9;
  while (frac[digits - 1] == '0') --digits;
  text.pop_back();  // 'Z'
  text += '.';
  text.append(frac, digits);
  text += 'Z';
  return text;
}

std::int64_t Time::LocalOffsetSeconds() const {
  const std::time_t t = static_cast<std::time_t>(seconds_);
  std::tm local{};
  // A time that the C library can't break down counts as UTC.
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::string Time::Rfc3339NanoLocal() const {
  const std::int64_t gmtoff = LocalOffsetSeconds();
  if (gmtoff == 0) return Rfc3339Nano();
  // Shifts the clock by the offset and prints it as if it were UTC, then the offset replaces the
  // Z: -12600 is written -03:30.
  std::string text = FromUnix(seconds_ + gmtoff, nanos_).Rfc3339Nano();
  text.pop_back();  // 'Z'
  const std::int64_t offset = gmtoff < 0 ? -gmtoff : gmtoff;
  return text + fmt::format("{}{:02}:{:02}", gmtoff < 0 ? '-' : '+', offset / 3600,
                            (offset / 60) % 60);
}

// Reads left to right with pos as the shared cursor. A zone is required, second 60 is refused, and
// so is text left over after the zone.
std::optional<Time> Time::Parse(std::string_view s) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!ReadDigits(s, pos, 4, year) || !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, month) ||
      !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, day) || !Expect(s, pos, 'T') ||
      !ReadDigits(s, pos, 2, hour) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, minute) ||
      !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    std::int64_t scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are read but dropped, without rounding.
      if (digits < 9) nanos += static_cast<std::int32_t>((s[pos] - '0') * scale);
      scale /= 10;
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!ReadDigits(s, pos, 2, oh) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, om)) {
      return std::nullopt;
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 02:00 at +02:00 is 00:00Z.
  std::int64_t secs =
      DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return FromUnix(secs, nanos);
}

}  // namespace orv::record
