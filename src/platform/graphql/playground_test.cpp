/*
 * Checks the built playground files by their position in the result, and which endpoints are
 * accepted or refused.
 */
#include "platform/graphql/playground.hpp"

#include <gtest/gtest.h>

namespace orv::platform::graphql {
namespace {

TEST(Playground, PageNamesItsEndpointAndFiles) {
  auto files = PlaygroundFiles("", "/playground", "http://localhost:3000/graphql?a=1&b=\"x\"");
  ASSERT_TRUE(files) << files.error().message;
  ASSERT_EQ(files->size(), 5u);
  const auto& page = (*files)[0];
  EXPECT_EQ(page.path, "/playground");
  EXPECT_EQ(page.content_type, "text/html");
  // The query string's ampersand and quotes must arrive escaped, or the attribute would end early.
  EXPECT_NE(page.body.find(R"(data-endpoint="http://localhost:3000/graphql?a=1&amp;b=&#34;x&#34;")"), std::string::npos);
  EXPECT_NE(page.body.find(R"(src="/playground/playground.js")"), std::string::npos);
  EXPECT_EQ((*files)[3].path, "/playground/favicon.png");
  EXPECT_TRUE((*files)[3].body.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ((*files)[2].content_type, "text/javascript");
  // Neither a script address nor one starting with two slashes, which names another host, may
  // become the endpoint.
  EXPECT_FALSE(PlaygroundFiles("", "/playground", "javascript:alert(1)"));
  EXPECT_FALSE(PlaygroundFiles("", "/playground", "//elsewhere.test/graphql"));
  // A bare path is accepted and written unchanged; the prefix is not added to it.
  auto on_own_host = PlaygroundFiles("/gql", "/playground", "/gql/");
  ASSERT_TRUE(on_own_host) << on_own_host.error().message;
  EXPECT_NE((*on_own_host)[0].body.find(R"(data-endpoint="/gql/")"), std::string::npos);
}

}  // namespace
}  // namespace orv::platform::graphql
