/*
 * Turns a request and its context into an analytics record, and holds the records in a bounded
 * in-memory queue until writer threads drain them. BuildRecord copies the fields, adds session and
 * header tags and, when detail is on, a Base64 copy of the request with the credential values
 * replaced first. Put and Drain share one mutex: Put wakes writers once the queue reaches its
 * capacity and blocks at the overflow bound, and Drain wakes blocked puts. WritersStarted has to
 * come before any put may block, since a put at the bound waits only while the writer count is
 * above zero.
 */
#include "gatewaylib/analytics/record.hpp"

#include <algorithm>
#include <ctime>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/request/listen_path.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/base64/base64.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::analytics {
namespace {

constexpr std::size_t kDefaultRecordsBuffer = 1000;
constexpr std::string_view kRedacted = "[redacted]";

bool Named(std::string_view name, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (platform::http::EqualsIgnoreCase(name, n)) return true;
  }
  return false;
}

// The fixed names apply to every API and the API's own names come on top. Both comparisons ignore
// case, so "KEY" and "Api_Key" match too.
bool IsCredentialParameter(std::string_view name, const std::vector<std::string>& names) {
  for (std::string_view secret : {"key", "access_token", "api_key", "password", "secret", "token"}) {
    if (platform::http::EqualsIgnoreCase(name, secret)) return true;
  }
  return Named(name, names);
}

// The API's own names for where a key comes.
std::vector<std::string> CredentialNames(const apidef::APIDefinition& def) {
  std::vector<std::string> names;
  auto add = [&](const apidef::AuthConfig& auth) {
    // An unset name is left out, since an empty entry would match a query parameter with an empty
    // name. Duplicates between Auth and AuthConfigs do no harm: the list is only searched.
    if (!auth.ParamName.empty()) names.push_back(auth.ParamName);
    if (!auth.AuthHeaderName.empty()) names.push_back(auth.AuthHeaderName);
  };
  add(def.Auth);
  for (const auto& [kind, auth] : def.AuthConfigs) add(auth);
  return names;
}

