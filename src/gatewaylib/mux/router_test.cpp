/*
 * Checks the router through its public calls: one table of requests against a router with
 * overlapping routes, then requests that match nothing and templates that must be refused. The
 * table depends on the order of registration, because several routes fit the same path.
 */
#include "gatewaylib/mux/router.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::mux {
namespace {

// Narrow routes come before wide ones: "/users/42" also fits "/users/{name}" and "/", and gets
// target 0 only because that route is first.
TEST(MuxRouter, TemplatesHostsAndOrder) {
  Router root;
  ASSERT_TRUE(root.Path("/users/{id:[0-9]+}", 0));
  ASSERT_TRUE(root.Path("/users/{name}", 1));
  ASSERT_TRUE(root.PathPrefix("/files/{rest:.*}", 2));
  ASSERT_TRUE(root.PathPrefix("/api{_:/?}", 3));
  // The braces of "{2}" sit inside the variable's own braces.
  ASSERT_TRUE(root.Path("/codes/{code:[a-z]{2}}/x", 4));
  ASSERT_TRUE(root.Path("/exact", 8));
  ASSERT_TRUE(root.PathPrefix("/static/", 9));
  ASSERT_TRUE(root.PathPrefix("/docs/{rest:.*}x", 10));
  auto site = root.Host("{sub}.example.com");
  ASSERT_TRUE(site);
  ASSERT_TRUE((*site)->PathPrefix("/", 5));
  // With a port in the template the port is compared, so port 9090 falls through to target 7.
  auto ported = root.Host("api.local:8080");
  ASSERT_TRUE(ported);
  ASSERT_TRUE((*ported)->PathPrefix("/", 6));
  // Catches whatever the routes above leave, so each case below has a match.
  ASSERT_TRUE(root.PathPrefix("/", 7));

  struct Case {
    const char* host;
    const char* path;
    std::size_t target;
    Vars vars;
  } cases[] = {
      {"h", "/users/42", 0, {{"id", "42"}}},
      {"h", "/users/bob", 1, {{"name", "bob"}}},
      {"h", "/users/bob/more", 7, {}},  // one segment only, whole path
      {"h", "/files/a/b/c.txt", 2, {{"rest", "a/b/c.txt"}}},
      {"h", "/files/", 2, {{"rest", ""}}},
      {"h", "/files/a\nb", 2, {{"rest", "a"}}},  // "." stops at a line end; the prefix matches
      {"h", "/api", 3, {{"_", ""}}},
      {"h", "/api/v1/x", 3, {{"_", "/"}}},
      {"h", "/apix", 3, {{"_", ""}}},  // a prefix, as registered
      {"h", "/codes/ab/x", 4, {{"code", "ab"}}},
      {"h", "/codes/abc/x", 7, {}},
      {"h", "/exact", 8, {}},
      {"h", "/exactly", 7, {}},
      {"h", "/Exact", 7, {}},
      {"h", "/static/a/b", 9, {}},
      {"h", "/static", 7, {}},
      {"h", "/docs/abx", 10, {{"rest", "ab"}}},
      {"h", "/docs/ab", 7, {}},  // the variable is not the template's last part
      {"shop.example.com:9000", "/anything", 5, {{"sub", "shop"}}},
      {"api.local:8080", "/z", 6, {}},
      {"api.local:9090", "/z", 7, {}},
      {"a.b.example.com", "/z", 7, {}},
  };
  for (const auto& c : cases) {
    auto found = root.Find(c.host, c.path);
    ASSERT_TRUE(found) << c.host << c.path;
    EXPECT_EQ(found->target, c.target) << c.host << c.path;
    EXPECT_EQ(found->vars, c.vars) << c.host << c.path;
    // FindTarget takes shortcuts that capture nothing, so its answer is held against the same
    // expected target.
    EXPECT_EQ(root.FindTarget(c.host, c.path), c.target) << c.host << c.path;
  }
}

TEST(MuxRouter, NoMatchAndBadTemplates) {
  Router router;
  ASSERT_TRUE(router.Path("/only", 0));
  EXPECT_FALSE(router.Find("h", "/other"));
  EXPECT_FALSE(router.Find("h", "/only/"));
  EXPECT_FALSE(router.FindTarget("h", "/only/"));
  // In order: a brace never closed, a "}" without an opening, a pattern RE2 rejects, an empty
  // name, an empty pattern.
  for (const char* bad : {"/a/{id", "/a/}", "/a/{id:(}", "/a/{:x}", "/a/{id:}"}) {
    EXPECT_FALSE(router.Path(bad, 1)) << bad;
  }
  // The refused templates have added no route.
  EXPECT_EQ(router.size(), 1u);
}

}  // namespace
}  // namespace orv::gatewaylib::mux
