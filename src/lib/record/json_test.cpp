/*
 * Pins down how records become JSON text and how that text is read back, including what is
 * refused. The small record types at the top feed ToJson and FromJson, and the tests compare exact
 * text or single members, so field order, escaping and number form are all fixed here. Later tests
 * cover Time and ObjectId by themselves, then the limits on nesting depth and on the number of
 * values. The tests share types and the Nested helper but no values, so they can run in any order.
 */
#include "lib/record/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orv::record::test {

struct Inner {
  std::string Host;
  int Port = 0;
};
ORV_RECORD(Inner, (Host, "host"), (Port, "port"));

struct Base {
  std::string Kind;
};
ORV_RECORD(Base, (Kind, "kind"));

struct Sample {
  Base Embedded;
  ObjectId Id;
  std::string Name;
  bool Active = false;
  std::int16_t Small = 0;
  std::uint16_t Unsigned = 0;
  double Ratio = 0;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  Inner Target;
  std::optional<int> Maybe;
  Time Created;
  std::string Note;
  Json Extra;
};
// The order listed here is the order of the encoded members. Inline with an empty name puts Base's
// member straight into the outer object, so Kind appears as a top-level "kind". The Bson name
// "_id" plays no part in JSON, which uses "id".
ORV_RECORD(Sample, (Embedded, "", Inline()), (Id, "id", Bson("_id")), (Name, "name"),
           (Active, "active"), (Small, "small"), (Unsigned, "unsigned"), (Ratio, "ratio"),
           (Tags, "tags", NullWhenEmpty()), (Labels, "labels"), (Target, "target"),
           (Maybe, "maybe"), (Created, "created"), (Note, "note", OmitEmpty()), (Extra, "extra"));

TEST(RecordJson, EncodesInFieldOrderWithEscapesAndSortedMaps) {
  Sample s;
  s.Embedded.Kind = "k";
  s.Name = "<a&b>";
  // Map keys come out in byte order, not insertion order: "B" (0x42), then "a" (0x61), then "z"
  // (0x7A).
  s.Labels = {{"z", "1"}, {"B", "2"}, {"a", "3"}};
  s.Target = {"h", 6379};
  s.Extra = record::ParseJsonOrThrow(R"({"y":1,"x":[true,null]})");
  // Empty members differ by their options: Note (OmitEmpty) is missing, Tags (NullWhenEmpty) is
  // null, and Maybe is null because it holds no value.
  EXPECT_EQ(ToJson(s),
            R"({"kind":"k","id":"","name":"\u003ca\u0026b\u003e","active":false,"small":0,)"
            R"("unsigned":0,"ratio":0,"tags":null,"labels":{"B":"2","a":"3","z":"1"},)"
            R"("target":{"host":"h","port":6379},"maybe":null,"created":"0001-01-01T00:00:00Z",)"
            R"("extra":{"x":[true,null],"y":1}})");
}

TEST(RecordJson, DecodesCaseInsensitivelyAndIgnoresUnknown) {
  Sample s;
  auto st = FromJson(R"({"NAME":"n","Target":{"HOST":"r","Port":1},"unknown":5,"KIND":"x",)"
                     R"("id":"5f0c1a2b3c4d5e6f7a8b9c0d","maybe":3,)"
                     R"("created":"2020-01-02T03:04:05.5+01:00"})",
                     s);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(s.Name, "n");
  EXPECT_EQ(s.Target.Host, "r");
  EXPECT_EQ(s.Target.Port, 1);
  EXPECT_EQ(s.Embedded.Kind, "x");
  EXPECT_EQ(s.Id.Hex(), "5f0c1a2b3c4d5e6f7a8b9c0d");
  EXPECT_EQ(s.Maybe, 3);
  // The +01:00 offset is folded into UTC, so 03:04 becomes 02:04, and the half second is kept.
  EXPECT_EQ(s.Created.Rfc3339Nano(), "2020-01-02T02:04:05.5Z");
}

