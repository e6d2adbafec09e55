/*
 * Turns readable timestamps into the ids, times and documents that analytics tests put in a store,
 * and supplies a ready query range. RawRecord draws its id, its calendar fields and its timestamp
 * from one RFC 3339 string, so the three agree.
 */
#pragma once
// The queries and raw request records the analytics tests share.
#include <array>
#include <cstdint>
#include <string>

#include "dashboard/analytics/query.hpp"
#include "lib/record/time.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::analytics::testing {

namespace docstore = platform::docstore;

inline std::int64_t Millis(const char* rfc3339) {
  return record::Time::Parse(rfc3339)->UnixMillis();
}

// The first four bytes hold the Unix seconds, highest byte first, so ids sort by time. The number
// n fills the last two, which keeps records of one second distinct for n from 0 to 65535: 258
// gives the bytes 1 and 2.
inline docstore::ObjectId IdAt(const char* rfc3339, int n) {
  auto s = static_cast<std::uint32_t>(Millis(rfc3339) / 1000);
  std::array<std::uint8_t, 12> b{};
  b[0] = s >> 24;
  b[1] = s >> 16;
  b[2] = s >> 8;
  b[3] = s;
  b[10] = static_cast<std::uint8_t>(n >> 8);
  b[11] = static_cast<std::uint8_t>(n);
  return docstore::ObjectId::FromBytes(b);
}

// A raw request record, as the gateway stores it.
struct Raw {
  const char* when;  // stored at, and served at
  const char* api;
  int code;
  const char* key;
  const char* path;
  double request_time;
};

inline docstore::Document RawRecord(const Raw& r, int n, const std::string& org = "org1") {
  // The calendar fields are cut from fixed positions: 2020-05-04T13:00:00Z gives 2020, 5, 4 and
  // 13.
  std::string t = record::Time::Parse(r.when)->Rfc3339();
  return docstore::Document{
      {"_id", IdAt(r.when, n)},
      {"year", std::stoi(t.substr(0, 4))},
      {"month", std::stoi(t.substr(5, 2))},
      {"day", std::stoi(t.substr(8, 2))},
      {"hour", std::stoi(t.substr(11, 2))},
      {"responsecode", r.code},
      {"timestamp", docstore::DateTime{Millis(r.when)}},
      {"requesttime", r.request_time},
      {"latency", docstore::Document{{"total", std::int64_t{10}}, {"upstream", std::int64_t{4}}}},
      {"apikey", r.key},
      {"alias", std::string(r.key) + "-alias"},
      {"path", r.path},
      {"apiid", r.api},
      {"apiname", std::string(r.api) + "-name"},
      {"orgid", org},
      {"geo", docstore::Document{{"country", docstore::Document{{"isocode", "NO"}}}}},
      {"tags", docstore::Array{"t1"}}};
}

// The two days the analytics tests ask about: 4 to 5 May 2020.
inline Query May4To5() {
  Query q;
  // The day comes first, then the month.
  q.Start = {4, 5, 2020, 0};
  q.End = {5, 5, 2020, 0};
  return q;
}

}  // namespace orv::dashboard::analytics::testing
