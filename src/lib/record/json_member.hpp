#pragma once
// One string member of a JSON object, read straight from the text: no document is built and
// nothing is allocated beyond the value handed back. For hot paths that need a single member
// of a small object (a key token's algorithm name, say).
#include <optional>
#include <string>
#include <string_view>

namespace orv::record {

// Reads the member `name` (ASCII) of the JSON object `text`. Names match as the record
// decoder matches them: an exact match wins over one that differs only in ASCII letter case,
// and among matches of the same kind the last one counts. True, with the decoded text in
// `value`, when the text is one valid JSON object and that member holds a string; false when
// the text is not a valid object, the member is missing, or it holds anything else.
bool ReadStringMember(std::string_view text, std::string_view name, std::string& value);

// The raw text of the top-level member `name` of the object `text`: the last member whose
// name, decoded, equals it exactly, as the record decoder applies the last of equal names. An
// object or array with its brackets (its inside is not checked beyond bracket balance), a
// string's content without its quotes (escapes left as written), a number or literal as
// written. Where the text stops reading as an object, the last match before that point counts;
// nothing when there is none.
std::optional<std::string_view> RawMemberText(std::string_view text, std::string_view name);

}  // namespace orv::record
