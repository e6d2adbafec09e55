/*
 * Registers names in several combinations and checks what CheckNamesUnique reports. Each case is a
 * function that fills a registry, with the exact error text expected, or an empty one for success.
 * No handler or middleware is ever run: only the kind, the name and the context type count.
 */
#include "dashboard/web/registry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orv::dashboard::web {
namespace {

// The handler holds its own copy of the text, since it is called, if at all, after this function
// has returned.
HandlerOf<APIContext> Answering(std::string text) {
  return [text](APIContext& ctx) { ctx.Response().Write(text); };
}

router::Middleware Passing() {
  return [](router::Exchange&, const router::Next& next) { next(); };
}

TEST(Registry, ANameRegisteredTwiceIsReportedByName) {
  // Handlers are keyed by context type and name, so "CreateUser" for two contexts makes two
  // entries, and middleware has a map of its own, so "Ping" may stand in both. In the last case
  // "B" is repeated at the third call and "A" at the fourth, so "B" is reported although "A" is a
  // handler and sorts first.
  struct Case {
    std::string what;
    std::function<void(Registry&)> add;
    std::string want;  // the error text; empty: no error
  } cases[] = {
      {"distinct names",
       [](Registry& r) {
         r.AddHandler<APIContext>("GetUsers", Answering("a"));
         r.AddHandler<APIContext>("GetUser", Answering("b"));
         r.AddMiddleware("CSRFMiddleware", Passing());
         r.AddMiddleware("AdminAuthRequired", Passing());
       },
       ""},
      {"one name for two contexts",
       [](Registry& r) {
         r.AddHandler<APIContext>("CreateUser", Answering("a"));
         r.AddHandler<AdminContext>("CreateUser", [](AdminContext&) {});
       },
       ""},
      {"a handler and a middleware of one name",
       [](Registry& r) {
         r.AddHandler<APIContext>("Ping", Answering("a"));
         r.AddMiddleware("Ping", Passing());
       },
       ""},
      {"a handler twice",
       [](Registry& r) {
         r.AddHandler<APIContext>("GetUsers", Answering("a"));
         r.AddHandler<APIContext>("GetUser", Answering("b"));
         r.AddHandler<APIContext>("GetUsers", Answering("c"));
       },
       R"(route registry: handler "GetUsers" registered twice)"},
      {"a middleware twice",
       [](Registry& r) {
         r.AddMiddleware("CSRFMiddleware", Passing());
         r.AddMiddleware("CSRFMiddleware", Passing());
       },
       R"(route registry: middleware "CSRFMiddleware" registered twice)"},
      {"the first of several is named",
       [](Registry& r) {
         r.AddMiddleware("B", Passing());
         r.AddHandler<APIContext>("A", Answering("a"));
         r.AddMiddleware("B", Passing());
         r.AddHandler<APIContext>("A", Answering("a"));
       },
       R"(route registry: middleware "B" registered twice)"},
  };
  for (const auto& c : cases) {
    // A repeated name is never forgotten by a registry, so each case needs a new one.
    Registry registry;
    c.add(registry);
    auto st = registry.CheckNamesUnique();
    if (c.want.empty()) {
      // The text after EXPECT_TRUE is evaluated only on failure, so error() is not read from a
      // successful status.
      EXPECT_TRUE(st) << c.what << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st) << c.what;
      EXPECT_EQ(st.error().message, c.want) << c.what;
    }
  }
}

}  // namespace
}  // namespace orv::dashboard::web
