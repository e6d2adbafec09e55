/*
 * Turns pipeline result documents into typed rows, orders them by date and writes the JSON answer.
 * The small Read helpers copy a member only when it has the expected type, so a row keeps its
 * default wherever a document has nothing usable. The two unpack functions build on them and
 * differ in strictness: the uptime one insists on a group key and counts, the other fails only on
 * a malformed endpoint. The functions keep no state between calls.
 */
#include "dashboard/analytics/result.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "dashboard/analytics/log.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::analytics {

namespace docstore = platform::docstore;
using docstore::Document;
using docstore::Type;
using docstore::Value;

namespace {

// A member that is there and not null.
const Value* Present(const Document& doc, std::string_view key) {
  // Folds a missing member and an explicit null into one null pointer, so callers need a single
  // test before they look at the type.
  const Value* v = doc.Get(key);
  return v && !v->IsNull() ? v : nullptr;
}

// Leaves the target untouched unless the member is a string. UnpackAggregate relies on this when
// it reads Path and APIID after the endpoint has already filled them.
void ReadText(const Document& doc, std::string_view key, std::string& into) {
  if (const Value* v = Present(doc, key); v && v->IsString()) into = v->AsString();
}

void ReadInt(const Document& doc, std::string_view key, int& into) {
  if (const Value* v = Present(doc, key); v && v->IsNumber()) {
    into = static_cast<int>(v->AsInteger());
  }
}

void ReadDouble(const Document& doc, std::string_view key, double& into) {
  if (const Value* v = Present(doc, key); v && v->IsNumber()) into = v->AsDouble();
}

void ReadWide(const Document& doc, std::string_view key, std::int64_t& into) {
  if (const Value* v = Present(doc, key); v && v->IsNumber()) into = v->AsInteger();
}

void ReadTime(const Document& doc, std::string_view key, record::Time& into) {
  if (const Value* v = Present(doc, key); v && v->type() == Type::kDateTime) {
    into = record::Time::FromUnixMillis(v->AsDateTime().millis);
  }
}

// The code may be stored as text or as an integer. Text must be a number from its first to its
// last character: "404" gives 404, while "404x", " 404" and "" are logged and give 0. A value of
// another type gives 0 without a log entry.
int ResponseCode(const Value& v) {
  if (v.IsString()) {
    const std::string& s = v.AsString();
    int code = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), code);
    if (ec != std::errc() || end != s.data() + s.size()) {
      Log().Error("String conversion for error code failed!");
      return 0;
    }
    return code;
  }
  if (v.type() == Type::kInt32 || v.type() == Type::kInt64) return static_cast<int>(v.AsInteger());
  return 0;
}

void ReadDateParts(const Document& id, SimpleDate& date) {
  ReadInt(id, "Hour", date.Hour);
  ReadInt(id, "Year", date.Year);
  ReadInt(id, "Month", date.Month);
  ReadInt(id, "Day", date.Day);
}

}  // namespace

std::string AnswerJson(const AggregateAnalyticsData& set) {
  // Written around the rows rather than through a record holding a copy of them: a cached
  // answer spends most of its time here.
  constexpr std::size_t kRowBytes = 512;
  std::string out;
  // Reserves an estimate up front to avoid repeated growth: 100 rows take 32 + 100 * 512 = 51232
  // bytes. Longer rows still fit, since the string grows as needed.
  out.reserve(32 + set.Data.size() * kRowBytes);
  out += R"({"data":)";
  // The flag decides, not the number of rows, so a caller must set found before asking for the
  // answer: rows in a set whose flag is false are written as null.
  if (set.found) {
    record::EncodeValue(out, set.Data);
  } else {
    out += "null";
  }
  out += R"(,"pages":)";
  record::AppendJsonInt(out, set.Pages);
  out += '}';
  return out;
}

std::int64_t UnitToInt(const Value* value) {
  // Accepts the null pointer that Present returns, so a missing or null count becomes 0.
  if (!value) return 0;
  switch (value->type()) {
    case Type::kDouble:
      return static_cast<std::int64_t>(std::trunc(value->AsDoubleExact()));
    case Type::kInt32:
    case Type::kInt64:
      return value->AsInteger();
    default:
      return 0;
  }
}

