#pragma once
// The template directives of the GraphQL fields' calls, in the order the engine is given them:
//
//   escape      a text written as a URL path ("a b?" -> "a%20b%3F")
//   flattenIDs  a JSON list of strings joined with "," (an empty list or null fails)
//   keysQuery   {"key", "hashed", "is_username", "auto_guess", "suppress_reset"} written as
//               the key, "/?" and the form-encoded flags in name order
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/graphql/field_template.hpp"

namespace orv::dashboard::graphql {

// Letters, digits and "-", "_", ".", "~", "$", "&", "+", ",", "/", ":", ";", "=", "@" stay;
// every other byte becomes "%XX". "*" alone stays; a ":" before the first "/" gets "./" in
// front, so that it cannot read as a scheme.
std::string Escape(std::string_view text);

// Fails with "YOU SHALL NOT PASS" on null and on an empty list, and with a decoding error on
// anything but a list of strings.
Result<std::string> FlattenIDs(std::string_view json);

// The key is written as a path segment ("/", "?", "#" and "%" percent-encoded), so that it
// stays one segment of the key routes. Fails with a decoding error on anything but such an
// object.
Result<std::string> KeysQuery(std::string_view json);

platform::graphql::TemplateDirectives GraphQLDirectives();

}  // namespace orv::dashboard::graphql
