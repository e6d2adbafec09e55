/*
 * Checks the direct JSON reader against the full decoder, which serves as the reference. Records
 * covering the supported member kinds are filled by both from the same text, then compared by
 * their encoding and by their Json member. The first test runs a table of named texts, each with
 * the expected answer to whether the direct read accepts it; the second derives many texts from
 * one valid object by changing or dropping a byte. A refusal is a correct outcome in the second
 * test, but accepting a text that the full decoder refuses or reads differently is a failure.
 */
#include "lib/record/json_direct.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::record {
namespace {

// DirectAll reaches this record in three ways: as a map's value, inside an optional and as a plain
// member.
struct DirectLimit {
  double Rate = 0;
  std::int64_t Quota = 0;
  NullableList<std::string> Methods;
};
ORV_RECORD(DirectLimit, (Rate, "rate"), (Quota, "quota"), (Methods, "methods"));

// Inlined into DirectAll, so its names stand directly in the outer object and the reader has to
// step into this record to store them.
struct DirectInner {
  std::string Owner;
  std::uint32_t Count = 0;
};
ORV_RECORD(DirectInner, (Owner, "owner"), (Count, "count"));

// One field of every kind the direct reader has a way of its own for, and some it hands to
// their codecs (time, object id).
struct DirectAll {
  bool Active = false;
  int Small = 0;
  std::int64_t Big = 0;
  std::uint64_t Unsigned = 0;
  // Read as a number, not a character: 255 fits and 256 is refused.
  std::uint8_t Byte = 0;
  double Rate = 0;
  // A value such as 0.1 is converted to double first and then narrowed to float.
  float Ratio = 0;
  std::string Name;
  // Takes any JSON value, so it shows whether the tree built by the direct reader matches the full
  // decoder's, down to the kind of each number.
  Json Meta;
  std::vector<std::string> Tags;
  NullableList<int> Levels;
  std::map<std::string, std::int64_t> Counts;
  NullableMap<DirectLimit> Limits;
  std::optional<DirectLimit> Limit;
  DirectLimit Own;
  Time Created;
  ObjectId Id;
  std::string Hidden;
  DirectInner Inner;
};
// Names are matched exactly, so "name" is read while "Name", which only folds to it, is refused.
// The skipped member has no entry in the field table, so "hidden" passes as an unknown name.
ORV_RECORD(DirectAll, (Active, "active"), (Small, "small"), (Big, "big"),
           (Unsigned, "unsigned"), (Byte, "byte"), (Rate, "rate"), (Ratio, "ratio"),
           (Name, "name"), (Meta, "meta"), (Tags, "tags"), (Levels, "levels"), (Counts, "counts"),
           (Limits, "limits"), (Limit, "limit"), (Own, "own"), (Created, "created"),
           (Id, "id", OmitEmpty()), (Hidden, "hidden", JsonSkip()), (Inner, "", Inline()));

// Every text the direct reader reads is read as the full decoder reads it into a value made by
// default: the same record, member for member (compared through its encoding, which writes
// every member, null lists apart from empty ones). Every other text is refused, so that the
// caller falls back; the plain ones are read directly, so that the fallback is not all there is.
TEST(JsonDirect, ReadsOnlyWhatTheFullDecoderReadsTheSame) {
  // `direct` is the result expected of the direct read; false means only that it declines the
  // text, not that the full decoder must refuse it too.
  struct Case {
    const char* name;
    std::string text;
    bool direct;
  };
  // Several values sit on a limit. -9007199254740993 has a magnitude of 2^53 + 1, which a double
  // cannot hold, so a detour through double would change it. 18446744073709551615 is the largest
  // unsigned 64-bit value, and the same number plus one is refused. In the last case the outer
  // object uses one of the 32 levels, which leaves 31 for brackets, and the text has 40.
  const std::vector<Case> cases = {
      {"every kind",
       R"({"active":true,"small":-12,"big":-9007199254740993,"unsigned":18446744073709551615,)"
       R"("byte":255,"rate":2.5e-3,"ratio":0.1,"name":"Ann","meta":{"b":[1,-2,3.5,"x",null,)"
       R"(true,false,{}],"a":{"z":[]}},"tags":["a","b"],"levels":[1,2],"counts":{"x":1,"y":-2},)"
       R"("limits":{"a1":{"rate":1,"quota":-1,"methods":["GET"]},"a2":{}},)"
       R"("limit":{"rate":3},"own":{"methods":[]},"created":"2024-02-03T04:05:06.789Z",)"
       R"("id":"65ca23df0000000000000001","owner":"o1","count":7})",
       true},
      {"no members", "{}", true},
      {"whitespace around every token",
       " {\n\t\"name\" : \"x y\" ,\r\n \"tags\" : [ \"a\" , \"b\" ] , \"meta\" : { } } \n", true},
      {"unicode", "{\"name\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf\","
                  "\"meta\":{\"\xe6\x97\xa5\":\"\xe6\x9c\xac\"}}",
       true},
      {"null members",
       R"({"active":null,"small":null,"name":null,"meta":null,"tags":null,"levels":null,)"
       R"("counts":null,"limits":null,"limit":null,"own":null,"created":null,"id":null,)"
       R"("owner":null})",
       true},
      {"null inside lists and maps", R"({"tags":[null,"a"],"limits":{"a":null},"meta":[null]})",
       true},
      {"empty lists and maps", R"({"tags":[],"levels":[],"counts":{},"limits":{}})", true},
      {"unknown members of every shape",
       R"({"x":1,"y":[1,{"a":[true,null]}],"z":{"q":"w"},"w":-1.5e3,"v":"s","name":"n"})", true},
      {"whole numbers into floats", R"({"rate":3,"ratio":-4,"own":{"rate":18446744073709551615}})",
       true},
      {"number edges", R"({"small":-2147483648,"big":9223372036854775807,"byte":0,"rate":-0.0,)"
                       R"("ratio":1E+2,"meta":[-0,0,1e-2,18446744073709551615,-9223372036854775808]})",
       true},
      {"the same name in a map twice", R"({"counts":{"x":1,"x":2},"meta":{"k":1,"k":[2]}})", true},
      {"the skipped field's name is unknown", R"({"hidden":"h"})", true},
      {"null at the top", "null", true},
      {"escapes",
       R"({"name":"\"\\\/\b\f\n\r\t \u0000 \u00e9\u20AC \ud83d\ude00 \u003cb\u003e",)"
       R"("meta":{"k\u00e9y":["\u0041"]},"tags":["\n"],"x":"\ud800\udc00"})",
       true},
      {"an escaped name", R"({"n\u0061me":"x","\u006fwner":"y"})", true},
      // Refused: left to the full decoder.
      {"a name in another case", R"({"Name":"x"})", false},
      {"an unknown name in another case of a field's", R"({"OWNER":"x"})", false},
      {"the same member twice", R"({"name":"a","name":"b"})", false},
      {"an inline member twice", R"({"owner":"a","owner":"b"})", false},
      {"an unknown escape", R"({"name":"a\x"})", false},
      {"a short escape", R"({"name":"\u12"})", false},
      {"a lone high surrogate", R"({"name":"\ud800x"})", false},
      {"a lone low surrogate", R"({"x":"\udc00"})", false},
      {"a high surrogate and no low one", R"({"name":"\ud800\u0041"})", false},
      {"a control byte", "{\"name\":\"a\tb\"}", false},
      {"invalid UTF-8", "{\"name\":\"\xc3\"}", false},
      {"an overlong form", "{\"name\":\"\xc0\xaf\"}", false},
      {"a surrogate", "{\"name\":\"\xed\xa0\x80\"}", false},
      {"beyond U+10FFFF", "{\"name\":\"\xf4\x90\x80\x80\"}", false},
      {"a string for a number", R"({"small":"1"})", false},
      {"a fraction for an integer", R"({"small":1.0})", false},
      {"too large for the field", R"({"byte":256})", false},
      {"negative for unsigned", R"({"unsigned":-1})", false},
      {"beyond 64 bits", R"({"meta":18446744073709551616})", false},
      {"a number for a string", R"({"name":1})", false},
      {"a string for a bool", R"({"active":"true"})", false},
      {"an object for a list", R"({"tags":{}})", false},
      {"a list for a record", R"({"own":[]})", false},
      {"a wrong type inside a list", R"({"levels":[1,"2"]})", false},
      {"a wrong type inside a map", R"({"counts":{"x":"1"}})", false},
      {"a time that is not one", R"({"created":"yesterday"})", false},
      {"an id that is not one", R"({"id":"xyz"})", false},
      {"a leading zero", R"({"small":01})", false},
      {"a bare fraction", R"({"rate":.5})", false},
      {"a trailing comma", R"({"name":"a",})", false},
      {"text after the object", R"({"name":"a"} x)", false},
      {"no closing brace", R"({"name":"a")", false},
      {"an unterminated list", R"({"tags":["a")", false},
      {"a list at the top", R"(["a"])", false},
      {"empty text", "", false},
      {"a byte-order mark", "\xef\xbb\xbf{}", false},
      {"nested deeper than the direct reader goes",
       R"({"meta":)" + std::string(40, '[') + std::string(40, ']') + "}", false},
  };
  // Each case starts from freshly made records, since the reader may leave members written when it
  // refuses a text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirectAll direct;
    // A mismatch ends the whole test here, so later cases do not run; the trace above names the
    // case.
    ASSERT_EQ(ReadJsonDirect(c.text, direct), c.direct);
    if (!c.direct) continue;
    DirectAll full;
    auto decoded = FromJson(c.text, full);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(ToJson(direct), ToJson(full));
    EXPECT_EQ(direct.Meta, full.Meta);  // number kinds too (-0 an integer, 0 unsigned)
    // Looks at the type of each top-level element, which matters for the number edges: there -0 is
    // an integer, 0 unsigned and 1e-2 a float.
    if (direct.Meta.is_array()) {
      for (std::size_t i = 0; i < direct.Meta.size(); ++i) {
        EXPECT_EQ(direct.Meta[i].type(), full.Meta[i].type()) << i;
      }
    }
    // Asks the members themselves whether they are null, so that this does not rest on the encoder
    // telling null from empty.
    EXPECT_EQ(direct.Levels.IsNull(), full.Levels.IsNull());
    EXPECT_EQ(direct.Limits.IsNull(), full.Limits.IsNull());
  }
}

