#include "platform/errorreport/dsn.hpp"

#include <algorithm>
#include <cctype>

namespace orv::platform::errorreport {
namespace {

bool IsDigits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "host", "host:port" or "[v6]:port" with a plausible port.
bool IsHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.find_first_of(" \t\r\n/\\?#@") != std::string_view::npos) return false;
  std::string_view port;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const auto rest = host.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
  } else {
    const auto colon = host.find(':');
    if (colon == 0) return false;
    if (colon == std::string_view::npos) return true;
    port = host.substr(colon + 1);
  }
  return IsDigits(port) && port.size() <= 5 && std::stoi(std::string(port)) <= 65535;
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view text) {
  auto bad = [](std::string_view why) {
    return Fail("invalid error-reporting DSN: " + std::string(why));
  };
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return bad("no scheme");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "http" && dsn.scheme != "https") return bad("scheme is not http or https");
  std::string_view rest = text.substr(scheme_end + 3);
  // Options after "?" or "#" are not ours to read.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) return bad("no project id");
  const std::string_view authority = rest.substr(0, path_start);
  const std::string_view path = rest.substr(path_start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return bad("no public key");
  const std::string_view user = authority.substr(0, at);
  const auto colon = user.find(':');
  dsn.public_key = std::string(user.substr(0, colon));
  if (colon != std::string_view::npos) dsn.secret_key = std::string(user.substr(colon + 1));
  if (dsn.public_key.empty()) return bad("no public key");
  dsn.host = std::string(authority.substr(at + 1));
  if (!IsHost(dsn.host)) return bad("no valid host");
  const auto last_slash = path.rfind('/');
  dsn.project_id = std::string(path.substr(last_slash + 1));
  dsn.path = std::string(path.substr(0, last_slash));
  if (dsn.project_id.empty()) return bad("no project id");
  return dsn;
}

std::string Dsn::StoreUrl() const {
  return scheme + "://" + host + path + "/api/" + project_id + "/store/";
}

std::string Dsn::AuthHeader(std::string_view client) const {
  std::string header = "Sentry sentry_version=7, sentry_client=" + std::string(client) +
                       ", sentry_key=" + public_key;
  if (!secret_key.empty()) header += ", sentry_secret=" + secret_key;
  return header;
}

}  // namespace orv::platform::errorreport
