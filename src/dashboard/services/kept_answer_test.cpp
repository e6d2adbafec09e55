/*
 * Drives one KeptAnswer through a series of calls with a counted generation reader and a counted
 * builder. The counts show which path each call took: straight from the kept bytes, a generation
 * read alone, or a read and a build.
 */
#include "dashboard/services/kept_answer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::dashboard::services {
namespace {

TEST(KeptAnswer, TheCallersOwnReadServesTheKeptBytesOnlyWhileItMatchesTheirGeneration) {
  KeptAnswer<int, std::string> answers;
  int stored = 1;  // the stored documents' generation
  int generation_reads = 0;
  int builds = 0;
  auto generation = [&]() -> Result<int> {
    ++generation_reads;
    return stored;
  };
  auto build = [&] {
    ++builds;
    return std::make_shared<const std::string>("read at " + std::to_string(stored));
  };
  // Stands for a caller that read no generation itself.
  const Result<int> none = Fail("not read");
  struct Step {
    const char* what;
    int stored;
    Result<int> read_by_caller;
    std::string answer;
    int generation_reads;  // in total so far
    int builds;
  };
  // The steps build on each other, so their order matters. With generation 2 kept, a caller that
  // read 2 gets "read at 2" although 3 is stored by then, and the totals stay at 4 reads and 2
  // builds.
  const Step steps[] = {
      {"nothing kept yet", 1, none, "read at 1", 1, 1},
      {"the caller read the kept generation", 1, 1, "read at 1", 1, 1},
      {"the caller read none", 1, none, "read at 1", 2, 1},
      {"the caller read another generation than the kept one", 1, 0, "read at 1", 3, 1},
      {"a write the caller saw", 2, 2, "read at 2", 4, 2},
      {"again the kept generation", 2, 2, "read at 2", 4, 2},
      {"a write after the caller's read is not looked for", 3, 2, "read at 2", 4, 2},
      {"the next caller's read sees it", 3, 3, "read at 3", 5, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    stored = step.stored;
    auto bytes = answers.Get(step.read_by_caller, generation, build);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, step.answer);
    EXPECT_EQ(generation_reads, step.generation_reads);
    EXPECT_EQ(builds, step.builds);
  }
}

}  // namespace
}  // namespace orv::dashboard::services
