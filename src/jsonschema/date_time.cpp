// The "date-time" format: a time of day, a time of day with a zone, a calendar date, or an
// RFC 3339 date-time (with or without a fraction of a second).
#include <string_view>

#include "jsonschema/format_checkers.hpp"

namespace orv::jsonschema {
namespace {

// Cursor over the text: a read that succeeds drops the characters it took from the front of s_.
// Digits checks everything before it changes anything, so a failed call leaves both the view and
// out as they were.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool AtEnd() const { return s_.empty(); }

  bool Digits(int count, int& out) {
    if (static_cast<int>(s_.size()) < count) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
      char c = s_[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    s_.remove_prefix(count);
    out = v;
    return true;
  }
  // One or two digits.
  bool ShortNumber(int& out) {
    if (s_.empty() || s_[0] < '0' || s_[0] > '9') return false;
    out = s_[0] - '0';
    s_.remove_prefix(1);
    // A third digit is left in place, so "123:00:00" fails at the colon that must follow.
    if (!s_.empty() && s_[0] >= '0' && s_[0] <= '9') {
      out = out * 10 + (s_[0] - '0');
      s_.remove_prefix(1);
    }
    return true;
  }
  bool Literal(char c) {
    if (s_.empty() || s_[0] != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  // "." and at least one digit, when present; max_digits 0 means any number.
  bool OptionalFraction(int max_digits) {
    // A dot with no digit after it is not consumed and is no failure here; the caller's next read,
    // or AtEnd, then rejects it.
    if (s_.size() < 2 || s_[0] != '.' || s_[1] < '0' || s_[1] > '9') return true;
    std::size_t n = 1;
    while (n < s_.size() && s_[n] >= '0' && s_[n] <= '9') ++n;
    // n also counts the dot, hence n - 1 digits.
    if (max_digits > 0 && static_cast<int>(n - 1) > max_digits) return false;
    s_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view s_;
};

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs month in 1 to 12, as it indexes the table with month - 1.
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && LeapYear(year)) return 29;
  return kDays[month - 1];
}

// The hour may have one digit, as in "7:05:09". Seconds end at 59, so the leap second "23:59:60"
// is refused.
bool TimeOfDay(Reader& r, int fraction_digits) {
  int h, m, s;
  if (!r.ShortNumber(h) || !r.Literal(':') || !r.Digits(2, m) || !r.Literal(':') ||
      !r.Digits(2, s)) {
    return false;
  }
  if (h > 23 || m > 59 || s > 59) return false;
  return r.OptionalFraction(fraction_digits);
}

bool Zone(Reader& r) {
  if (r.Literal('Z')) return true;
  if (!r.Literal('+') && !r.Literal('-')) return false;
  int h, m;
  if (!r.Digits(2, h) || !r.Literal(':') || !r.Digits(2, m)) return false;
  return h <= 23 && m <= 59;
}

bool Date(Reader& r) {
  int y, mo, d;
  if (!r.Digits(4, y) || !r.Literal('-') || !r.Digits(2, mo) || !r.Literal('-') ||
      !r.Digits(2, d)) {
    return false;
  }
  // The month is tested before DaysIn runs, which keeps its table index in range.
  return mo >= 1 && mo <= 12 && d >= 1 && d <= DaysIn(mo, y);
}

// Each form gets a fresh Reader, so a failed attempt takes nothing from the next, and text left
// over fails the match.
template <class F>
bool Whole(std::string_view text, F form) {
  Reader r(text);
  return form(r) && r.AtEnd();
}

}  // namespace

bool IsDateTime(std::string_view text) {
  return Whole(text, [](Reader& r) { return TimeOfDay(r, 0); }) ||
         Whole(text, [](Reader& r) { return TimeOfDay(r, 0) && Zone(r); }) ||
         Whole(text, [](Reader& r) { return Date(r); }) ||
         Whole(text,
               [](Reader& r) { return Date(r) && r.Literal('T') && TimeOfDay(r, 0) && Zone(r); }) ||
         Whole(text,
               [](Reader& r) { return Date(r) && r.Literal('T') && TimeOfDay(r, 9) && Zone(r); });
}

}  // namespace orv::jsonschema
