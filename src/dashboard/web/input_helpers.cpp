#include "dashboard/web/input_helpers.hpp"

#include "config/global.hpp"
#include "lib/emailaddr/normalize.hpp"
#include "lib/log/logger.hpp"
#include "lib/netaddr/host_port.hpp"
#include "lib/netaddr/ip.hpp"
#include "lib/record/json_writer.hpp"
#include "lib/secure/secure.hpp"

namespace orv::dashboard::web {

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

std::string NormalizeEmail(std::string_view address) { return emailaddr::NormalizeEmail(address); }

std::pair<std::string, Status> ValidateEmail(std::string_view address) {
  if (!NormalizeEmail(address).empty()) return {std::string(address), Ok()};
  return {std::string(address), Fail("Email format is invalid (" + std::string(address) + ")")};
}

web::ModelCheck ValidatePassword(std::string_view password, std::string_view schema_path) {
  std::string text;
  record::AppendJsonString(text, password);
  return web::ApiModel{std::string(schema_path)}.IsJsonValid(text);
}

std::string RandString(std::size_t n) { return secure::RandomLettersAndDigits(n); }

}  // namespace orv::dashboard::web
