#include "lib/uuid/uuid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orv::uuid {
namespace {

TEST(Uuid, VersionFourTextForm) {
  auto a = NewV4();
  EXPECT_THAT(a, ::testing::MatchesRegex(
                     "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(a, NewV4());
}

}  // namespace
}  // namespace orv::uuid
