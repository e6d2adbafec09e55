#pragma once
// Text search of the embedded engine: what a text index stores of a document, and the FTS5
// query a $search string becomes (terms: any of them; "quoted phrases": all of them;
// -negated terms: none of them).
#include <optional>
#include <string>
#include <string_view>

#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

// The indexed text: every string the text index's paths reach ("$**": every string).
std::string TextContent(const Document& doc, const Document& text_keys);

// The FTS5 MATCH expression; nullopt when the search can match nothing (no terms).
std::optional<std::string> FtsQuery(std::string_view search);

}  // namespace orv::platform::docstore