// Every text one byte away from a plain one (each byte replaced by each of the bytes that
// matter to the grammar, or dropped) is either refused or read as the full decoder reads it.
TEST(JsonDirect, TextsOneByteAwayAreRefusedOrReadAsTheFullDecoderReadsThem) {
  // Holds the same accented letter once as an escape and once as raw UTF-8, so both ways of
  // reading a string get damaged. The raw literal is interrupted for the second, because hex
  // escapes are not interpreted inside it.
  const std::string base =
      R"({"active":true,"small":-12,"big":90,"byte":25,"rate":2.5e-3,"name":"A\u00e9n",)"
      R"("meta":{"b":[1,-2,3.5,"x",null,{}],"a":"caf)" "\xc3\xa9" R"("},"tags":["a"],)"
      R"("levels":[1],"counts":{"x":1},"limits":{"a1":{"rate":1,"methods":["GET"]}},)"
      R"("limit":{"rate":3},"created":"2024-02-03T04:05:06Z","owner":"o1","x":[0]})";
  // Mixes structural bytes, parts of numbers, letters of literals and escapes, and bytes of
  // multi-byte UTF-8 that are invalid when they stand alone.
  const std::string bytes = "\"\\{}[],:0-+.eEnultr /u\x80\xc3\xa9";
  std::size_t read = 0;
  // An ASSERT that fails in here returns only from the lambda, so the loops go on to the remaining
  // texts.
  auto check = [&](const std::string& text) {
    DirectAll direct;
    if (!ReadJsonDirect(text, direct)) return;
    ++read;
    DirectAll full;
    auto decoded = FromJson(text, full);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().message;
    ASSERT_EQ(ToJson(direct), ToJson(full)) << text;
    ASSERT_EQ(direct.Meta, full.Meta) << text;
  };
  for (std::size_t at = 0; at < base.size(); ++at) {
    for (char b : bytes) {
      std::string text = base;
      // Where the new byte equals the old one, the text is the base itself and is read again.
      text[at] = b;
      check(text);
    }
    // At the last index the second part is empty, which substr allows when the position equals the
    // size.
    check(base.substr(0, at) + base.substr(at + 1));
  }
  // Without this bound the test would also pass if the direct reader refused every text, since a
  // refusal returns before any comparison.
  EXPECT_GT(read, base.size());  // many of them are plain texts still
}

}  // namespace
}  // namespace orv::record
