#include "platform/docstore/bson.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/docstore/bson_view.hpp"

namespace orv::platform::docstore {
namespace {

// The BSON bytes of {"a": {"a": ... {} ...}} with `depth` documents inside the outer one,
// written front to back so that any depth costs linear time.
std::string NestedBson(int depth) {
  auto append_int32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::string out;
  for (int level = 0; level <= depth; ++level) {
    // Each level: length, then (but for the innermost) element type, key "a", NUL.
    append_int32(out, static_cast<std::uint32_t>(5 + 8 * (depth - level)));
    if (level < depth)
      out += std::string(
                 "\x03"
                 "a",
                 2) +
             '\0';
  }
  out.append(static_cast<std::size_t>(depth) + 1, '\0');  // the end of every document
  return out;
}

TEST(Bson, NestingBeyondTheLimitIsAnErrorNotACrash) {
  auto shallow = DecodeBson(NestedBson(255));  // 256 documents in all
  ASSERT_TRUE(shallow) << shallow.error().message;
  EXPECT_TRUE(shallow->Get("a")->IsDocument());
  for (int depth : {256, 100000}) {
    auto deep = DecodeBson(NestedBson(depth));
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error().message, "document nested deeper than 256 levels");
    EXPECT_FALSE(DecodeBsonMembers(NestedBson(depth), {"a"})) << depth;
  }
  // Members not asked for are skipped unread, however deep.
  auto skipped = DecodeBsonMembers(NestedBson(100000), {"b"});
  ASSERT_TRUE(skipped) << skipped.error().message;
  EXPECT_TRUE(skipped->empty());
}

// What is read back is what writing it again stores: a regular expression's options come out
// in the writer's form (known flags, each once, sorted), whatever bytes stood there.
TEST(Bson, RegexOptionsReadInTheFormTheyAreWritten) {
  const struct {
    std::string stored;
    std::string read;
  } cases[] = {{"xi", "ix"}, {"ii\xf7m", "im"}, {"", ""}, {"q", ""}};
  for (const auto& c : cases) {
    // {"r": /p/<options>}: length, type 0x0b, key, pattern, options, end.
    std::string element = std::string("\x0br\0p\0", 5) + c.stored + '\0';
    std::string bytes(4, '\0');
    bytes += element;
    bytes.push_back('\0');
    bytes[0] = static_cast<char>(bytes.size());
    auto doc = DecodeBson(bytes);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->Get("r")->AsRegex().options, c.read);
    auto again = DecodeBson(EncodeBson(*doc));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(*again == *doc) << c.stored;
  }
}

// The kept members are the stored bytes of those named, in stored order, duplicates included;
// others are skipped unread; a member that does not read as one ends the copy.
TEST(Bson, KeepMembersCopiesOnlyTheNamedOnes) {
  const std::string long_name(70, 'k'), longer_name(80, 'k');
  const std::string stored = EncodeBson(Document{{"a", 1},
                                                 {"b", Document{{"x", 2}}},
                                                 {longer_name, 6},
                                                 {"c", Array{1, "two"}},
                                                 {long_name, 5},
                                                 {"a", "again"}});
  const struct {
    std::vector<std::string> names;
    Document kept;
  } cases[] = {
      {{"a", "c"}, Document{{"a", 1}, {"c", Array{1, "two"}}, {"a", "again"}}},
      {{"c", "b"}, Document{{"b", Document{{"x", 2}}}, {"c", Array{1, "two"}}}},
      {{"zz"}, Document{}},
      {{long_name, "b"}, Document{{"b", Document{{"x", 2}}}, {long_name, 5}}},
      {{}, Document{}},
  };
  for (const auto& c : cases) {
    auto kept = KeepBsonMembers(stored, c.names);
    ASSERT_TRUE(kept) << kept.error().message;
    auto doc = DecodeBson(*kept);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_TRUE(*doc == c.kept) << ToExtendedJson(*doc);
  }
  // Kept whole and unread, however deep.
  const std::string deep = NestedBson(100000);
  auto whole = KeepBsonMembers(deep, {"a"});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(*whole, deep);

  // {"a": 1, "s": <a string longer than the document>, "c": 3}
  std::string broken = EncodeBson(Document{{"a", 1}, {"s", "xy"}, {"c", 3}});
  broken[4 + 7 + 3] = '\x7f';  // after the length and "a": the string's length
  auto cut = KeepBsonMembers(broken, {"a", "s", "c"});
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_TRUE(DecodeBson(*cut).value() == (Document{{"a", 1}}));
  auto not_a_document = KeepBsonMembers(std::string_view(broken).substr(0, 9), {"a"});
  ASSERT_FALSE(not_a_document);
  EXPECT_EQ(not_a_document.error().message, "corrupt BSON document");
}

