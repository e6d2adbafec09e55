/*
 * Finds the client's address in a request, checks emails and new passwords, and makes random text.
 * The functions keep no state and write no answer themselves: bad input comes back as an empty
 * string, a failed status or a list of errors.
 */
#include "dashboard/web/input_helpers.hpp"

#include "config/global.hpp"
#include "dashboard/users/password.hpp"
#include "jsonschema/result.hpp"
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
  // Normalising serves only as the test here; the address is returned as it was given, on success
  // and on failure.
  if (!NormalizeEmail(address).empty()) return {std::string(address), Ok()};
  return {std::string(address), Fail("Email format is invalid (" + std::string(address) + ")")};
}

web::ModelCheck ValidatePassword(std::string_view password, std::string_view schema_path) {
  std::string text;
  // The schema check takes JSON text, so the password is first written as a JSON string, with
  // quotes and backslashes escaped.
  record::AppendJsonString(text, password);
  web::ModelCheck check = web::ApiModel{std::string(schema_path)}.IsJsonValid(text);
  // Whatever the policy allows, no password is kept beyond what its hash can hold.
  if (auto st = users::CheckNewPasswordLength(password); !st) {
    jsonschema::ResultError too_long;
    too_long.SetKind(jsonschema::ErrorKind::StringLengthLTE);
    too_long.SetType("string_lte");
    too_long.SetDescription(st.error().message);
    // The schema may have accepted the password, so the verdict is overturned here and the reason
    // joins any schema errors in the same list.
    check.valid = false;
    check.errors.push_back(std::move(too_long));
  }
  return check;
}

std::string RandString(std::size_t n) { return secure::RandomLettersAndDigits(n); }

}  // namespace orv::dashboard::web
