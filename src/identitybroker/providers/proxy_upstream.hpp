#pragma once
// The proxy provider's upstream call: the incoming request sent on to one target the way a
// single-host reverse proxy does, its answer kept in memory for the checks.
#include <chrono>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::chrono::milliseconds kUpstreamConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kUpstreamTimeout{15000};
// A credential check answers briefly; a longer body counts as no answer (502).
inline constexpr std::size_t kUpstreamMaxBody = std::size_t{1} << 20;

struct TargetURL {
  std::string scheme;  // lower case; empty for a relative reference
  std::string host;    // with its port; empty when the reference has none
  std::string path;
  std::string query;
};

// Splits an absolute or relative URL; kInvalidArgument for text that is no URL (control
// characters or spaces, a malformed %-escape, a scheme that is empty or malformed).
Result<TargetURL> ParseTargetURL(std::string_view text);

struct RecordedAnswer {
  int status = 200;
  std::string body;
  std::string error;  // why the upstream gave no answer (status 502 then)
};

// Sends `incoming` to the target: path = target path with "/" appended unless it ends in one,
// query = the target's and the request's joined by "&". Method, body and end-to-end headers
// pass; hop-by-hop headers and the browser session ("Cookie", "X-CSRF-Token") do not; "Host"
// stays the client's; the client's address is appended to "X-Forwarded-For". Only http and
// https targets with a host are reached; anything else, or no answer, records 502.
RecordedAnswer ForwardToUpstream(const platform::http::Request& incoming, const TargetURL& target);

}  // namespace orv::identitybroker::providers