TEST(RecordJson, ExactNameWinsOverFoldedName) {
  Inner i;
  ASSERT_TRUE(FromJson(R"({"HOST":"folded","host":"exact"})", i));
  EXPECT_EQ(i.Host, "exact");
}

// A refused member makes the whole call fail, yet members before and after it are still stored, so
// a caller that ignores the status sees a partly filled record. 40000 is refused because a 16-bit
// signed integer ends at 32767; in the last case Small becomes -3 before "active" is refused.
TEST(RecordJson, WrongTypeIsRefusedButOtherMembersApply) {
  struct Case {
    const char* text;
    const char* name;
    int small;
  };
  for (const Case& c :
       {Case{R"({"name":"a","small":"7"})", "a", 0}, Case{R"({"small":40000,"name":"b"})", "b", 0},
        Case{R"({"small":1.5,"name":"c"})", "c", 0},
        Case{R"({"small":-3,"name":"d","active":"yes"})", "d", -3}}) {
    Sample s;
    auto st = FromJson(c.text, s);
    EXPECT_FALSE(st) << c.text;
    EXPECT_EQ(s.Name, c.name) << c.text;
    EXPECT_EQ(s.Small, c.small) << c.text;
  }
  Sample s;
  EXPECT_FALSE(FromJson(R"({"unsigned":-1})", s));
}

// Unlike a member of the wrong type, text that does not parse must leave the record exactly as it
// was.
TEST(RecordJson, NotJsonChangesNothing) {
  Sample s;
  s.Name = "kept";
  auto st = FromJson("{not json", s);
  ASSERT_FALSE(st);
  EXPECT_EQ(s.Name, "kept");
}

// Null means "leave alone" for a string but "empty" for a list, so the two members react
// differently to the same input.
TEST(RecordJson, NullLeavesScalarsAndEmptiesLists) {
  Sample s;
  s.Name = "kept";
  s.Tags = {"a"};
  ASSERT_TRUE(FromJson(R"({"name":null,"tags":null})", s));
  EXPECT_EQ(s.Name, "kept");
  EXPECT_TRUE(s.Tags.empty());
}

TEST(RecordJson, RoundTrips) {
  Sample s;
  s.Id = ObjectId::New();
  // The name holds an e-acute, which stays as raw UTF-8, and U+2028, which must be written as an
  // escape.
  s.Name = "caf\xc3\xa9 \xe2\x80\xa8";
  s.Tags = {"x", "y"};
  s.Created = Time::FromUnix(1600000000, 123000000);
  s.Ratio = 0.25;
  s.Note = "n";
  auto text = ToJson(s);
  auto back = DecodeJson<Sample>(text);
  ASSERT_TRUE(back) << back.error().message;
  // Comparing the two encoded texts covers every encoded member at once.
  EXPECT_EQ(ToJson(*back), text);
  EXPECT_NE(text.find("\\u2028"), std::string::npos);
  EXPECT_NE(text.find("2020-09-13T12:26:40.123Z"), std::string::npos);
}

TEST(RecordJson, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(ToJson(std::string("a\xff"
                               "b")),
            R"("a\ufffdb")");
}

