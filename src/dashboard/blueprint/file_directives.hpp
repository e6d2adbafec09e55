#pragma once
// Directives of a Blueprint document that make the renderer read another file in their place
// ("<!-- include(name) -->"). An uploaded document is outside input: such a directive could
// publish any file the server can read, so documents holding one are refused before rendering.
#include <optional>
#include <string_view>

namespace orv::dashboard::blueprint {

// The first file-reading directive of `blueprint` (from its "<!--" to its closing "-->" or the
// end of the line), none when it holds none. Matched loosely: any letter case, any blanks
// between the comment's opening, the word and its parenthesis.
std::optional<std::string_view> FindFileDirective(std::string_view blueprint);

}  // namespace orv::dashboard::blueprint
