/*
 * Round-trips JSON through a record with nullable containers, a duration, an unsigned number and
 * raw JSON, and compares the text that comes out. The codecs must keep a container that is null or
 * absent apart from one that is set but empty. RawJson is also encoded on its own, once for each
 * of its two forms.
 */
#include "lib/record/nullable.hpp"

#include <gtest/gtest.h>

#include "lib/record/duration.hpp"
#include "lib/record/raw_json.hpp"

namespace orv::record::test {

struct Holder {
  NullableList<int> List;
  NullableMap<std::string> Map;
  NullableList<std::string> Omitted;
  std::chrono::nanoseconds Wait{0};
  std::uint64_t Big = 0;
  RawJson Raw;
};
// Only Omitted carries OmitEmpty, so [] given to it vanishes from the output while the same []
// given to List is written back.
ORV_RECORD(Holder, (List, "list"), (Map, "map"), (Omitted, "omitted", OmitEmpty()), (Wait, "wait"),
           (Big, "big"), (Raw, "raw"));

TEST(NullableJson, NullEmptyAndMissingStayApart) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Keys b, a come back as a, b because the container is a std::map. The largest Big is 2^64 - 1,
  // which a signed 64-bit integer can't hold.
  const Case cases[] = {
      {"{}", R"({"list":null,"map":null,"wait":0,"big":0,"raw":null})"},
      {R"({"list":null,"map":null,"omitted":null})",
       R"({"list":null,"map":null,"wait":0,"big":0,"raw":null})"},
      {R"({"list":[],"map":{},"omitted":[]})",
       R"({"list":[],"map":{},"wait":0,"big":0,"raw":null})"},
      {R"({"list":[1,2],"map":{"b":"2","a":"1"},"omitted":["x"]})",
       R"({"list":[1,2],"map":{"a":"1","b":"2"},"omitted":["x"],"wait":0,"big":0,"raw":null})"},
      {R"({"wait":1500000000,"big":18446744073709551615})",
       R"({"list":null,"map":null,"wait":1500000000,"big":18446744073709551615,"raw":null})"},
  };
  for (const auto& c : cases) {
    auto h = DecodeJson<Holder>(c.in);
    ASSERT_TRUE(h.has_value()) << c.in << ": " << h.error().message;
    EXPECT_EQ(ToJson(*h), c.out) << c.in;
  }
}

TEST(NullableJson, SettingAndClearing) {
  NullableList<int> l;
  EXPECT_TRUE(l.IsNull());
  l.MarkSet();
  EXPECT_EQ(ToJson(l), "[]");
  l.push_back(1);
  // Drops the members and the flag together; clear() alone would leave a set list, written [].
  l.SetNull();
  EXPECT_EQ(ToJson(l), "null");
  l.push_back(2);  // a list with members is never null
  EXPECT_EQ(ToJson(l), "[2]");
  EXPECT_EQ(ToJson(NullableMap<int>::Empty()), "{}");
  // The flag must travel with copy and assignment: nothing else tells an empty map from null.
  NullableMap<int> copy = NullableMap<int>::Empty();
  NullableMap<int> assigned;
  assigned = copy;
  EXPECT_EQ(ToJson(assigned), "{}");
}

TEST(RawJsonMember, IsWrittenInlineCompactAndEscaped) {
  struct Case {
    const char* text;
    const char* out;
  };
  // In the fourth text the second backslash is itself escaped, so the quote after it closes the
  // string.
  const Case cases[] = {
      {R"({ "b": [1, 2],
            "a": "x <y> & \"z\"" })",
       R"({"b":[1,2],"a":"x \u003cy\u003e \u0026 \"z\""})"},  // members keep their order
      {"", "null"},
      {"not json", "null"},  // a broken stored text never breaks the answer
      {"\"\\\\\"", R"("\\")"},
      {"\"\xE2\x80\xA8\"", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToJson(RawJson{c.text}), c.out) << c.text;

  auto h = DecodeJson<Holder>(R"({"raw": {"k": [true, null]}})");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Raw.text, R"({"k":[true,null]})");
  EXPECT_TRUE(DecodeJson<Holder>(R"({"raw": null})")->Raw.empty());
}

// This form skips the parse, so even text that is not JSON returns true, and U+2028 keeps its
// three bytes.
TEST(RawJsonMember, AsGivenKeepsTheTextButForMarkup) {
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {R"({ "a": "<b> & c" })", R"({ "a": "\u003cb\u003e \u0026 c" })"},
      {"\"\xE2\x80\xA8\"", "\"\xE2\x80\xA8\""},
      {"not json <", "not json \\u003c"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    EXPECT_TRUE(AppendRawJson(out, c.text, RawJsonForm::kAsGiven)) << c.text;
    EXPECT_EQ(out, std::string("x") + c.out) << c.text;
  }
}

// A quoted duration, a fraction and a negative value for an unsigned member fail the whole decode.
TEST(DurationMember, RefusesWhatIsNotAWholeNumber) {
  for (const char* in : {R"({"wait":"1s"})", R"({"wait":1.5})", R"({"big":-1})"}) {
    EXPECT_FALSE(DecodeJson<Holder>(in).has_value()) << in;
  }
}

}  // namespace orv::record::test