TEST(RecordJson, IndentsLikeTheConfigurationWriter) {
  Inner i{"h", 1};
  EXPECT_EQ(ToIndentedJson(i), "{\n    \"host\": \"h\",\n    \"port\": 1\n}");
  // Empty containers stay closed on one line, and the comma and brace inside the string must not
  // cause a line break.
  EXPECT_EQ(IndentJson(R"({"a":[],"b":{},"c":"x,{"})", "  "),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \"x,{\"\n}");
}

TEST(RecordJson, OrderedValuesKeepTheirMemberOrder) {
  auto ordered = record::ParseJsonOrThrow<record::OrderedJson>(
      R"({"z":"<a&b>","a":[1.5,-2,true,null],"m":{}})");
  EXPECT_EQ(ToJson(ordered), R"({"z":"\u003ca\u0026b\u003e","a":[1.5,-2,true,null],"m":{}})");
  // Converting to Json gives up the member order: its objects sort their keys, so "z" moves from
  // first to last.
  EXPECT_EQ(ToJson(Json(ordered)), R"({"a":[1.5,-2,true,null],"m":{},"z":"\u003ca\u0026b\u003e"})");
}

TEST(RecordJson, NumbersLikeTheSystemWritesThem) {
  std::string out;
  for (double d : {1.0, 0.1, 1e21, 1e-7, 123456789.0}) {
    out.clear();
    AppendJsonDouble(out, d);
    // 1.0 is written as "1" and so parses as an integer; get<double> converts it back before the
    // comparison.
    EXPECT_EQ(record::ParseJsonOrThrow(out).get<double>(), d) << out;
  }
  out.clear();
  AppendJsonDouble(out, 1e-7);
  EXPECT_EQ(out, "1e-07");
  out.clear();
  AppendJsonDouble(out, 3.0);
  EXPECT_EQ(out, "3");
}

TEST(RecordTime, ParsesAndRejects) {
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time().Rfc3339Nano(), "0001-01-01T00:00:00Z");
  auto z = Time::Parse("0001-01-01T00:00:00Z");
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->IsZero());
  // In turn: empty text, month 13, a space instead of "T", no zone, and a point with no digits
  // after it.
  for (const char* bad : {"", "2020-13-01T00:00:00Z", "2020-01-01 00:00:00Z", "2020-01-01T00:00:00",
                          "2020-01-01T00:00:00.Z"}) {
    EXPECT_FALSE(Time::Parse(bad)) << bad;
  }
}

