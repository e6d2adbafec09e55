/*
 * Runs a table of texts through AppendEscaped and compares the exact output, with rows for all
 * three styles.
 */
#include "platform/xml/escape.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orv::platform::xml {
namespace {

TEST(XmlEscape, EachStyleWritesQuotesAndWhiteSpaceItsWay) {
  struct Case {
    std::string_view text;
    EscapeStyle style;
    std::string_view want;
  };
  // The kNumericQuotes row mixes quotes with a tab and a line feed, because that style changes the
  // first and leaves the others alone.
  const Case cases[] = {
      {"a & <b> \"c\" 'd'", EscapeStyle::kNamed, "a &amp; &lt;b&gt; &quot;c&quot; &apos;d&apos;"},
      {"a & <b> \"c\" 'd'", EscapeStyle::kNumeric, "a &amp; &lt;b&gt; &#34;c&#34; &#39;d&#39;"},
      {"x\ty\nz\r", EscapeStyle::kNamed, "x\ty\nz\r"},
      {"x\ty\nz\r", EscapeStyle::kNumeric, "x&#x9;y&#xA;z&#xD;"},
      {"a & <b> \"c\" 'd'\t\n", EscapeStyle::kNumericQuotes,
       "a &amp; &lt;b&gt; &#34;c&#34; &#39;d&#39;\t\n"},
      {"", EscapeStyle::kNumeric, ""},
      {"\xC3\xA9", EscapeStyle::kNamed, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // This "<" must come back unescaped, which shows that the function appends and leaves earlier
    // content as it was.
    std::string out = "<";
    AppendEscaped(out, c.text, c.style);
    EXPECT_EQ(out, fmt::format("<{}", c.want)) << c.text;
  }
}

}  // namespace
}  // namespace orv::platform::xml