Result<ResultUnit> UnpackAggregate(const Document& doc) {
  ResultUnit row;
  // A missing, null or non-document group key is no error here: the row keeps an empty Id and its
  // figures are still read.
  if (const Value* idv = Present(doc, "_id"); idv && idv->IsDocument()) {
    const Document& id = idv->AsDocument();
    if (const Value* code = Present(id, "ResponseCode")) row.Id.Code = ResponseCode(*code);
    if (const Value* ep = Present(id, "Endpoint"); ep && ep->IsString()) {
      const std::string& encoded = ep->AsString();
      auto decoded = base64::RawStdDecode(encoded);
      if (!decoded) {
        return Fail(
            fmt::format("Error while decoding field {}: {}", encoded, "illegal base64 data"));
      }
      // Exactly one colon is required. "a1:/get" splits at index 2 into "a1" and "/get"; "a1:/x:y"
      // has a second colon and fails, as does text without one.
      auto colon = decoded->find(':');
      if (colon == std::string::npos || decoded->find(':', colon + 1) != std::string::npos) {
        return Fail(fmt::format("field value is invalid: {}", encoded));
      }
      row.Id.APIID = decoded->substr(0, colon);
      row.Id.Path = decoded->substr(colon + 1);
    }
    // These reads must follow the endpoint split: an explicit Path or APIID in the key replaces
    // the decoded part, and where it is absent the decoded part stays.
    ReadText(id, "Path", row.Id.Path);
    ReadText(id, "APIID", row.Id.APIID);
    ReadText(id, "Apikey", row.Id.Key);
    ReadText(id, "Alias", row.Id.Alias);
    ReadText(id, "URL", row.Id.URL);
    ReadText(id, "IsoCode", row.Id.ISOCountry);
    ReadText(id, "APIName", row.Id.APIName);
    ReadDateParts(id, row.Id.Date);
  }
  ReadDouble(doc, "RequestAvg", row.RequestTime);
  // JSON has no notation for NaN, so an average that is not a number is turned into 0 before the
  // row can reach the answer.
  if (std::isnan(row.RequestTime)) row.RequestTime = 0;
  row.Hits = UnitToInt(Present(doc, "Hits"));
  row.Success = UnitToInt(Present(doc, "Success"));
  row.Error = UnitToInt(Present(doc, "Error"));
  ReadTime(doc, "LastTimeStamp", row.TimeStamp);
  ReadDouble(doc, "Latency", row.Latency);
  ReadDouble(doc, "UpstreamLatency", row.UpstreamLatency);
  ReadWide(doc, "MaxLatency", row.MaxLatency);
  ReadWide(doc, "MinLatency", row.MinLatency);
  ReadWide(doc, "MaxUpstreamLatency", row.MaxUpstreamLatency);
  ReadWide(doc, "MinUpstreamLatency", row.MinUpstreamLatency);
  return row;
}

Result<ResultUnit> UnpackUptime(const Document& doc) {
  ResultUnit row;
  const Value* idv = doc.Get("_id");
  // Stricter than UnpackAggregate: without a group key document the row is refused, and the
  // pipeline runner then logs and skips it.
  if (!idv || !idv->IsDocument()) return Fail("uptime result without a group key");
  const Document& id = idv->AsDocument();
  if (const Value* code = Present(id, "ResponseCode"); code && code->IsNumber()) {
    row.Id.Code = static_cast<int>(code->AsInteger());
  }
  ReadText(id, "Path", row.Id.Path);
  ReadText(id, "Apikey", row.Id.Key);
  ReadText(id, "URL", row.Id.URL);
  ReadDateParts(id, row.Id.Date);

  // The counts come from $sum and are always there; an average over checks without a
  // request time is null and a group without dated checks has no last check: those stay 0.
  const Value* hits = Present(doc, "Hits");
  const Value* success = Present(doc, "Success");
  const Value* error = Present(doc, "Error");
  if (!hits || !success || !error || !hits->IsNumber() || !success->IsNumber() ||
      !error->IsNumber()) {
    return Fail("uptime result without its counts");
  }
  row.Hits = UnitToInt(hits);
  row.Success = UnitToInt(success);
  row.Error = UnitToInt(error);
  ReadTime(doc, "LastTimeStamp", row.TimeStamp);
  ReadDouble(doc, "RequestAvg", row.RequestTime);
  if (std::isnan(row.RequestTime)) row.RequestTime = 0;
  return row;
}

void SortByDate(std::vector<ResultUnit>& rows) {
  // std::tie compares member by member, so the hour matters only when year, month and day are
  // equal. Rows without a date hold zeros and come before dated ones.
  auto earlier = [](const ResultUnit& a, const ResultUnit& b) {
    const SimpleDate& x = a.Id.Date;
    const SimpleDate& y = b.Id.Date;
    return std::tie(x.Year, x.Month, x.Day, x.Hour) < std::tie(y.Year, y.Month, y.Day, y.Hour);
  };
  // A padded series is in order already; a stable sort would leave it as it is.
  if (std::is_sorted(rows.begin(), rows.end(), earlier)) return;
  std::stable_sort(rows.begin(), rows.end(), earlier);
}

}  // namespace orv::dashboard::analytics
