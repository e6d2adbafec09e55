/*
 * Checks DefaultListenPath with a table that sets hiding and the choice for empty paths against a
 * given and an empty own path.
 */
#include "gatewaylib/apidef/listen_path.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::apidef {
namespace {

// The id is a1 in each case, so a wanted "/a1/" means the own path was replaced.
TEST(DefaultListenPath, HiddenOrEmptyAsAskedGivesTheIdsPath) {
  using enum EmptyListenPath;
  struct Case {
    std::string_view own;
    bool hide;
    EmptyListenPath when_empty;
    std::string want;
  } cases[] = {
      {"/pets/", true, kStaysEmpty, "/a1/"},  // hidden: the own path is never shown
      {"/pets/", true, kApiId, "/a1/"},
      {"", true, kStaysEmpty, "/a1/"},
      {"/pets/", false, kStaysEmpty, "/pets/"},
      {"/pets/", false, kApiId, "/pets/"},
      {"", false, kStaysEmpty, ""},
      {"", false, kApiId, "/a1/"},
  };
  for (const auto& c : cases) {
    // A scoped enum does not convert implicitly for streaming, hence the cast.
    EXPECT_EQ(DefaultListenPath("a1", c.own, c.hide, c.when_empty), c.want)
        << "own=" << c.own << " hide=" << c.hide << " when_empty=" << int(c.when_empty);
  }
}

}  // namespace
}  // namespace orv::gatewaylib::apidef
