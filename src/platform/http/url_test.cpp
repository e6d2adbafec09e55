#include "platform/http/url.hpp"

#include <gtest/gtest.h>

namespace orv::platform::http {
namespace {

TEST(CleanPath, ResolvesDotsAndRepeatedSlashes) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"//a//b//", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"/a/.../b", "/a/.../b"},
      {"/%2e%2e/x", "/%2e%2e/x"},  // escapes are not dots
      {"a/.", "a"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/b/../../../c", "../c"},
      {"../a/..", ".."},
      {"a/b/..", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.path), c.want) << c.path;
    // IsCleanPath may miss a clean path, never call one clean that is not.
    if (IsCleanPath(c.path)) EXPECT_EQ(std::string_view(c.path), c.want) << c.path;
    // Written into a string that held something longer before.
    std::string out = "/left/over/from/before/and/longer/still";
    CleanPathInto(c.path, out);
    EXPECT_EQ(out, c.want) << c.path;
  }
  for (const char* clean : {"/", "/a/b", "/a/.../b", "a"}) EXPECT_TRUE(IsCleanPath(clean)) << clean;
}

}  // namespace
}  // namespace orv::platform::http
