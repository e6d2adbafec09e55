#pragma once
// A JSON text written again in the system's compact form without building a document: the
// same text ToJson(ParseJson(text)) gives (members in byte order, the last of equal names
// kept, numbers and strings in the writer's form), with the values of chosen members
// replaced. For callers that only rewrite a text they have in hand, such as the audit log's
// masking of request bodies a handler has already decoded.
#include <functional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::record {

// The compact text of `text`, where every member (at any depth) whose name `replace` accepts
// and whose value is not null holds the string `replacement` instead. Text that ParseJson
// refuses (not JSON, nested deeper than kMaxJsonDepth) is refused the same way.
Result<std::string> ReencodeJson(std::string_view text,
                                 const std::function<bool(std::string_view name)>& replace,
                                 std::string_view replacement);

}  // namespace orv::record
