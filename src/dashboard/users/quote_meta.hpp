#pragma once
// Turns text into a regular expression that matches exactly that text.
#include <string>
#include <string_view>

namespace orv::dashboard::users {

// Every character with a meaning in a regular expression gets a backslash.
std::string QuoteMeta(std::string_view text);

}  // namespace orv::dashboard::users
