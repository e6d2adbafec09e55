/*
 * Gathers an OAuth request's parameters into one form that can hold several values per name. Query
 * pairs go in first, then those of a URL-encoded body, and a bad escape in either is noted in
 * form_error while the request is still returned. A JSON body is merged by a separate call, which
 * replaces values of the same name.
 */
#include "gatewaylib/oauth/request_form.hpp"

#include "lib/record/json.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// Adds the pairs of a query or form text; false when one does not decode (a text decodes
// whole exactly when each of its pairs does: "&" and "=" need no decoding).
bool AddPairs(std::string_view text, platform::http::Values& form) {
  platform::http::ForEachQueryPair(text, [&](std::string_view key, std::string_view value) {
    form[std::string(key)].emplace_back(value);
  });
  return platform::http::PercentDecode(text, true).has_value();
}

}  // namespace

OAuthRequest ReadOAuthRequest(std::string_view method, std::string_view authorization,
                              std::string_view raw_query, std::string_view content_type,
                              std::string_view body) {
  OAuthRequest request;
  request.method = std::string(method);
  request.authorization = std::string(authorization);
  bool whole = AddPairs(raw_query, request.form);
  if (content_type.substr(0, content_type.find(';')) == "application/x-www-form-urlencoded") {
    // AddPairs stands on the left so that it runs even after a bad query; the other way round, &&
    // would skip the body's pairs.
    whole = AddPairs(body, request.form) && whole;
  }
  if (!whole) request.form_error = "invalid URL escape in the form";
  return request;
}

Status JsonToFormValues(std::string_view content_type, std::string_view body,
                        platform::http::Values& form) {
  if (content_type != "application/json") return Ok();
  auto parsed = record::Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Fail("the body is not a JSON object", ErrorKind::kInvalidArgument);
  }
  // Checks every value before the form is touched, so a body such as {"a":"x","b":1} fails without
  // leaving "a" behind.
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string()) {
      return Fail("json: cannot unmarshal " + std::string(value.type_name()) +
                      " into a text value of \"" + name + "\"",
                  ErrorKind::kInvalidArgument);
    }
  }
  for (const auto& [name, value] : parsed.items()) form[name] = {value.get<std::string>()};
  return Ok();
}

}  // namespace orv::gatewaylib::oauth
