#pragma once
// Masking of credentials in what the audit log writes. Masking works on structure: JSON members,
// form fields, query parameters and headers whose names denote credentials, the path
// parameters that carry keys, and cookies. Their values become kAuditHidden.
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message/message.hpp"

namespace orv::dashboard::access {

inline constexpr std::string_view kAuditHidden = "<hidden>";

// Whether a member, field, parameter or header name denotes a credential (passwords, secrets,
// keys, tokens, nonces, password history, authorization).
bool IsCredentialName(std::string_view name);

// A JSON text with the value of every credential member (at any depth) replaced. The result is
// compact JSON in the system's form, except that the replacement is written as the plain text
// "<hidden>". A text that is not JSON is hidden as a whole.
std::string MaskJson(std::string_view json);

// A request path with the values of key-carrying path parameters replaced.
std::string MaskPath(std::string_view path, const std::vector<platform::http::PathParam>& params);

// The request in HTTP/1.1 wire form (request line, headers, blank line, body), masked.
std::string MaskedRequestDump(const platform::http::Request& request);

// The status line and headers of an answer in HTTP/1.1 wire form (no body), masked.
std::string MaskedResponseDump(int status, const platform::http::Headers& headers);

}  // namespace orv::dashboard::access
