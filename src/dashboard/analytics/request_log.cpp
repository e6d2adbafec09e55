/*
 * Reads single request records for the log view. ParseLogRequest turns form values into a
 * LogRequest, ReadLogRecords turns that into a filter, picks the collection and decodes what it
 * finds, and LogAnswerJson writes the answer. Bad input is treated in two ways: an invalid
 * timestamp fails the request, while an invalid error code is logged and its filter left out.
 */
#include "dashboard/analytics/request_log.hpp"

#include <charconv>

#include "dashboard/analytics/log.hpp"
#include "dashboard/analytics/pipelines.hpp"
#include "lib/record/json.hpp"
#include "platform/docstore/record_codec.hpp"

namespace orv::dashboard::analytics {

namespace docstore = platform::docstore;
using docstore::DateTime;
using docstore::Document;

namespace {

struct LogAnswer {
  std::vector<LogRecord> data;
  std::int64_t pages = 0;
};
ORV_RECORD(LogAnswer, (data, "data", NullWhenEmpty()), (pages, "pages"));

template <class T>
Result<T> WholeNumber(std::string_view text) {
  // from_chars stops at the first character it cannot use, so the end has to be compared too:
  // "12a" parses 12 but fails here. Empty text, a leading space or plus sign and a number too
  // large for T fail as well.
  T n{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail("strconv.ParseInt: parsing \"" + std::string(text) + "\": invalid syntax");
  }
  return n;
}

Result<record::Time> Timestamp(std::string_view text) {
  auto seconds = WholeNumber<std::int64_t>(text);
  if (!seconds) {
    Log().Error("Timestamp invalid: " + seconds.error().message);
    return std::unexpected(seconds.error());
  }
  return record::Time::FromUnix(*seconds);
}

}  // namespace

Result<LogRequest> ParseLogRequest(const FormValue& form, record::Time now) {
  LogRequest request;
  // Set before the form is read, so a request without an end runs up to now.
  request.EndTimeStamp = now;
  if (auto start = form("start"); !start.empty()) {
    auto t = Timestamp(start);
    if (!t) return std::unexpected(t.error());
    request.StartTimeStamp = *t;
  }
  if (auto end = form("end"); !end.empty()) {
    auto t = Timestamp(end);
    if (!t) return std::unexpected(t.error());
    request.EndTimeStamp = *t;
  }
  request.ForKey = form("key");
  request.ForAPI = form("api");
  // Only the exact text "1" switches this on; "true" leaves it off.
  request.ErrorsOnly = form("errors") == "1";
  request.ErrorCode = form("errorcode");
  request.SuccessOnly = form("success") == "1";
  return request;
}

// Both bounds are inclusive and in milliseconds. The error code and the two switches all write
// responsecode, the switches after the code, so their order matters when more than one is set.
Document LogFilter(const LogRequest& request) {
  Document filter{{"timestamp", Document{{"$gte", DateTime{request.StartTimeStamp.UnixMillis()}},
                                         {"$lte", DateTime{request.EndTimeStamp.UnixMillis()}}}}};
  if (!request.ForKey.empty()) filter.Set("apikey", request.ForKey);
  if (!request.ForAPI.empty()) filter.Set("apiid", request.ForAPI);
  if (!request.ErrorCode.empty()) {
    auto code = WholeNumber<int>(request.ErrorCode);
    if (code) {
      filter.Set("responsecode", *code);
    } else {
      Log().Error("Invalid response code type: " + code.error().message);
    }
  }
  if (request.ErrorsOnly) filter.Set("responsecode", Document{{"$gte", 400}});
  // Success here means any code below 400, so a 302 is included.
  if (request.SuccessOnly) filter.Set("responsecode", Document{{"$lt", 400}});
  return filter;
}

std::string LogCollection(std::string_view org_id, bool sharded) {
  if (sharded && !org_id.empty()) return std::string(kRawCollectionPrefix) + std::string(org_id);
  return std::string(kRawCollection);
}

Result<std::vector<LogRecord>> ReadLogRecords(docstore::Database& db, std::string_view org_id,
                                              const LogRequest& request, bool sharded) {
  Document filter = LogFilter(request);
  // The shared collection needs the organisation as a condition; a sharded read selects it through
  // the collection name instead.
  if (!org_id.empty() && !sharded) filter.Set(kOrgField, std::string(org_id));
  docstore::FindOptions options;
  // Newest first, so that the limit cuts off the oldest records.
  options.sort = Document{{"timestamp", -1}};
  options.limit = kMaxLogRecords;
  auto docs = db.GetCollection(LogCollection(org_id, sharded))->Find(filter, options);
  if (!docs) {
    Log().Error("Something went wrong, couldn't get Log data: " + docs.error().message);
    return std::unexpected(docs.error());
  }
  std::vector<LogRecord> records;
  records.reserve(docs->size());
  for (const auto& doc : *docs) {
    LogRecord r;
    // A member of an unexpected type stays empty; the record's other members are kept.
    if (auto st = docstore::FromDocument(doc, r); !st) {
      Log().Debug("Log record member skipped: " + st.error().message);
    }
    // Also reached after a decoding error, so the result has one record for each document found.
    records.push_back(std::move(r));
  }
  return records;
}

// The page count is written as the caller gives it; it is not derived from the records.
std::string LogAnswerJson(const std::vector<LogRecord>& records, std::int64_t pages) {
  LogAnswer answer{records, pages};
  return record::ToJson(answer);
}

}  // namespace orv::dashboard::analytics
