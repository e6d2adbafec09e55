#pragma once
// Small stateless helpers that many request handlers share: the client address of a request,
// e-mail normalisation and check, the password-policy check and random letter-and-digit
// texts. Settings are read from the current configuration at each call.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "dashboard/web/api_model.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::dashboard::web {

// The client's address: the first entry of "X-Forwarded-For" when forward proxies are allowed
// (`security.login_disallow_forward_proxy` unset) and that entry is an IP address; otherwise
// the host part of the peer address (empty when it cannot be split).
std::string GetIPFromRequest(const platform::http::Request& request);

// The address lower-cased without blanks when it has an acceptable form, else "" (and an
// info line "Email format is invalid (<address>)").
std::string NormalizeEmail(std::string_view address);

// The address as received, and the error "Email format is invalid (<address>)" when
// NormalizeEmail refuses it.
std::pair<std::string, Status> ValidateEmail(std::string_view address);

// Checks a password against a policy schema file ("./schemas/password.json" for dashboard
// users, "./schemas/developer_password.json" for portal developers): the password is checked
// as a JSON string, so every finding is an error at "(root)". A password longer than its hash
// can hold (users::kMostPasswordBytes) is refused whatever the policy says.
web::ModelCheck ValidatePassword(std::string_view password, std::string_view schema_path);

// `n` characters drawn uniformly from "0"-"9", "A"-"Z", "a"-"z" with the secure random source.
std::string RandString(std::size_t n);

}  // namespace orv::dashboard::web
