#pragma once
// The address check of the portal documents that name an e-mail address (the catalogue's and
// the portal configuration's "email"): empty, or an address the server accepts.
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::portal {

inline constexpr std::string_view kEmailIsInvalid = "Email is invalid";

Status CheckDocumentEmail(std::string_view email);

}  // namespace orv::dashboard::portal
