#pragma once
// The check of a custom portal domain.
#include <string_view>

namespace orv::dashboard::portal::api {

// True for labels each followed by a dot (a label: one letter; two letters; a letter and a
// digit either way; or a letter or digit, 1 to 61 letters, digits, hyphens or underscores, and
// a letter or digit), then 2 to 6 letters or 2 to 30 letters, digits or hyphens with a dot and
// 2 or 3 letters, then optionally a colon and digits. ASCII letters only.
bool validateDomainName(std::string_view domain);

}  // namespace orv::dashboard::portal::api
