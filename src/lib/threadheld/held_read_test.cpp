#include "lib/threadheld/held_read.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace orv::threadheld {
namespace {

using Held = HeldRead<std::shared_ptr<const std::string>>;

std::shared_ptr<const std::string> Text(const char* text) {
  return std::make_shared<const std::string>(text);
}

// Each step on the holding thread: what holding or taking does, and what a take finds.
TEST(HeldRead, IsTakenOnceUnderItsKeyOnItsThreadWhileHeld) {
  struct Step {
    const char* what;
    const char* hold;  // a key to hold "value of <key>" under; null: take only
    bool drop;         // drop instead of holding
    const char* take;
    const char* found;  // null: nothing
  };
  const Step steps[] = {
      {"nothing held yet", nullptr, false, "", nullptr},
      {"another key", "a", false, "b", nullptr},
      {"its key", nullptr, false, "a", "value of a"},
      {"taken already", nullptr, false, "a", nullptr},
      {"a later hold replaces the first", "c", false, "", nullptr},
      {"...", "d", false, "c", nullptr},
      {"...", nullptr, false, "d", "value of d"},
      {"a value of no key", "", false, "", "value of "},
      {"a drop", "e", true, "e", nullptr},
  };
  Held held;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.drop) {
      held.Drop();
    } else if (step.hold) {
      held.Hold(step.hold, Text((std::string("value of ") + step.hold).c_str()));
    }
    auto taken = Held::Take(step.take);
    if (!step.found) {
      EXPECT_FALSE(taken);
    } else {
      ASSERT_TRUE(taken && *taken);
      EXPECT_EQ(**taken, step.found);
    }
  }
}

TEST(HeldRead, NeitherReachesAnotherThreadNorOutlivesItsHolder) {
  {
    Held held;
    held.Hold("k", Text("v"));
    bool seen_elsewhere = true;
    std::thread([&] { seen_elsewhere = Held::Take("k").has_value(); }).join();
    EXPECT_FALSE(seen_elsewhere);
    // A value of another type is held apart.
    HeldRead<int> number;
    number.Hold("k", 7);
    EXPECT_EQ(HeldRead<int>::Take("k"), 7);
    auto taken = Held::Take("k");
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ(**taken, "v");
    held.Hold("k2", Text("v2"));
  }
  EXPECT_FALSE(Held::Take("k2"));
}

}  // namespace
}  // namespace orv::threadheld
