/*
 * Turns an incoming request into one for a configured target, runs it and copies the reply into
 * the caller's response. Forward checks the target URL first, then OutgoingRequest builds the URL
 * and filters the headers, and Perform does the transfer. Headers are filtered in both directions,
 * by fixed lists and by the names that the message's own "Connection" header gives.
 */
#include "platform/curl/forwarder.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "lib/netaddr/host_port.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::platform::curl {
namespace {

// Headers that belong to one connection, never forwarded in either direction.
constexpr std::array<std::string_view, 9> kHopByHop = {
    "Connection", "Proxy-Connection",  "Keep-Alive", "Proxy-Authenticate", "Te",
    "Trailer",    "Transfer-Encoding", "Upgrade",    "Proxy-Authorization"};

// Headers the transfer writes itself from what it sends.
constexpr std::array<std::string_view, 3> kFramed = {"Host", "Content-Length", "Expect"};

// The caller's credentials: the target gets the configured secret and nothing of the caller's.
constexpr std::array<std::string_view, 3> kCredentials = {"Authorization", "Cookie",
                                                          "X-Orv-Authorization"};

// This name must also stay in kCredentials, or a caller's own copy would reach the target next to
// the configured secret.
constexpr std::string_view kSecretHeader = "X-Orv-Authorization";

// Ignores case, as header names do: "x-orv-authorization" is caught as well.
template <std::size_t N>
bool Among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return http::EqualsIgnoreCase(n, name); });
}

// Names listed in the "Connection" headers, which are hop-by-hop as well.
std::vector<std::string> ConnectionOptions(const std::vector<std::string_view>& values) {
  // Copies the names, so the result does not depend on the header values it was read from.
  // "keep-alive, X-Private" gives "keep-alive" and "X-Private"; empty items, as in "a,,b", are
  // skipped.
  std::vector<std::string> names;
  for (std::string_view value : values) {
    while (!value.empty()) {
      std::size_t comma = value.find(',');
      std::string_view item = value.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) names.emplace_back(item);
      // Without a comma the item was the rest of the value, and the empty view ends the loop.
      value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    }
  }
  return names;
}

bool NamedIn(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return http::EqualsIgnoreCase(n, name); });
}

std::string TargetUrl(const ForwardTarget& target, std::string_view raw_query) {
  std::string url = target.url;
  if (auto hash = url.find('#'); hash != std::string::npos) url.resize(hash);
  if (raw_query.empty()) return url;
  url += url.find('?') == std::string::npos ? "?" : "&";
  url += raw_query;
  return url;
}

HttpRequest OutgoingRequest(const http::Request& incoming, const ForwardTarget& target) {
  HttpRequest out{.method = incoming.method,
                  .url = TargetUrl(target, incoming.raw_query),
                  .body = incoming.body,
                  .timeout = target.timeout,
                  .connect_timeout = target.connect_timeout};
  // Collected before the loop, because a header may come ahead of the "Connection" header that
  // names it.
  auto connection_options = ConnectionOptions(incoming.headers.Values("Connection"));
  std::string forwarded_for;
  for (const auto& field : incoming.headers.All()) {
    if (Among(kHopByHop, field.name) || Among(kFramed, field.name) ||
        Among(kCredentials, field.name) || NamedIn(connection_options, field.name)) {
      continue;
    }
    if (http::EqualsIgnoreCase(field.name, "X-Forwarded-For")) {
      if (!forwarded_for.empty()) forwarded_for += ", ";
      forwarded_for += field.value;
      continue;
    }
    out.headers.emplace_back(field.name, field.value);
  }
  if (std::string ip = netaddr::HostOfPeer(incoming.remote_addr); !ip.empty()) {
    forwarded_for = forwarded_for.empty() ? ip : forwarded_for + ", " + ip;
  }
  if (!forwarded_for.empty()) out.headers.emplace_back("X-Forwarded-For", forwarded_for);
  if (!target.secret.empty()) out.headers.emplace_back(kSecretHeader, target.secret);
  return out;
}

}  // namespace

Status Forward(const http::Request& incoming, const ForwardTarget& target, http::Response& answer) {
  // Checked before anything touches the answer, so that the caller can still write its own.
  if (auto usable = CheckWebUrl(target.url); !usable) {
    return Fail(usable.error().message, kForwardBadUrl);
  }
  auto reply = Perform(OutgoingRequest(incoming, target));
  if (!reply) {
    answer.WriteHeader(502);
    // A timeout keeps its own kind so that the caller can tell it from other failures; the client
    // sees 502 either way.
    ErrorKind kind =
        reply.error().Is(ErrorKind::kTimeout) ? ErrorKind::kTimeout : kForwardUnreachable;
    return Fail(reply.error().message, kind);
  }
  std::vector<std::string_view> connection_values;
  for (const auto& [name, value] : reply->headers) {
    if (http::EqualsIgnoreCase(name, "Connection")) connection_values.push_back(value);
  }
  auto connection_options = ConnectionOptions(connection_values);
  // The target's headers replace any the caller's chain set already (its Content-Type, say).
  std::vector<std::string> replaced;
  for (const auto& [name, value] : reply->headers) {
    // "Content-Length" is left out because it belongs to the target's own message, while the body
    // is written anew below.
    if (Among(kHopByHop, name) || http::EqualsIgnoreCase(name, "Content-Length") ||
        NamedIn(connection_options, name)) {
      continue;
    }
    // The first header of a name overwrites what was there and later ones are added. "Set-Cookie"
    // sent as "a=1" and "b=2" thus keeps both, while a "Content-Type" set earlier by the caller's
    // chain is gone.
    if (NamedIn(replaced, name)) {
      answer.Header().Add(name, value);
    } else {
      answer.Header().Set(name, value);
      replaced.push_back(name);
    }
  }
  // Status and body follow the headers, so the header set is complete by the time the answer is
  // written.
  answer.WriteHeader(static_cast<int>(reply->status));
  answer.Write(reply->body);
  return Ok();
}

}  // namespace orv::platform::curl
