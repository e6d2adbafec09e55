/*
 * Runs one uptime check and turns its outcome into a report. The protocol picks the path: "tcp"
 * and "tls" dial the host and play a list of send and expect commands, and anything else is
 * checked as an HTTP request. Both paths fill in a report that already holds the host, and the
 * time is added at the end. An address that cannot be used gives no report, whereas a host that
 * cannot be reached gives a report with IsTCPError set.
 */
#include "gatewaylib/uptime/check_host.hpp"

#include <fmt/format.h>

#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/uptime/proxy_header.hpp"
#include "lib/log/logger.hpp"
#include "lib/netaddr/host_port.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/netconn/stream.hpp"

namespace orv::gatewaylib::uptime {
namespace {

using Clock = std::chrono::steady_clock;
using platform::netconn::Connection;

orv::log::Entry CheckLog() { return orv::log::Get().Base(); }

// What the host sends, with a PROXY header at its start taken off when asked.
class HostReader {
 public:
  HostReader(Connection& conn, bool strip_proxy, std::chrono::milliseconds wait)
      : conn_(conn), strip_(strip_proxy), wait_(wait) {}

  // One read of up to `size` bytes: 0 at the end of the stream.
  Result<std::size_t> Read(char* data, std::size_t size) {
    // Done once, on the first read. The flag is cleared beforehand, so a failed attempt is not
    // repeated by a later read.
    if (strip_) {
      strip_ = false;
      if (auto stripped = StripHeader(); !stripped) return std::unexpected(stripped.error());
    }
    // Looking for the header may have read part of the reply as well. Those bytes are handed out
    // first, without being joined to newer ones: if 2 are left and 4 are asked for, this read
    // returns 2.
    if (!pending_.empty()) {
      std::size_t n = std::min(size, pending_.size());
      std::copy_n(pending_.data(), n, data);
      pending_.erase(0, n);
      return n;
    }
    return conn_.ReadSome(data, size, wait_);
  }

 private:
  // Reads until the header's length is known, then removes that many bytes. If the stream ends or
  // the buffer limit is reached first, this is no error: what was read stays in pending_ and is
  // served as ordinary data.
  Status StripHeader() {
    char piece[kProxyHeaderBuffer];
    while (pending_.size() < kProxyHeaderBuffer) {
      auto length = ProxyHeaderLength(pending_);
      if (length) {
        pending_.erase(0, *length);
        return {};
      }
      // Asks only for the room that is left, so pending_ does not grow past kProxyHeaderBuffer.
      auto n = conn_.ReadSome(piece, kProxyHeaderBuffer - pending_.size(), wait_);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return {};
      pending_.append(piece, *n);
    }
    return {};
  }

