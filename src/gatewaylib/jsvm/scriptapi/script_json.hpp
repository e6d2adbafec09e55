#pragma once
// JSON text of the values handed to scripts, written directly: strings escaped as the JSON
// library's compact dump escapes them (`"`, `\`, control characters; everything else as it
// stands), and a string that is not valid UTF-8 refused, as that dump refuses it.
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::jsvm {

// Appends `text` as a JSON string; false (with part of it appended) when it is not UTF-8.
bool AppendScriptString(std::string& out, std::string_view text);

// A request's headers as scripts see them: an object of header name -> list of values, names
// in the order they first appear. A non-empty `host` is the list of "Host" (in its place
// when a field is named exactly that, else last).
bool AppendHeaderLists(std::string& out, const platform::http::Headers& headers,
                       std::string_view host = {});

// Query or form values: an object of name -> list of values.
bool AppendValueLists(std::string& out, const platform::http::Values& values);

// The request as a middleware script sees it (every field, in order), but for its body: that
// goes in as its bytes, given to the call as the raw member "Body" (here an empty text); none
// when a header, the target or a query value is not UTF-8.
std::optional<std::string> MiniRequestJson(const platform::http::Request& request);

}  // namespace orv::gatewaylib::jsvm
