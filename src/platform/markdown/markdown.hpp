#pragma once
// Markdown to HTML: CommonMark with the common extensions (tables, strikethrough, task
// lists, links recognised without angle brackets).
//
//   std::string html = orv::platform::markdown::ToHtml("# Title\n\n*hi*");
//   // "<h1>Title</h1>\n<p><em>hi</em></p>\n"
#include <string>
#include <string_view>

namespace orv::platform::markdown {

std::string ToHtml(std::string_view text);

}  // namespace orv::platform::markdown
