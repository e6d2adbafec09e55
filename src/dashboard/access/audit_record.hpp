#pragma once
// One entry of the audit log and its two written forms.
#include <cstdint>
#include <string>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"

namespace orv::dashboard::access {

using record::Json;

// A JSON text kept as it is; written as null when empty.
struct RawJson {
  std::string text;
};

struct auditRecord {
  std::string ReqID;
  std::string OrgID;
  std::string Date;  // RFC 1123 in the server's zone
  std::int64_t Timestamp = 0;
  std::string IP;
  std::string User;
  std::string Action;
  std::string Method;
  std::string URL;
  int Status = 200;
  RawJson Diff;
  std::string RequestDump;
  std::string ResponseDump;

  // A block of "Name: value" lines after a line of eight "=", then the dumps.
  std::string AsText() const;
  // One compact JSON object and a line feed.
  std::string AsJSON() const;
};
ORV_RECORD(auditRecord, (ReqID, "req_id"), (OrgID, "org_id"), (Date, "date"),
           (Timestamp, "timestamp"), (IP, "ip"), (User, "user"), (Action, "action"),
           (Method, "method"), (URL, "url"), (Status, "status"), (Diff, "diff"),
           (RequestDump, "request_dump", OmitEmpty()),
           (ResponseDump, "response_dump", OmitEmpty()));

// The RFC 1123 form of a Unix time in the server's local zone: "Mon, 02 Jan 2006 15:04:05 MST".
std::string Rfc1123Local(std::int64_t unix_seconds);

}  // namespace orv::dashboard::access

template <>
struct orv::record::JsonCodec<orv::dashboard::access::RawJson> {
  // Inside the raw text "<", ">" and "&" can only stand in strings, so they are escaped as
  // everywhere else in written JSON.
  static void Encode(std::string& out, const orv::dashboard::access::RawJson& v);
  static Status Decode(const Json& j, orv::dashboard::access::RawJson& v, std::string_view) {
    v.text = j.is_null() ? std::string() : record::DumpJson(j);
    return {};
  }
  static bool IsEmpty(const orv::dashboard::access::RawJson& v) { return v.text.empty(); }
};
