/*
 * Writes an audit entry as a text block or as a JSON line, and formats Unix times as local dates.
 * The JSON form reaches the Diff codec below, while the text form prints Diff's text directly.
 */
#include "dashboard/access/audit_record.hpp"

#include <fmt/format.h>

#include <ctime>

#include "lib/record/raw_json.hpp"

namespace orv::dashboard::access {

std::string auditRecord::AsText() const {
  return fmt::format(
      "{}\nREQUEST_ID: {}\nOrgID: {}\nDate: {}\nTimestamp: {}\nIP: {}\nUser: {}\nAction: {}\n"
      "Method: {}\nURL: {}\nStatus: {}\nDiff: {}\n\n{}\n{}",
      "========", ReqID, OrgID, Date, Timestamp, IP, User, Action, Method, URL, Status, Diff.text,
      RequestDump, ResponseDump);
}

std::string auditRecord::AsJSON() const { return record::ToJson(*this) + "\n"; }

std::string Rfc1123Local(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Fills this call's own tm, so threads formatting dates at once share no result buffer.
  localtime_r(&t, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_wday and tm_mon count from 0 and index the tables directly; tm_year counts from 1900, so
  // 106 prints as 2006.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     tm.tm_zone ? tm.tm_zone : "UTC");
}

}  // namespace orv::dashboard::access

void orv::record::JsonCodec<orv::dashboard::access::RawJson>::Encode(
    std::string& out, const orv::dashboard::access::RawJson& v) {
  // Appending an empty text would leave the member without a value, which is not valid JSON.
  if (v.text.empty()) {
    out += "null";
    return;
  }
  record::AppendRawJson(out, v.text, record::RawJsonForm::kAsGiven);
}
