/*
 * Runs GetPageData over raw query strings and checks the slice and the page count it gives.
 */
#include "dashboard/web/pagination.hpp"

#include <gtest/gtest.h>

#include "config/global.hpp"

namespace orv::dashboard::web {
namespace {

TEST(GetPageData, SlicesByThePageParameter) {
  config::SetGlobal([](config::Config& c) { c.PageSize = 10; });
  struct Case {
    std::string query;  // raw query of the request
    std::int64_t n;
    PageData want;
  };
  // With 25 items and pages of 10 there are (25 + 9) / 10 = 3 pages, so page 7 is cut to 3 and
  // gives [20, 25). The 20-digit number is held to the integer limit and ends on the last page
  // too, while "abc" reads as 0 and gives everything.
  const Case cases[] = {
      {"", 25, {0, 10, 3}},
      {"p=3", 25, {20, 25, 3}},
      {"p=7", 25, {20, 25, 3}},
      {"p=-1", 25, {0, 25, -1}},
      {"p=0", 25, {0, 25, 1}},
      {"p=abc", 25, {0, 25, 1}},
      {"p=2", 20, {10, 20, 2}},
      {"", 0, {0, 0, 1}},
      {"p=99999999999999999999", 25, {20, 25, 3}},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.raw_query = c.query;
    http::Response res;
    router::Exchange ex{req, res};
    Context ctx(ex);
    auto got = GetPageData(ctx, c.n);
    EXPECT_EQ(got.start, c.want.start) << c.query << " n=" << c.n;
    EXPECT_EQ(got.end, c.want.end) << c.query << " n=" << c.n;
    EXPECT_EQ(got.pages, c.want.pages) << c.query << " n=" << c.n;
  }
}

}  // namespace
}  // namespace orv::dashboard::web