// Walks the query pair by pair and replaces only the values of credential parameters. For example,
// "key=abc&x=1" becomes "key=[redacted]&x=1". A pair without "=" has no value to hide and is
// copied as it stands.
std::string RedactedQuery(std::string_view query, const std::vector<std::string>& names) {
  std::string out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    // The name is compared in decoded form, so "api%5Fkey" is recognised as "api_key"; the output
    // keeps the original spelling. A name that does not decode is compared raw.
    auto decoded = platform::http::PercentDecode(name, true);
    if (!out.empty()) out += '&';
    if (eq != std::string_view::npos && IsCredentialParameter(decoded.value_or(name), names)) {
      out += name + "=" + std::string(kRedacted);
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Prefixes keep the sources apart: policy "gold" gives "pol-gold" and developer "42" gives
// "dev-42", while the session's own tags go in unprefixed, last. A developer id that is not a
// string adds no tag.
std::vector<std::string> SessionTags(const user::SessionState& session) {
  std::vector<std::string> tags;
  for (const auto& policy : session.ApplyPolicies) tags.push_back("pol-" + policy);
  if (session.MetaData.is_object()) {
    auto dev = session.MetaData.find("orv_developer_id");
    if (dev != session.MetaData.end() && dev->is_string()) {
      tags.push_back("dev-" + dev->get<std::string>());
    }
  }
  for (const auto& tag : session.Tags) tags.push_back(tag);
  return tags;
}

}  // namespace

std::tm LocalTimeOf(const record::Time& time) {
  std::time_t seconds = static_cast<std::time_t>(time.UnixSeconds());
  std::tm local{};
  // localtime_r fills the caller's struct; plain localtime shares a static buffer, which
  // concurrent requests would overwrite.
  localtime_r(&seconds, &local);
  return local;
}

AnalyticsQueue& AnalyticsQueue::Global() {
  // Made once, on the first call, so a later change of the configured size has no effect. It is
  // never deleted, so threads still running at process exit do not find a destroyed queue.
  static AnalyticsQueue* queue = [] {
    auto size = config::Global()->AnalyticsConfig.RecordsBufferSize;
    return new AnalyticsQueue(size > 0 ? size : kDefaultRecordsBuffer);
  }();
  return *queue;
}

bool AnalyticsQueue::Put(AnalyticsRecord record) {
  std::unique_lock lock(mu_);
  const std::size_t bound = capacity_ * kOverflowFactor;
  // With capacity 1000 the bound is 64000 records. The wait ends when there is room or when no
  // writer is left; the check after it tells the two apart, and only the second case drops the
  // record.
  room_.wait(lock, [&] { return records_.size() < bound || writers_ == 0; });
  if (records_.size() >= bound) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  records_.push_back(std::move(record));
  if (records_.size() >= capacity_) {
    overflows_.fetch_add(1, std::memory_order_relaxed);
    // Unlocked before the notify, so a woken writer does not run straight into a mutex this thread
    // still holds.
    lock.unlock();
    filled_.notify_all();
  }
  return true;
}

void AnalyticsQueue::WritersStarted(int count) {
  std::lock_guard lock(mu_);
  writers_ += count;
}

void AnalyticsQueue::WritersStopped(int count) {
  {
    std::lock_guard lock(mu_);
    writers_ -= count;
  }
  // Puts blocked at the bound must look at the writer count again. Without this wake they could
  // sleep forever once the last writer has gone, as no further drain would signal them.
  room_.notify_all();
}

std::vector<AnalyticsRecord> AnalyticsQueue::Drain(std::size_t max) {
  std::vector<AnalyticsRecord> out;
  {
    std::lock_guard lock(mu_);
    while (!records_.empty() && out.size() < max) {
      out.push_back(std::move(records_.front()));
      records_.pop_front();
    }
  }
  // All waiting puts are woken, since one drain can free many places; each checks the bound again
  // under the lock, so too many wakes do no harm.
  if (!out.empty()) room_.notify_all();
  return out;
}

void AnalyticsQueue::WaitForRecords(std::stop_token stop, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  // A queue below capacity does not end the wait early, so a few records sit until the time-out.
  // The stop token wakes the wait itself, so a stopping writer does not sit out the interval.
  filled_.wait_for(lock, stop, wait, [&] { return records_.size() >= capacity_; });
}

std::size_t AnalyticsQueue::Size() const {
  std::lock_guard lock(mu_);
  return records_.size();
}

std::string RedactedRawRequest(const platform::http::Request& request,
                               const std::vector<std::string>& credential_names) {
  std::string_view target = request.target;
  // The target is cut at "?" so that the query enters the text only through RedactedQuery.
  std::string path(target.substr(0, target.find('?')));
  std::string wire = request.method + " " + path;
  if (!request.raw_query.empty()) wire += "?" + RedactedQuery(request.raw_query, credential_names);
  wire += " HTTP/1.1\r\n";
  for (const auto& field : request.headers.All()) {
    bool secret = platform::http::EqualsIgnoreCase(field.name, "Authorization") ||
                  platform::http::EqualsIgnoreCase(field.name, "Proxy-Authorization") ||
                  platform::http::EqualsIgnoreCase(field.name, "Cookie") ||
                  Named(field.name, credential_names);
    wire += std::string(field.name) + ": " + std::string(secret ? kRedacted : field.value) + "\r\n";
  }
  wire += "\r\n" + request.body;
  return wire;
}

bool RecordDetail(const apidef::APIDefinition& definition, const ctx::RequestContext& context,
                  const config::Config& conf) {
  const auto& session = context.Session();
  return definition.EnableDetailedRecording ||
         (session && (session->EnableDetailedRecording || session->EnableDetailRecording)) ||
         conf.AnalyticsConfig.EnableDetailedRecording;
}

// Compares the address as text, so an entry matches only the same spelling and a range matches
// nothing.
bool IgnoredIP(const config::Config& conf, std::string_view ip) {
  const auto& ignored = conf.AnalyticsConfig.IgnoredIPs;
  return std::find(ignored.begin(), ignored.end(), ip) != ignored.end();
}

AnalyticsRecord BuildRecord(const platform::http::Request& request,
                            const ctx::RequestContext& context,
                            const apidef::APIDefinition& def, const config::Config& conf,
                            std::string_view path, std::string ip, int code) {
  AnalyticsRecord r;
  r.TimeStamp = record::Time::Now();
  std::tm local = LocalTimeOf(r.TimeStamp);
  r.Day = local.tm_mday;
  // std::tm counts months from 0 and years from 1900: March 2024 is held as 2 and 124, and
  // recorded as 3 and 2024.
  r.Month = local.tm_mon + 1;
  r.Year = local.tm_year + 1900;
  r.Hour = local.tm_hour;
  r.Method = request.method;
  r.Host = std::string(request.Host());
  r.RawPath = path;
  // A do-not-track mark wins over a tracked path. RawPath holds the path as passed in either case.
  if (!context.tracked_path.empty() && !context.do_not_track) {
    r.Path = context.tracked_path;
    r.TrackPath = true;
  } else {
    r.Path = path;
  }
  // The declared length is preferred and the body's size is used only without the header. A value
  // that does not start with a number becomes 0.
  std::string_view length = request.headers.Get("Content-Length");
  r.ContentLength = length.empty() ? static_cast<std::int64_t>(request.body.size())
                                   : std::atoll(std::string(length).c_str());
  r.UserAgent = std::string(request.headers.Get("User-Agent"));
  r.ResponseCode = code;
  r.APIKey = context.AuthToken();
  std::string version = request::VersionFromRequest(def, request);
  r.APIVersion = version.empty() ? "Non Versioned" : version;
  r.APIName = def.Name;
  r.APIID = def.APIID;
  r.OrgID = def.OrgID;
  r.IPAddress = std::move(ip);
  if (RecordDetail(def, context, conf)) {
    r.RawRequest = base64::StdEncode(RedactedRawRequest(request, CredentialNames(def)));
  }
  if (const auto& session = context.Session()) {
    r.Tags = SessionTags(*session);
    r.OauthID = session->OauthClientID;
    r.Alias = session->Alias;
  }
  for (const auto& wanted : def.TagHeaders) {
    for (const auto& field : request.headers.All()) {
      std::string lower(field.name);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Only the header's name is lowered, so entries of TagHeaders match when written in lower
      // case: "x-team" with the header "X-Team: red" adds the tag "x-team-red". A repeated header
      // adds one tag per occurrence.
      if (lower == wanted) r.Tags.push_back(lower + "-" + std::string(field.value));
    }
  }
  return r;
}

}  // namespace orv::gatewaylib::analytics
