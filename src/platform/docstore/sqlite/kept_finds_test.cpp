// Kept finds: answered only to a connection at a version it found them at, one copy for the
// connections that found the same documents, answered in the state of the file they were last
// found in whatever the connection, and within their bound of bytes.
#include "platform/docstore/sqlite/kept_finds.hpp"

#include <gtest/gtest.h>

namespace orv::platform::docstore::sqlite {
namespace {

std::vector<std::string> Docs(std::initializer_list<std::string> docs) { return docs; }

TEST(KeptFinds, AnswerOnlyAConnectionAtAVersionThatFoundThem) {
  KeptFinds kept(1 << 20);
  auto first = kept.Keep("find", 1, 7, Docs({"a", "b"}));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, Docs({"a", "b"}));
  EXPECT_EQ(kept.Find("find", 1, 7), first);
  EXPECT_EQ(kept.Find("find", 1, 8), nullptr) << "the file changed since";
  EXPECT_EQ(kept.Find("find", 2, 7), nullptr) << "another connection's version says nothing";
  EXPECT_EQ(kept.Find("other find", 1, 7), nullptr);

  // Another connection finding the same documents joins: one copy, both answered.
  EXPECT_EQ(kept.Keep("find", 2, 3, Docs({"a", "b"})), first);
  EXPECT_EQ(kept.Find("find", 2, 3), first);
  EXPECT_EQ(kept.Find("find", 1, 7), first);
  EXPECT_EQ(kept.bytes(), 4u + 2);

  // A connection at a new version finding other documents replaces them for everyone.
  auto second = kept.Keep("find", 1, 9, Docs({"a", "c"}));
  EXPECT_EQ(*second, Docs({"a", "c"}));
  EXPECT_EQ(kept.Find("find", 1, 9), second);
  EXPECT_EQ(kept.Find("find", 2, 3), nullptr);
  EXPECT_EQ(kept.Find("find", 1, 7), nullptr);
  EXPECT_EQ(*first, Docs({"a", "b"})) << "an answer handed out stays as it was";
}

WalStamp Stamp(std::uint32_t change) {
  WalStamp s;
  s.words[2] = change;
  return s;
}

TEST(KeptFinds, AnswerTheStateOfTheFileTheyWereLastFoundIn) {
  KeptFinds kept(1 << 20);
  EXPECT_EQ(kept.FindAt("find", Stamp(1)), nullptr);
  auto first = kept.Keep("find", 1, 7, Docs({"a"}), Stamp(1));
  EXPECT_EQ(kept.FindAt("find", Stamp(1)), first) << "without a connection";
  EXPECT_EQ(kept.FindAt("find", Stamp(2)), nullptr) << "the file changed since";
  EXPECT_EQ(kept.FindAt("other find", Stamp(1)), nullptr);

  // Found unchanged in a later state, by a connection at its version or by one reading anew.
  EXPECT_EQ(kept.Find("find", 1, 7, Stamp(2)), first);
  EXPECT_EQ(kept.FindAt("find", Stamp(2)), first);
  EXPECT_EQ(kept.FindAt("find", Stamp(1)), nullptr) << "one state is held";
  EXPECT_EQ(kept.Keep("find", 2, 4, Docs({"a"}), Stamp(3)), first);
  EXPECT_EQ(kept.FindAt("find", Stamp(3)), first);
  // Where the state could not be told, the one held stays: the documents are still its answer.
  EXPECT_EQ(kept.Find("find", 2, 4), first);
  EXPECT_EQ(kept.Keep("find", 3, 1, Docs({"a"})), first);
  EXPECT_EQ(kept.FindAt("find", Stamp(3)), first);

  // Other documents replace the state with theirs, or with none.
  auto second = kept.Keep("find", 1, 8, Docs({"b"}), Stamp(4));
  EXPECT_EQ(kept.FindAt("find", Stamp(4)), second);
  EXPECT_EQ(kept.FindAt("find", Stamp(3)), nullptr);
  kept.Keep("find", 1, 9, Docs({"c"}));
  EXPECT_EQ(kept.FindAt("find", Stamp(4)), nullptr);
}

TEST(KeptFinds, HoldAtMostTheirBoundDroppingTheLeastRecentlyUsed) {
  // Entries of a one-byte key and 99 bytes of documents: a quarter of the bound each.
  KeptFinds kept(400);
  const std::string doc(99, 'x');
  for (const char* key : {"a", "b", "c", "d"}) kept.Keep(key, 1, 1, Docs({doc}));
  EXPECT_EQ(kept.bytes(), 400u);
  ASSERT_NE(kept.Find("a", 1, 1), nullptr);  // now "b" is the least recently used
  kept.Keep("e", 1, 1, Docs({doc}));
  EXPECT_EQ(kept.Find("b", 1, 1), nullptr);
  for (const char* key : {"a", "c", "d", "e"}) EXPECT_NE(kept.Find(key, 1, 1), nullptr) << key;
  EXPECT_EQ(kept.bytes(), 400u);

  // Larger than a quarter: answered, not kept, and what the key held is gone.
  auto large = kept.Keep("a", 1, 2, Docs({doc + "y"}));
  EXPECT_EQ(large->front(), doc + "y");
  EXPECT_EQ(kept.Find("a", 1, 2), nullptr);
  EXPECT_EQ(kept.Find("a", 1, 1), nullptr);
  EXPECT_EQ(kept.bytes(), 300u);
}

TEST(KeptFinds, ForgetTheOldestConnectionsPastTheirLimit) {
  KeptFinds kept(1 << 20);
  auto docs = kept.Keep("find", 0, 1, Docs({"a"}));
  for (std::uint64_t c = 1; c < KeptFinds::kMaxReaders; ++c) kept.Keep("find", c, 1, Docs({"a"}));
  EXPECT_EQ(kept.Find("find", 0, 1), docs);
  kept.Keep("find", KeptFinds::kMaxReaders, 1, Docs({"a"}));
  EXPECT_EQ(kept.Find("find", 0, 1), nullptr);
  EXPECT_EQ(kept.Find("find", 1, 1), docs);
  EXPECT_EQ(kept.Find("find", KeptFinds::kMaxReaders, 1), docs);
}

}  // namespace
}  // namespace orv::platform::docstore::sqlite
