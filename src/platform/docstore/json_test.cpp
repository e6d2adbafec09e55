/*
 * Checks that whole numbers get the same stored type from JSON text as from record JSON, at the
 * edges of each integer range.
 */
#include "platform/docstore/json.hpp"

#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "platform/docstore/record_codec.hpp"

namespace orv::platform::docstore {
namespace {

// Text JSON and record JSON pick the same width for whole numbers.
TEST(DocstoreJson, WholeNumbersTakeTheNarrowestType) {
  struct Case {
    const char* text;
    Type type;
  };
  // The values sit on both sides of each int32 limit, then at the int64 maximum; the last, 2^64 -
  // 1, is beyond int64 and so becomes a double.
  const Case cases[] = {
      {"2147483647", Type::kInt32},
      {"-2147483648", Type::kInt32},
      {"2147483648", Type::kInt64},
      {"-2147483649", Type::kInt64},
      {"9223372036854775807", Type::kInt64},
      {"18446744073709551615", Type::kDouble},
  };
  for (const auto& c : cases) {
    auto from_text = ValueFromJson(c.text);
    ASSERT_TRUE(from_text) << c.text;
    EXPECT_EQ(from_text->type(), c.type) << c.text;
    EXPECT_EQ(JsonToValue(record::ParseJsonOrThrow(c.text)).type(), c.type) << c.text;
  }
  EXPECT_EQ(ValueFromJson("-2147483649")->AsInt64(), -2147483649LL);
}

}  // namespace
}  // namespace orv::platform::docstore
