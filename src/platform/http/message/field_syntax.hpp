#pragma once
// Internal to platform/http: the checks of HTTP's field grammar that reading requests and
// writing upstream requests share.
#include <string_view>

namespace orv::platform::http::detail {

// A token (method, field name): one or more of the bytes tokens are made of.
bool IsHttpToken(std::string_view text);
// A field value: no control byte but the tab.
bool IsHttpFieldValue(std::string_view text);
// A field: IsHttpToken of its name and IsHttpFieldValue of its value, for the answers the
// server writes (one call per field).
bool IsHttpField(std::string_view name, std::string_view value);
// A request target or a host: no blank and no control byte, at least one byte.
bool IsHttpVisible(std::string_view text);

}  // namespace orv::platform::http::detail