// One walk gives what decoding the members and keeping the others give apart: the same
// members, bytes and errors.
TEST(Bson, SplitMembersIsDecodeAndKeepInOneWalk) {
  const std::string long_name(70, 'k'), other_long(70, 'j');
  const std::string stored = EncodeBson(Document{{"a", 1},
                                                 {"bb", Document{{"x", 2}}},
                                                 {"cc", "same length as bb"},
                                                 {long_name, 6},
                                                 {"d", Array{1, "two"}},
                                                 {"a", "again"}});
  std::string broken = EncodeBson(Document{{"a", 1}, {"s", "xy"}, {"c", 3}});
  broken[4 + 7 + 3] = '\x7f';  // the string's length runs past the document
  const std::string deep = NestedBson(300);
  const struct {
    std::string bytes;
    std::vector<std::string> decode, keep;
  } cases[] = {
      {stored, {"a"}, {"bb", "d"}},
      {stored, {"cc", "bb", "cc"}, {"a", "a"}},
      {stored, {"zz", "b", "c"}, {long_name, other_long}},
      {stored, {other_long, long_name}, {"cc"}},
      {stored, {}, {}},
      {stored, {"d"}, {"d", "a", "bb", "cc", long_name}},
      {broken, {"c", "a"}, {"a", "s", "c"}},
      {deep, {"b"}, {"a"}},
      {deep, {"a"}, {"a"}},
      {std::string(broken, 0, 9), {"a"}, {"a"}},
  };
  for (const auto& c : cases) {
    const std::string where = c.decode.empty() ? "" : c.decode.front();
    auto want_doc = DecodeBsonMembers(c.bytes, c.decode);
    auto want_kept = KeepBsonMembers(c.bytes, c.keep);
    Document doc;
    std::string kept = "left from before";
    auto s = SplitBsonMembers(c.bytes, BsonMemberNames(c.decode, c.keep), doc, kept);
    ASSERT_EQ(s.has_value(), want_doc.has_value()) << where;
    if (!s) {
      EXPECT_EQ(s.error().message, want_doc.error().message) << where;
      continue;
    }
    ASSERT_TRUE(want_kept) << where;
    EXPECT_TRUE(doc == *want_doc) << where << ": " << ToExtendedJson(doc);
    EXPECT_EQ(kept, *want_kept) << where;
  }
}

// A reader that looks members up by name sees the same in the first members of each name as
// in all the members of those names; the walk stops after the last one asked for, so what
// follows it is not read.
TEST(Bson, FirstMembersAreWhatLookupsByNameSee) {
  const std::string long_name(70, 'k');
  const std::string stored = EncodeBson(Document{{"a", 1},
                                                 {"bb", Document{{"x", 2}}},
                                                 {"a", "again"},
                                                 {long_name, 6},
                                                 {"bb", 7}});
  const struct {
    std::vector<std::string> names;
    Document first;
  } cases[] = {
      {{"a"}, Document{{"a", 1}}},
      {{"bb", "a", "bb"}, Document{{"a", 1}, {"bb", Document{{"x", 2}}}}},
      {{long_name, "zz"}, Document{{long_name, 6}}},
      {{"zz"}, Document{}},
      {{}, Document{}},
  };
  for (const auto& c : cases) {
    const std::string where = c.names.empty() ? "none" : c.names.front();
    auto first = DecodeFirstBsonMembers(stored, c.names);
    ASSERT_TRUE(first) << where << ": " << first.error().message;
    EXPECT_TRUE(*first == c.first) << where << ": " << ToExtendedJson(*first);
    auto all = DecodeBsonMembers(stored, c.names).value();
    for (const auto& name : c.names) {
      const Value* seen = all.Get(name);
      const Value* found = first->Get(name);
      ASSERT_EQ(seen == nullptr, found == nullptr) << name;
      if (seen) {
        EXPECT_TRUE(*seen == *found) << name;
      }
    }
  }
  // {"a": 1, "s": <a string longer than the document>}: found before the broken member.
  std::string broken = EncodeBson(Document{{"a", 1}, {"s", "xy"}});
  broken[4 + 7 + 3] = '\x7f';
  auto before = DecodeFirstBsonMembers(broken, {"a"});
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_TRUE(*before == (Document{{"a", 1}}));
  EXPECT_FALSE(DecodeFirstBsonMembers(std::string_view(broken).substr(0, 9), {"a"}));
}

