#pragma once
// Calendar arithmetic of the proleptic Gregorian calendar, in days since 1970-01-01.
#include <cstdint>

namespace orv::record {

// Days since 1970-01-01 of a civil date (month 1-12, day 1-31), and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace orv::record
