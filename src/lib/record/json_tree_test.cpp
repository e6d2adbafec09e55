/*
 * Checks that building a tree directly from a record gives the same result as encoding the record
 * to text and parsing that text. Each case fills a fresh Everything, a record with members of many
 * kinds; the test then builds both trees and hands them to SameTree, which walks them together and
 * reports the path of the first difference. The text route is the reference, so a change to the
 * encoder must be matched in the direct route or cases here fail.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "lib/record/duration.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::record::tree_test {

// Uses the replace handler because the default strict one throws on invalid UTF-8, which would
// hide the mismatch being reported.
std::string Shown(const Json& j) {
  return DumpJson(j, -1, ' ', false, Json::error_handler_t::replace);
}

// Equal trees of equal kinds at every level: Json's own == takes 5u and 5 (or 5.0) as equal.
::testing::AssertionResult SameTree(const Json& got, const Json& want, const std::string& at) {
  // Compared before anything else, since the later branches look only at got's kind and rely on
  // want having the same one.
  if (got.type() != want.type()) {
    return ::testing::AssertionFailure() << at << ": kind " << JsonKindName(got) << " ("
                                         << static_cast<int>(got.type()) << "), want "
                                         << JsonKindName(want) << " ("
                                         << static_cast<int>(want.type()) << ")";
  }
  if (got.is_object()) {
    if (got.size() != want.size()) {
      return ::testing::AssertionFailure() << at << ": " << Shown(got) << ", want "
                                           << Shown(want);
    }
    // Equal sizes, checked above, plus every wanted key being present mean that the two key sets
    // are equal, so got needs no loop of its own.
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (!got.contains(it.key())) return ::testing::AssertionFailure() << at << ": no " << it.key();
      // The path grows with each level, so a failure deep inside reads like "$.extra.list[2]".
      auto r = SameTree(got.at(it.key()), it.value(), at + "." + it.key());
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (got.is_array()) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << at << ": length";
    for (std::size_t i = 0; i < got.size(); ++i) {
      auto r = SameTree(got[i], want[i], at + "[" + std::to_string(i) + "]");
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  // 0.0 == -0.0 is true, so a lost sign would pass the comparison below; the sign bits are
  // compared separately.
  if (got.is_number_float() && std::signbit(got.get<double>()) != std::signbit(want.get<double>())) {
    return ::testing::AssertionFailure() << at << ": sign of " << Shown(got);
  }
  if (got != want) {
    return ::testing::AssertionFailure() << at << ": " << Shown(got) << ", want "
                                         << Shown(want);
  }
  return ::testing::AssertionSuccess();
}

// Appears directly, inside an optional and as a map value, so one record type is checked in three
// positions.
struct Address {
  std::string Host;
  int Port = 0;
};
ORV_RECORD(Address, (Host, "host"), (Port, "port"));

struct Stamp {
  std::string Kind;
  std::string Name;  // the same member name as the enclosing record's: the later one wins
};
ORV_RECORD(Stamp, (Kind, "kind"), (Name, "name"));

// A record that writes its JSON itself.
struct Computed {
  int N = 0;
  // Writes "twice", which the ORV_RECORD list below does not mention. With N = 21 the text is
  // {"n":21,"twice":42}, so a tree built only from the listed members would differ from the parsed
  // one.
  void AppendJson(std::string& out) const {
    out += "{\"n\":";
    AppendJsonInt(out, N);
    out += ",\"twice\":";
    AppendJsonInt(out, 2 * N);
    out += "}";
  }
};
ORV_RECORD(Computed, (N, "n"));

// Adding a member here also means listing it in ORV_RECORD below; the zero-value case then covers
// its default, and a case of its own should cover a set value.
struct Everything {
  Stamp Embedded;
  std::string Name;
  bool Flag = false;
  std::int32_t Signed = 0;
  std::uint64_t Unsigned = 0;
  std::int64_t Wide = 0;
  double Ratio = 0;
  float Single = 0;
  std::string Text;
  std::string Omitted;
  std::vector<std::string> NullList;
  std::vector<int> List;
  std::map<std::string, std::string> Labels;
  std::map<std::string, Address> Places;
  std::optional<double> Maybe;
  std::optional<Address> MaybePlace;
  Address Target;
  Time When;
  ObjectId Id;
  Json Extra;
  nlohmann::ordered_json Ordered;
  std::chrono::nanoseconds Interval{0};
  NullableList<std::string> Nullable;
  NullableMap<int> NullableDict;
  Computed Own;
  std::string Stored;
};
// Embedded stands before Name, so the outer "name" is written after the inlined one and wins.
// Stored is marked JsonSkip and must appear in neither tree.
ORV_RECORD(Everything, (Embedded, "", Inline()), (Name, "name"), (Flag, "flag"),
           (Signed, "signed"), (Unsigned, "unsigned"), (Wide, "wide"), (Ratio, "ratio"),
           (Single, "single"), (Text, "text"), (Omitted, "omitted", OmitEmpty()),
           (NullList, "null_list", NullWhenEmpty()), (List, "list"), (Labels, "labels"),
           (Places, "places"), (Maybe, "maybe"), (MaybePlace, "maybe_place"),
           (Target, "target"), (When, "when"), (Id, "id"), (Extra, "extra"),
           (Ordered, "ordered"), (Interval, "interval"), (Nullable, "nullable"),
           (NullableDict, "nullable_dict"), (Own, "own"), (Stored, "stored", JsonSkip()));

// Where two map keys turn into the same text once invalid bytes are replaced, as "k\xFE" and
// "k\xFF" do, both routes must keep the later entry, "second".
TEST(RecordJsonTree, GivesWhatParsingTheEncodedTextGives) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(Everything&)> set;
  };
  // The double cases sit around the points where the parsed kind changes. 1.0 is written "1" and
  // parses as unsigned; -0.0 is written "-0" and parses as a signed 0; -2^63 still fits a signed
  // integer. 2^64 and 1e20 are written without an exponent but are too large for 64 bits, so they
  // stay doubles. NaN and infinity become null.
  const Case cases[] = {
      {"zero values", [](Everything&) {}},
      {"inline member after a member of the same name",
       [](Everything& e) {
         e.Embedded = {"k", "inline name"};
         e.Name = "outer name";
       }},
      {"bool and integers",
       [](Everything& e) {
         e.Flag = true;
         e.Signed = 7;
         // The largest unsigned and the smallest signed 64-bit values fail if either route passes
         // them through a double or the other signedness.
         e.Unsigned = std::numeric_limits<std::uint64_t>::max();
         e.Wide = std::numeric_limits<std::int64_t>::min();
       }},
      {"negative integer", [](Everything& e) { e.Signed = -3; }},
      {"whole double", [](Everything& e) { e.Ratio = 1.0; }},
      {"negative zero", [](Everything& e) { e.Ratio = -0.0; }},
      {"negative whole double", [](Everything& e) { e.Ratio = -42.0; }},
      {"fraction", [](Everything& e) { e.Ratio = 0.1; }},
      {"tiny", [](Everything& e) { e.Ratio = 1e-7; }},
      {"whole beyond 64 bits, fixed form", [](Everything& e) { e.Ratio = 1e20; }},
      {"exactly 2^64", [](Everything& e) { e.Ratio = 18446744073709551616.0; }},
      {"exactly -2^63", [](Everything& e) { e.Ratio = -9223372036854775808.0; }},
      {"below -2^63", [](Everything& e) { e.Ratio = -1e19; }},
      {"exponent form", [](Everything& e) { e.Ratio = 1e21; }},
      {"huge", [](Everything& e) { e.Ratio = -1.5e300; }},
      {"not a number", [](Everything& e) { e.Ratio = std::nan(""); }},
      {"infinity", [kInf](Everything& e) { e.Ratio = kInf; }},
      {"float", [](Everything& e) { e.Single = 0.3f; }},
      {"escaped characters", [](Everything& e) { e.Text = "<a&b>\"\\\n\r\t\x01"; }},
      {"unicode", [](Everything& e) { e.Text = "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"; }},
      {"invalid UTF-8",
       [](Everything& e) { e.Text = "a\xFF" "b\xC0\xAF" "c\xED\xA0\x80" "d\xE2\x82"; }},
      {"NUL inside", [](Everything& e) { e.Text = std::string("a\0b", 3); }},
      {"omit-empty member set", [](Everything& e) { e.Omitted.assign(1, 'x'); }},
      {"lists and maps",
       [](Everything& e) {
         // The list holds an empty string and the map an empty key; both are real entries and must
         // not be dropped.
         e.NullList = {"a", ""};
         e.List = {1, -1, 0};
         e.Labels = {{"z", "1"}, {"B", "2"}, {"", "empty key"}};
         e.Places = {{"home", {"h", 80}}};
       }},
      {"map keys equal once made valid UTF-8",
       [](Everything& e) { e.Labels = {{"k\xFE", "first"}, {"k\xFF", "second"}}; }},
      {"optionals present",
       [](Everything& e) {
         // A whole double inside an optional follows the same rule as a bare one: 2.0 becomes the
         // unsigned integer 2.
         e.Maybe = 2.0;
         e.MaybePlace = Address{"m", -1};
       }},
      {"time and object id",
       [](Everything& e) {
         e.When = *Time::Parse("2020-01-02T03:04:05.123456789+01:00");
         e.Id = *ObjectId::FromHex("5f0c1a2b3c4d5e6f7a8b9c0d");
       }},
      {"JSON members of every kind",
       [](Everything& e) {
         // A Json member is not copied as it stands, because its text would parse differently: 3.0
         // and the signed 5 both become unsigned, invalid bytes in keys and values are replaced,
         // and discarded or binary values become null.
         e.Extra = Json::object();
         e.Extra["float whole"] = 3.0;
         e.Extra["float"] = 2.5;
         e.Extra["signed"] = std::int64_t{5};
         e.Extra["negative"] = std::int64_t{-5};
         e.Extra["bad \xFF key"] = "bad \xFF value";
         e.Extra["list"] = Json::array({nullptr, true, Json::object(), Json::array()});
         e.Extra["discarded"] = Json(Json::value_t::discarded);
         e.Extra["binary"] = Json::binary({1, 2});
         e.Ordered = nlohmann::ordered_json::object();
         // "z" is inserted before "a", but the resulting tree is a Json, whose objects sort their
         // keys, so the order does not survive.
         e.Ordered["z"] = 1.0;
         e.Ordered["a"] = "x";
       }},
      {"JSON member a bare float", [](Everything& e) { e.Extra = -0.0; }},
      {"duration", [](Everything& e) { e.Interval = std::chrono::seconds(-2); }},
      {"nullable set but empty",
       [](Everything& e) {
         // Set but empty is a separate state from the default one, which the zero-value case
         // covers.
         e.Nullable = NullableList<std::string>::Empty();
         e.NullableDict = NullableMap<int>::Empty();
       }},
      {"nullable with members",
       [](Everything& e) {
         e.Nullable.push_back("v");
         e.NullableDict["k"] = 1;
       }},
      {"own encoding", [](Everything& e) { e.Own.N = 21; }},
      {"skipped member", [](Everything& e) { e.Stored = "never in JSON"; }},
  };
  for (const auto& c : cases) {
    // A new record for each case keeps one case's members from leaking into the next.
    Everything e;
    c.set(e);
    EXPECT_TRUE(SameTree(ToJsonValue(e), ParseEncodedJson(ToJson(e)), "$")) << c.name;
  }
}

}  // namespace orv::record::tree_test
