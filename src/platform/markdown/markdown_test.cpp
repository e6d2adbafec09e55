/*
 * Renders small Markdown texts and compares the whole HTML output, one test per table entry.
 */
#include "platform/markdown/markdown.hpp"

#include <gtest/gtest.h>

namespace orv::platform::markdown {
namespace {

// `name` becomes the last part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Case {
  std::string name;
  std::string text;
  std::string html;
};

class MarkdownTest : public testing::TestWithParam<Case> {};

TEST_P(MarkdownTest, RendersHtml) { EXPECT_EQ(ToHtml(GetParam().text), GetParam().html); }

// The expected strings include md4c's line breaks, so a change in its whitespace fails here too.
// "text_is_escaped" and "fenced_code" pin that "<" and "&" in text come out as entities, inside
// code blocks as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownTest,
    testing::Values(
        Case{"empty", "", ""},
        Case{"heading_and_emphasis", "# Title\n\nsome *soft* and **strong** text",
             "<h1>Title</h1>\n<p>some <em>soft</em> and <strong>strong</strong> text</p>\n"},
        Case{"text_is_escaped", "a < b & c", "<p>a &lt; b &amp; c</p>\n"},
        Case{"strikethrough", "~~gone~~", "<p><del>gone</del></p>\n"},
        Case{"bare_link", "see https://example.com/x",
             "<p>see <a href=\"https://example.com/x\">https://example.com/x</a></p>\n"},
        Case{"table", "| a | b |\n|---|---|\n| 1 | 2 |\n",
             "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
             "<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n</table>\n"},
        Case{"fenced_code", "```\nx <y>\n```\n", "<pre><code>x &lt;y&gt;\n</code></pre>\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orv::platform::markdown
