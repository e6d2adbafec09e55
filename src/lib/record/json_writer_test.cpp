#include "lib/record/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::record::test {
namespace {

struct StringCase {
  std::string text;
  std::string json;
};

// Escapes at the start, inside and at the end of the 8-byte blocks the writer checks at once,
// and texts shorter than one block.
TEST(JsonWriter, StringsAreEscapedByteForByte) {
  const StringCase cases[] = {
      {"", R"("")"},
      {"a", R"("a")"},
      {"abcdefgh", R"("abcdefgh")"},
      {"abcdefghijklmnopq", R"("abcdefghijklmnopq")"},
      {"<abcdefg", R"("\u003cabcdefg")"},
      {"abcdefg>", R"("abcdefg\u003e")"},
      {"abcdefgh&", R"("abcdefgh\u0026")"},
      {"abcdefghijklmno\"", R"("abcdefghijklmno\"")"},
      {"abcdefghijklmnop\\", R"("abcdefghijklmnop\\")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"caf\xc3\xa9 ok", "\"caf\xc3\xa9 ok\""},
      {"long text then caf\xc3\xa9", "\"long text then caf\xc3\xa9\""},
      {"sep \xe2\x80\xa8 para \xe2\x80\xa9", R"("sep \u2028 para \u2029")"},
      {"bad \xff byte and \xc3", R"("bad \ufffd byte and \ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.json) << "text: " << c.text;
  }
}

// Appending keeps what stands before, also when the string has to grow for it.
TEST(JsonWriter, AppendsAfterWhatIsThereWhenGrowing) {
  for (const std::string text : {"plain text", "plain text longer than a block", "esc<aped"}) {
    std::string out = "prefix:";
    out.shrink_to_fit();
    const std::string before = out;
    AppendJsonString(out, text);
    std::string alone;
    AppendJsonString(alone, text);
    EXPECT_EQ(out, before + alone);
    EXPECT_EQ(out.size(), out.length());
    EXPECT_EQ(out.c_str()[out.size()], '\0');
  }
}

}  // namespace
}  // namespace orv::record::test
