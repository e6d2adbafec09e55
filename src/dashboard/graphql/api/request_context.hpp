#pragma once
// What the fields' templates read under ".request": the HTTP request that carried the
// GraphQL operation, as {"uri", "method", "host", "headers": {canonical name: first value},
// "cookies": {name: first value}}.
#include "platform/graphql/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::dashboard::graphql::api {

platform::graphql::Json RequestContext(const platform::http::Request& request);

// "x-csrf-token" -> "X-Csrf-Token": each word's first letter upper case, the rest lower case.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace orv::dashboard::graphql::api