TEST(Bson, MemberNamesFindEachNameAmongThoseOfItsLength) {
  const std::string long_name(70, 'k');
  const BsonMemberNames names({"id", "ab", "name", "ab", "", long_name, std::string(63, 'x')},
                              {"ab", "zz", long_name, std::string(70, 'l')});
  constexpr unsigned kFirst = BsonMemberNames::kFirst, kSecond = BsonMemberNames::kSecond;
  const struct {
    std::string key;
    unsigned marks;
  } cases[] = {
      {"id", kFirst},
      {"ab", kFirst | kSecond},
      {"zz", kSecond},
      {"name", kFirst},
      {"", kFirst},
      {long_name, kFirst | kSecond},
      {std::string(70, 'l'), kSecond},
      {std::string(63, 'x'), kFirst},
      {"ia", 0},
      {"nam", 0},
      {"names", 0},
      {std::string(64, 'x'), 0},
      {std::string(70, 'j'), 0},
      {std::string("i\0", 2), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names.Marks(c.key), c.marks) << c.key;
    EXPECT_EQ(names.Has(c.key), c.marks != 0) << c.key;
  }
}

// The members a view steps over, of each type and where a value does not make sense: the
// walk ends at the first member that does not read as one.
TEST(Bson, ViewStepsOverEachTypeAndStopsAtNonsense) {
  auto le32 = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  auto element = [](char type, std::string_view key, std::string_view value) {
    return std::string(1, type) + std::string(key) + '\0' + std::string(value);
  };
  // {"a": int32 1, "b": <type, value>, "c": int32 3}
  auto with_b = [&](char type, std::string value) {
    std::string body =
        element('\x10', "a", le32(1)) + element(type, "b", value) + element('\x10', "c", le32(3));
    return le32(static_cast<std::uint32_t>(body.size() + 5)) + body + '\0';
  };
  const std::string empty_doc = le32(5) + '\0';
  const struct {
    char type;
    std::string value;
    std::string keys;
  } cases[] = {
      {'\x01', std::string(8, '\0'), "abc"},
      {'\x02', le32(3) + "xy" + '\0', "abc"},
      {'\x03', empty_doc, "abc"},
      {'\x04', empty_doc, "abc"},
      {'\x07', std::string(12, '\x01'), "abc"},
      {'\x08', std::string(1, '\x01'), "abc"},
      {'\x09', std::string(8, '\0'), "abc"},
      {'\x0a', "", "abc"},
      {'\x12', std::string(8, '\0'), "abc"},
      {'\x0d', le32(2) + "x" + '\0', "abc"},   // code
      {'\x0e', le32(2) + "x" + '\0', "abc"},   // symbol
      {'\x13', std::string(16, '\0'), "abc"},  // decimal128
      {'\x7f', "", "abc"},                     // max key
      {'\x08', std::string(1, '\x02'), "a"},   // a bool is 0 or 1
      {'\x02', le32(0), "a"},                  // a string holds at least its NUL
      {'\x02', le32(3) + "xyz", "a"},          // and ends with it
      {'\x02', le32(200) + "xy" + '\0', "a"},  // within the document
      {'\x03', le32(4) + '\0', "a"},
      {'\x03', le32(5) + '\x01', "a"},
      {'\x04', le32(200) + '\0', "a"},
      {'\x20', "", "a"},  // no such type
  };
  for (const auto& c : cases) {
    const std::string bytes = with_b(c.type, c.value);
    auto view = BsonView::Of(bytes);
    ASSERT_TRUE(view) << view.error().message;
    std::string keys;
    while (view->Next()) keys += view->key();
    EXPECT_EQ(keys, c.keys) << "type " << static_cast<int>(c.type) << " value size "
                            << c.value.size();
    EXPECT_FALSE(view->Next());  // and stays at the end
  }
  // A fixed-size value cut by the document's end: the member is not read.
  std::string cut = le32(0) + element('\x10', "a", le32(1)) + element('\x12', "b", le32(7));
  cut += '\0';
  cut.replace(0, 4, le32(static_cast<std::uint32_t>(cut.size())));
  auto view = BsonView::Of(cut);
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->Next());
  EXPECT_EQ(view->key(), "a");
  EXPECT_FALSE(view->Next());
}

}  // namespace
}  // namespace orv::platform::docstore