// 1583020800 is midnight on 2020-03-01; adding 13 h, 5 min and 9 s gives 13:05:09, and 120000000
// ns prints as ".12" with trailing zeros dropped. The last rows leave the four-digit years: 10000
// gets a fifth digit, and the day before year 0 is written as -001.
TEST(RecordTime, Rfc3339TextsAcrossTheRange) {
  struct Case {
    std::int64_t seconds;
    std::int32_t nanos;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {1583020800 + 13 * 3600 + 5 * 60 + 9, 120000000, "2020-03-01T13:05:09.12Z"},
      {1583020800, 1, "2020-03-01T00:00:00.000000001Z"},
      {1583020800, 999999999, "2020-03-01T00:00:00.999999999Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
      {253402300800, 0, "10000-01-01T00:00:00Z"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {-62167219200 - 86400, 0, "-001-12-31T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Time::FromUnix(c.seconds, c.nanos).Rfc3339Nano(), c.text) << c.seconds;
  }
}

TEST(RecordTime, MillisecondCountsRoundTripToTheEndsOfTheirRange) {
  // Stored dates are millisecond counts; at the ends of their range the conversion to seconds
  // and back used to pass the range of its integers (seen by the undefined-behaviour sanitizer).
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The minimum floors to -9223372036854776 s plus 192 ms. Multiplying those seconds by 1000 lands
  // 192 below the 64-bit minimum, so a plain multiply and add would overflow on the way back.
  for (std::int64_t millis : {kMin, kMin + 1, kMin + 999, std::int64_t{-1001}, std::int64_t{-1},
                              std::int64_t{0}, std::int64_t{999}, kMax - 1, kMax}) {
    const Time t = Time::FromUnixMillis(millis);
    EXPECT_GE(t.Nanos(), 0) << millis;
    EXPECT_LT(t.Nanos(), 1000000000) << millis;
    EXPECT_EQ(t.UnixMillis(), millis);
  }
  // Seconds round down so that the nanoseconds stay non-negative: -1001 ms is -2 s plus 999 ms.
  EXPECT_EQ(Time::FromUnixMillis(-1001).UnixSeconds(), -2);
  EXPECT_EQ(Time::FromUnixMillis(-1001).Nanos(), 999000000);
}

TEST(RecordObjectId, HexRoundTripAndRefusal) {
  auto a = ObjectId::New();
  auto b = ObjectId::New();
  EXPECT_NE(a, b);
  EXPECT_EQ(ObjectId::FromHex(a.Hex()), a);
  EXPECT_FALSE(ObjectId::FromHex("xyz"));
  const auto upper = ObjectId::FromHex("5E9F1C2B3A4D5E6F0000000A");
  ASSERT_TRUE(upper);
  // Upper-case digits are accepted, but Hex writes lower case, so the text need not come back
  // unchanged.
  EXPECT_EQ(upper->Hex(), "5e9f1c2b3a4d5e6f0000000a");
  // Twenty-four characters with one that is not a hex digit, wherever it is; other lengths.
  for (std::string_view text :
       {"ge9f1c2b3a4d5e6f00000000", "5e9f1c2b3a4d5e6f0000000g", "5e9f1c2b3a4d-e6f00000000",
        "5e9f1c2b3a4d5e6f0000000", "5e9f1c2b3a4d5e6f000000000"}) {
    EXPECT_FALSE(ObjectId::FromHex(text)) << text;
  }
  ObjectId id;
  EXPECT_FALSE(FromJson(R"("not-an-id")", id));
}

// Wraps inner in depth pairs of brackets: depth 2 with "1" gives [[1]]. With the default inner,
// the innermost list is empty.
std::string Nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(RecordJson, RefusesNestingBeyondTheLimitBeforeParsing) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The outer object counts as one level, so kMaxJsonDepth - 1 lists inside it just reach the
  // limit and kMaxJsonDepth lists exceed it.
  const Case cases[] = {
      {"at the limit", R"({"extra":)" + Nested(kMaxJsonDepth - 1) + "}", true},
      {"one beyond", R"({"extra":)" + Nested(kMaxJsonDepth) + "}", false},
      {"far beyond", R"({"extra":)" + Nested(100000) + "}", false},
      {"objects",
       R"({"extra":)" +
           [] {
             std::string t;
             for (int i = 0; i < kMaxJsonDepth; ++i) t += R"({"a":)";
             return t + "1" + std::string(kMaxJsonDepth, '}');
           }() +
           "}",
       false},
      {"never closed", std::string(5 << 20, '['), false},
      {"brackets in strings do not count", R"({"extra":[")" + std::string(1000, '[') + R"(\"[{"]})",
       true},
  };
  for (const auto& c : cases) {
    Sample s;
    auto st = FromJson(c.text, s);
    EXPECT_EQ(st.has_value(), c.accepted) << c.name;
    // A refused text must not leave part of a tree behind in the record.
    if (!c.accepted) { EXPECT_TRUE(s.Extra.is_null()) << c.name; }
    // The plain readers keep the same bound, for either kind of tree.
    EXPECT_EQ(!ParseJsonOrDiscarded<Json>(c.text).is_discarded(), c.accepted) << c.name;
    EXPECT_EQ(!ParseJsonOrDiscarded<OrderedJson>(c.text).is_discarded(), c.accepted) << c.name;
  }
  EXPECT_FALSE(ParseJson(Nested(kMaxJsonDepth + 1)));
  EXPECT_TRUE(ParseJson(Nested(kMaxJsonDepth)));
}

// Containers, scalars and member names each count as one. For {"a":1,"b":[-2.5e3,null]} that is
// the object, two names, the 1, the list and its two items: 7.
TEST(RecordJson, ValuesAreCountedWithoutParsing) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},
      {"1", 1},
      {"  true ", 1},
      {"[]", 1},
      {"[[],[],[]]", 4},
      {R"({"a":1,"b":[-2.5e3,null]})", 7},
      {R"("[{,:\"]}")", 1},
      {R"(["x\\",{}])", 3},
  };
  for (const auto& [text, values] : cases) {
    EXPECT_TRUE(CheckJsonValueCount(text, values)) << text;
    // The limit is inclusive, so one less must fail. Zero is skipped because values - 1 would wrap
    // around to the largest size.
    if (values > 0) EXPECT_FALSE(CheckJsonValueCount(text, values - 1)) << text;
  }
}

}  // namespace orv::record::test
