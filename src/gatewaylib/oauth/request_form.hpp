#pragma once
// An OAuth request read from what the endpoints receive: the query, and a body that is a form
// ("application/x-www-form-urlencoded") or, for the token endpoint, a JSON object of texts
// ("application/json", its members replacing form values of the same names).
#include <string_view>

#include "gatewaylib/oauth/engine.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::oauth {

// Query values first, then the form body's, in order. A pair that does not decode makes the
// form malformed (form_error); a body of another content type is not read.
OAuthRequest ReadOAuthRequest(std::string_view method, std::string_view authorization,
                              std::string_view raw_query, std::string_view content_type,
                              std::string_view body);

// With the content type exactly "application/json": the body's members (texts only) set as
// form values, each replacing any value of its name; a body that is not such an object is an
// error and changes nothing. Other content types are left alone.
Status JsonToFormValues(std::string_view content_type, std::string_view body,
                        platform::http::Values& form);

}  // namespace orv::gatewaylib::oauth
