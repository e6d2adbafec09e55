#include "platform/docstore/bson.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

}  // namespace
}  // namespace orv::platform::docstore