  Connection& conn_;
  bool strip_;
  std::chrono::milliseconds wait_;
  std::string pending_;
};

// Plays the commands in order over one connection. A failed command sets IsTCPError but does not
// end the loop, so the later ones still run; a command with another name is skipped. The wait
// applies to each read and write, not to the whole conversation.
void RunCommands(const HostData& host, Connection& conn, HostHealthReport& report,
                 std::chrono::milliseconds wait) {
  auto log = CheckLog();
  if (host.EnableProxyProtocol) log.Debug("using proxy protocol");
  HostReader reader(conn, host.EnableProxyProtocol, wait);
  for (const auto& command : host.Commands) {
    if (command.Name == "send") {
      log.Debug(fmt::format("{}: sending {}", host.CheckURL, command.Message));
      if (auto sent = conn.WriteAll(command.Message, wait); !sent) {
        log.Error(fmt::format("Failed to send {} :{}", command.Message, sent.error().message));
        report.IsTCPError = true;
      }
    } else if (command.Name == "expect") {
      // One read into a buffer as long as the message: a reply in pieces does not match.
      std::string got(command.Message.size(), '\0');
      auto n = reader.Read(got.data(), got.size());
      if (!n) {
        log.Error(fmt::format("Failed to read {} :{}", command.Message, n.error().message));
        report.IsTCPError = true;
      } else if (got != command.Message) {
        log.Error(fmt::format("Failed expectation  expected {} got {}", command.Message,
                              got.substr(0, *n)));
        report.IsTCPError = true;
      } else {
        log.Debug(fmt::format("{}: received {}", host.CheckURL, command.Message));
      }
    }
  }
}

std::optional<HostHealthReport> CheckConversation(const HostData& host,
                                                  const CheckSettings& settings,
                                                  HostHealthReport report) {
  std::string prefix = host.Protocol + "://";
  std::string url = host.CheckURL.starts_with(prefix) ? host.CheckURL : prefix + host.CheckURL;
  // A view into url, which therefore has to outlive it.
  std::string_view authority = std::string_view(url).substr(prefix.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  auto split = netaddr::SplitHostPort(authority);
  // There is no default port for these protocols, so an address without one cannot be checked.
  if (!split || split->port.empty()) {
    CheckLog().Error("Could not parse host: " +
                     (split ? std::string("missing port in address") : split.error().message));
    return std::nullopt;
  }
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(host.Timeout);
  platform::netconn::DialOptions options;
  options.connect_timeout = timeout;  // 0: no limit of the check's own
  options.keep_alive = std::chrono::seconds(0);
  if (host.Protocol == "tls") {
    auto tls = platform::netconn::MakeTlsClientContext({.ca_file = settings.tls_ca_file});
    if (!tls) {
      // A TLS context that cannot be made, for instance from a bad CA file, is reported like a
      // failed connection.
      CheckLog().Error("Could not connect to host: " + tls.error().message);
      report.IsTCPError = true;
      return report;
    }
    options.tls = *tls;
  }
  auto conn = platform::netconn::Dial(std::string(authority), options);
  if (!conn) {
    CheckLog().Error("Could not connect to host: " + conn.error().message);
    report.IsTCPError = true;
    return report;
  }
  // A time-out of 0 puts no limit on the connect, but here it becomes the 10 second default.
  RunCommands(host, **conn, report, timeout.count() > 0 ? timeout : kDefaultExpectWait);
  // Means only that the connection was made. It is set after failed commands too, so IsTCPError
  // must be read along with it.
  report.ResponseCode = 200;
  (*conn)->Shutdown();
  return report;
}

std::optional<HostHealthReport> CheckHttp(const HostData& host, const CheckSettings& settings,
                                          HostHealthReport report) {
  // Checked up front so that a malformed URL gives no report instead of counting as a transport
  // error.
  if (auto valid = platform::curl::CheckWebUrl(host.CheckURL); !valid) {
    CheckLog().Error("Could not create request: " + valid.error().message);
    return std::nullopt;
  }
  platform::curl::HttpRequest request;
  request.method = host.Method.empty() ? "GET" : host.Method;
  request.url = host.CheckURL;
  request.body = host.Body;
  for (const auto& [name, value] : host.Headers) {
    request.headers.emplace_back(request::CanonicalHeaderKey(name), value);
  }
  request.headers.emplace_back("Connection", "close");
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(host.Timeout);
  // The same limit serves the whole request and its connect phase; 0 becomes 500 ms.
  request.timeout = timeout.count() > 0 ? timeout : kDefaultHttpTimeout;
  request.connect_timeout = request.timeout;
  request.insecure_skip_verify = settings.proxy_ssl_insecure_skip_verify;
  request.no_proxy = true;
  request.max_body = 0;  // the body is not read
  request.over_limit = platform::curl::BodyOverLimit::kCut;
  auto answer = platform::curl::Perform(request);
  if (!answer) {
    // Set only when no HTTP answer came. A status such as 500 is an answer and goes into
    // ResponseCode unchanged.
    report.IsTCPError = true;
  } else {
    report.ResponseCode = static_cast<int>(answer->status);
  }
  return report;
}

}  // namespace

std::optional<HostHealthReport> CheckHost(const HostData& host, const CheckSettings& settings) {
  CheckLog().Debug("[HOST CHECKER] Checking: " + host.CheckURL);
  auto start = Clock::now();
  HostHealthReport report;
  // Copied before any parsing, so the report shows the URL as it was given, without an added
  // scheme.
  report.Host = host;
  auto done = host.Protocol == "tcp" || host.Protocol == "tls"
                  ? CheckConversation(host, settings, std::move(report))
                  : CheckHttp(host, settings, std::move(report));
  if (done) {
    // In milliseconds, and set for failed checks as well. The steady clock keeps it unaffected by
    // changes to the system time.
    done->Latency = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  return done;
}

}  // namespace orv::gatewaylib::uptime
