#pragma once
// Small helpers the providers share: credentials from a Basic header, random user names and
// user names made safe as ids.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::identitybroker::providers {

// The user name and password of the request's first "Authorization" value ("<scheme>
// <base64 of user:password>"); both empty unless it splits at single spaces into exactly two
// parts, the second decodes as standard base64 and the decoded text holds exactly one ":".
std::pair<std::string, std::string> ExtractBAUsernameAndPasswordFromRequest(
    const platform::http::Request& r);

// `n` ASCII letters drawn from the process-wide (statistical, not cryptographic) generator.
std::string RandStringRunes(std::size_t n);

// The text in lower case with accents dropped and every run of other characters turned into
// one "-" between letters and digits ("Crème Brûlée" -> "creme-brulee").
std::string Slug(std::string_view s);

// The value at a path of object keys joined by "." ("user.name"); null when any step is
// missing or not an object.
const record::Json* JsonAtPath(const record::Json& document, std::string_view path);

}  // namespace orv::identitybroker::providers
