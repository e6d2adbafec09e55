#include "dashboard/web/input_helpers.hpp"

#include <re2/re2.h>

#include "config/global.hpp"
#include "lib/log/logger.hpp"
#include "lib/netaddr/host_port.hpp"
#include "lib/netaddr/ip.hpp"
#include "lib/record/json_writer.hpp"
#include "lib/secure/secure.hpp"

namespace orv::dashboard::web {
namespace {

const RE2& EmailPattern() {
  static const RE2 rx(R"(\A[^\.]+[a-z0-9\_\-\+.]+@[a-z0-9\-]+(\.[a-z0-9\-]+)*\.[a-z]+\z)");
  return rx;
}

bool IsLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string GetIPFromRequest(const platform::http::Request& request) {
  if (!config::Global()->Security.LoginDisallowForwardProxy) {
    std::string_view forwarded = request.headers.Get("X-Forwarded-For");
    std::string_view first = forwarded.substr(0, forwarded.find(','));
    // A forwarded entry that is no address is the client's word only: use the peer instead.
    if (!first.empty() && netaddr::ParsesAsIP(first)) return std::string(first);
  }
  auto split = netaddr::SplitHostPort(request.remote_addr);
  return split ? split->host : std::string();
}

std::string NormalizeEmail(std::string_view address) {
  std::string normal;
  normal.reserve(address.size());
  for (char c : address) {
    if (c == ' ') continue;
    normal.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (RE2::FullMatch(normal, EmailPattern())) return normal;
  orv::log::Get().Info("Email format is invalid (" + std::string(address) + ")");
  return "";
}

std::pair<std::string, Status> ValidateEmail(std::string_view address) {
  if (!NormalizeEmail(address).empty()) return {std::string(address), Ok()};
  return {std::string(address), Fail("Email format is invalid (" + std::string(address) + ")")};
}

web::ModelCheck ValidatePassword(std::string_view password, std::string_view schema_path) {
  std::string text;
  record::AppendJsonString(text, password);
  return web::ApiModel{std::string(schema_path)}.IsJsonValid(text);
}

std::string RandString(std::size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    std::string batch = secure::RandomBytes(2 * (n - out.size()) + 8);
    for (char byte : batch) {
      // A byte below 130 is a uniform draw from 0..129; keep it when it codes a letter or digit.
      auto draw = static_cast<unsigned char>(byte);
      if (draw >= 130 || !IsLetterOrDigit(draw)) continue;
      out.push_back(static_cast<char>(draw));
      if (out.size() == n) break;
    }
  }
  return out;
}

}  // namespace orv::dashboard::web
