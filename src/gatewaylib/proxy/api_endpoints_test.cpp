/*
 * Checks the paths PlaygroundRoutes gives for listen and playground paths with and without slashes
 * at their ends, and that no routes come back when the page would land on the listen path.
 */
#include "gatewaylib/proxy/api_endpoints.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::proxy {
namespace {

TEST(PlaygroundRoutes, PageAndFilesJoinTheListenPathAndThePlaygroundPath) {
  struct Case {
    std::string listen_path, path;
    std::string page, script;  // empty page: no routes
  } cases[] = {
      {"/gql/", "/playground", "/gql/playground", "/gql/playground/playground.js"},
      {"/gql", "playground/", "/gql/playground/", "/gql/playground/playground.js"},
      {"/gql/", "", "", ""},  // the page would take the API's own path
      {"/gql", "", "", ""},
      {"/", "play", "/play", "/play/playground.js"},
  };
  config::Config conf;
  for (const auto& c : cases) {
    apidef::APIDefinition definition;
    definition.Proxy.ListenPath = c.listen_path;
    definition.GraphQL.GraphQLPlayground.Path = c.path;
    auto routes = PlaygroundRoutes(definition, conf, log::Get().Base());
    if (c.page.empty()) {
      EXPECT_TRUE(routes.empty()) << c.listen_path << " " << c.path;
      continue;
    }
    // The page and its four files; the order matters, as the page is expected first and the script
    // third.
    ASSERT_EQ(routes.size(), 5u) << c.listen_path << " " << c.path;
    EXPECT_EQ(routes[0].path, c.page);
    EXPECT_EQ(routes[2].path, c.script);
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
