#pragma once
// A point in time as the system's documents write it: RFC 3339 with nanoseconds, UTC,
// and the zero time "0001-01-01T00:00:00Z" for "never set".
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::record {

class Time {
 public:
  // Seconds between 0001-01-01 and 1970-01-01.
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800LL;

  Time() = default;  // the zero time
  static Time FromUnix(std::int64_t seconds, std::int32_t nanos = 0);
  static Time FromUnixMillis(std::int64_t millis);
  static Time FromTimePoint(std::chrono::system_clock::time_point tp);
  static Time Now();

  bool IsZero() const { return seconds_ == kZeroUnixSeconds && nanos_ == 0; }
  std::int64_t UnixSeconds() const { return seconds_; }
  std::int32_t Nanos() const { return nanos_; }
  // Before 1970 counted from the next whole second, so that the earliest times a millisecond
  // count holds do not pass its range on the way.
  std::int64_t UnixMillis() const {
    return seconds_ < 0 ? (seconds_ + 1) * 1000 + (nanos_ / 1000000 - 1000)
                        : seconds_ * 1000 + nanos_ / 1000000;
  }
  std::chrono::system_clock::time_point TimePoint() const;
  Time AddSeconds(std::int64_t s) const { return FromUnix(seconds_ + s, nanos_); }

  // "2006-01-02T15:04:05.999999999Z" with trailing zeros of the fraction removed.
  std::string Rfc3339Nano() const;
  // "2006-01-02T15:04:05Z".
  std::string Rfc3339() const;
  // RFC 1123 in UTC with the zone written as given: "Mon, 02 Jan 2006 15:04:05 GMT" (the
  // HTTP date) or "... UTC". English names whatever the process's locale.
  std::string Rfc1123(std::string_view zone) const;
  // RFC 3339 with nanoseconds in the server's local time zone: "2006-01-02T16:04:05+01:00"
  // ("Z" where the zone's offset is zero at that time).
  std::string Rfc3339NanoLocal() const;
  // The offset from UTC, in seconds, of the server's local time zone at this time, as
  // Rfc3339NanoLocal writes it (0 where the zone is not known).
  std::int64_t LocalOffsetSeconds() const;
  // Accepts RFC 3339 with or without fraction, "Z" or a numeric offset.
  static std::optional<Time> Parse(std::string_view text);

  auto operator<=>(const Time&) const = default;

 private:
  std::int64_t seconds_ = kZeroUnixSeconds;
  std::int32_t nanos_ = 0;
};

}  // namespace orv::record
