#pragma once
// The text of StatsD metric lines: sanitised key parts and the rendering of numbers.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::platform::statsd {

// Appends `part` with every byte outside A-Z, a-z, 0-9, "-", "." and "_" written as "$" (a
// character of several UTF-8 bytes becomes as many "$").
void SanitizeKey(std::string& out, std::string_view part);

// A duration as milliseconds: from 10 ms up whole milliseconds (remainder dropped), below
// that (negative durations too) a decimal with two digits after the point, rounded.
void WriteNanosToTimingBuf(std::string& out, std::int64_t nanos);

// A gauge value in fixed-point notation: two digits after the point from 0.1 up (and from
// -0.1 down), otherwise the fewest digits that give back the exact value ("0" for zero).
void WriteGauge(std::string& out, double value);

}  // namespace orv::platform::statsd
