#include "platform/docstore/bson.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
    auto s =
        SplitBsonMembers(c.bytes, BsonMemberNames(c.decode), BsonMemberNames(c.keep), doc, kept);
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

TEST(Bson, MemberNamesFindEachNameAmongThoseOfItsLength) {
  const std::string long_name(70, 'k');
  const BsonMemberNames names({"id", "ab", "name", "ab", "", long_name, std::string(63, 'x')});
  const struct {
    std::string key;
    bool has;
  } cases[] = {
      {"id", true},
      {"ab", true},
      {"name", true},
      {"", true},
      {long_name, true},
      {"ia", false},
      {"nam", false},
      {"names", false},
      {std::string(63, 'x'), true},
      {std::string(64, 'x'), false},
      {std::string(70, 'j'), false},
      {std::string("i\0", 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(names.Has(c.key), c.has) << c.key;
}

}  // namespace
}  // namespace orv::platform::docstore
