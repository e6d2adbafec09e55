#pragma once
// Documents from JSON text, members kept in order, with the extended forms of the store's
// types: {"$oid": "<24 hex>"}, {"$date": "<RFC 3339>" | millis}, {"$numberLong": "<n>"},
// {"$regularExpression": {"pattern": "...", "options": "..."}}, {"$binary": {"base64": "...",
// "subType": "00"}}. Whole numbers become int32 when they fit, else int64.
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

Result<Document> DocumentFromJson(std::string_view text);
Result<Value> ValueFromJson(std::string_view text);

}  // namespace orv::platform::docstore
