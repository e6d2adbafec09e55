/*
 * Splits a target URL into its parts and replays an incoming request against it through curl,
 * keeping the status and body in memory. ParseTargetURL accepts relative references too, so
 * ForwardToUpstream checks scheme and host itself before it builds the outgoing URL. Request
 * headers pass through the name lists below, and a few of those dropped are set again after the
 * loop. Failures come back as a 502 with a text in `error`, and nothing is shared between calls.
 */
#include "identitybroker/providers/proxy_upstream.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "lib/netaddr/host_port.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace http = platform::http;

constexpr std::array<std::string_view, 9> kHopByHopHeaders = {
    "Connection", "Proxy-Connection",  "Keep-Alive", "Proxy-Authenticate", "Te",
    "Trailer",    "Transfer-Encoding", "Upgrade",    "Proxy-Authorization"};
// Written by the transfer itself, or carried separately below.
constexpr std::array<std::string_view, 4> kTransferHeaders = {"Host", "Content-Length", "Expect",
                                                              "X-Forwarded-For"};
// The browser's session with this server is none of the upstream's business.
constexpr std::array<std::string_view, 2> kSessionHeaders = {"Cookie", "X-CSRF-Token"};

template <std::size_t N>
bool Among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return http::EqualsIgnoreCase(n, name); });
}

// A Connection header can name further headers meant for this hop alone: "close, X-Foo" makes
// X-Foo one of them.
bool ListedInConnection(const http::Request& r, std::string_view name) {
  for (std::string_view value : r.headers.Values("Connection")) {
    while (!value.empty()) {
      auto comma = value.find(',');
      std::string_view item = value.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (http::EqualsIgnoreCase(item, name)) return true;
      // Without a further comma the rest becomes empty, which ends the loop; npos + 1 would wrap
      // to 0 and read the same value forever.
      value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    }
  }
  return false;
}

bool ValidEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Two characters must follow the "%": in "%4" the sum 0 + 2 reaches the size 2 and the text is
    // refused, while "%41" goes on to the digit checks.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<TargetURL> ParseTargetURL(std::string_view text) {
  // `text` is captured by reference and shrinks below, so a message quotes what is left of it at
  // that point.
  auto refuse = [&](std::string_view why) {
    return Fail("parse \"" + std::string(text) + "\": " + std::string(why),
                ErrorKind::kInvalidArgument);
  };
  if (std::any_of(text.begin(), text.end(),
                  [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return refuse("invalid control character or space in URL");
  }
  // The fragment goes before the escape check, so a stray "%" after "#" is no error.
  if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  if (!ValidEscapes(text)) return refuse("invalid URL escape");
  TargetURL url;
  // A scheme is letters, digits, "+", "-" and "." before the first ":", starting with a letter.
  auto colon = text.find(':');
  auto first_delim = text.find_first_of("/?");
  // With no "/" or "?" first_delim is npos, the largest value, so a colon still marks a scheme.
  // "/a:b" has its colon after the slash and stays a path; "host:80/x" gets the scheme "host", and
  // "1host:80" is refused since a scheme starts with a letter.
  if (colon != std::string_view::npos && colon < first_delim) {
    std::string_view scheme = text.substr(0, colon);
    if (scheme.empty()) return refuse("missing protocol scheme");
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        !std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        })) {
      return refuse("first path segment in URL cannot contain colon");
    }
    for (char c : scheme) url.scheme.push_back(static_cast<char>(std::tolower(c)));
    text.remove_prefix(colon + 1);
  }
  // Cut before the host is read: in "//host?x=1" no "/" ends the host, which would otherwise
  // swallow the query.
  if (auto q = text.find('?'); q != std::string_view::npos) {
    url.query = std::string(text.substr(q + 1));
    text = text.substr(0, q);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    auto slash = text.find('/');
    url.host = std::string(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
    if (url.host.find('@') != std::string::npos) return refuse("user information is not accepted");
  }
  url.path = std::string(text);
  return url;
}

RecordedAnswer ForwardToUpstream(const http::Request& incoming, const TargetURL& target) {
  RecordedAnswer answer;
  if ((target.scheme != "http" && target.scheme != "https") || target.host.empty()) {
    answer.status = 502;
    answer.error = "unsupported protocol scheme or no host";
    return answer;
  }
  std::string path = target.path;
  if (!path.ends_with('/')) path += '/';
  std::string query = target.query;
  if (!incoming.raw_query.empty()) query += (query.empty() ? "" : "&") + incoming.raw_query;

  platform::curl::HttpRequest out{
      .method = incoming.method.empty() ? "GET" : incoming.method,
      .url = target.scheme + "://" + target.host + path + (query.empty() ? "" : "?" + query),
      .body = incoming.body,
      .timeout = kUpstreamTimeout,
      .connect_timeout = kUpstreamConnectTimeout,
      .max_redirects = 0,
      .max_body = kUpstreamMaxBody};
  std::string forwarded_for;
  // Several X-Forwarded-For fields merge into one: their values are joined by ", " in order and
  // the field itself is dropped through kTransferHeaders, so the list goes out once, after the
  // loop.
  for (const auto& field : incoming.headers.All()) {
    if (http::EqualsIgnoreCase(field.name, "X-Forwarded-For")) {
      forwarded_for += (forwarded_for.empty() ? "" : ", ") + std::string(field.value);
    }
    if (Among(kHopByHopHeaders, field.name) || Among(kTransferHeaders, field.name) ||
        Among(kSessionHeaders, field.name) || ListedInConnection(incoming, field.name)) {
      continue;
    }
    out.headers.emplace_back(field.name, field.value);
  }
  if (std::string ip = netaddr::HostOfPeer(incoming.remote_addr); !ip.empty()) {
    forwarded_for += (forwarded_for.empty() ? "" : ", ") + ip;
  }
  if (!forwarded_for.empty()) out.headers.emplace_back("X-Forwarded-For", forwarded_for);
  // The loop dropped Host; without this line curl would take it from the target URL.
  if (!incoming.Host().empty()) out.headers.emplace_back("Host", std::string(incoming.Host()));
  // Nothing the client did not send: no made-up Accept.
  if (!incoming.headers.Has("Accept")) out.removed_headers.push_back("Accept");

  auto reply = platform::curl::Perform(out);
  if (!reply) {
    // No answer, or one whose body broke off or outgrew kUpstreamMaxBody: a bad gateway.
    answer.status = 502;
    answer.error = reply.error().message;
    return answer;
  }
  // `error` stays empty here, which tells a 502 sent by the upstream from one recorded above.
  answer.status = static_cast<int>(reply->status);
  answer.body = std::move(reply->body);
  return answer;
}

}  // namespace orv::identitybroker::providers
