#pragma once
// Redirect URIs of OAuth clients: a registered list joined by a separator, and whether a
// requested redirect is allowed by it. A redirect is allowed by a registered URI of the same
// scheme (any letter case) and host whose path is the registered path itself or lies below it
// (the registered path followed by "/", after "." and ".." segments are resolved); encoded
// dots and slashes in its path are refused, so that no step up the path hides in an escape.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::oauth {

// The error of a redirect that no registered URI allows (kind kPermissionDenied), told apart
// from malformed input by IsUriValidationError.
bool IsUriValidationError(const Error& error);

// The first URI of the list (the whole list with no separator).
std::string FirstUri(std::string_view list, std::string_view separator);
// "urls cannot be blank.", "url must not include fragment.", a parse error, or the
// validation error "urls don't validate: <base> / <redirect>\n".
Status ValidateUri(std::string_view base, std::string_view redirect);
// Tries each URI of the list in order: the first that allows the redirect ends with success;
// an error other than a validation error ends the scan with it; when none allows it, a
// validation error naming the whole list.
Status ValidateUriList(std::string_view list, std::string_view redirect,
                       std::string_view separator);

}  // namespace orv::gatewaylib::oauth
