/*
 * Exercises the routing layer by building requests by hand, passing them through a router or
 * handler holder and comparing the status, body, headers and path parameters that come back. Most
 * handlers just write a label, so the body of the answer tells which route ran and with what
 * values. Middleware order is read from a list of names that the chain appends to. Looking a route
 * up ahead of serving is tested through MarksOf, FoundRoute and ServeFound, where the address,
 * method and path of the request decide whether a find may be used again. The last tests cover
 * swapping handlers, static files on a temporary directory, HTTP dates and MIME types.
 */
#include "platform/router/router.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

namespace orv::platform::router {
namespace {

// The parts of a response that tests compare, copied out because the response itself is a local of
// Call and is gone when Call returns.
struct Answer {
  int status;
  std::string body;
  http::Headers headers;
};

// Serves one request on a root router. An empty `host` leaves the Host field out altogether
// instead of sending an empty one.
Answer Call(const Router& r, std::string method, std::string path, std::string host = "") {
  http::Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  if (!host.empty()) req.headers.Set("Host", host);
  http::Response res;
  r.Serve(req, res);
  // A handler that never touched the response has no status written, and that counts as 200 here.
  return {res.Written() ? res.Status() : 200, std::string(res.Body()), res.SentHeaders()};
}

// A handler that answers its name and the path parameters it got.
Handler Named(std::string name) {
  // The name is captured by value because the handler is stored in the router and runs long after
  // the argument is gone. Parameters follow in the order the router filled them: for
  // "/api/apis/oauth/api1/app1/tokens" the body is "GetAppTokens apiId=api1 appId=app1".
  return [name](Exchange& ex) {
    std::string out = name;
    for (const auto& p : ex.request.params) out += " " + p.name + "=" + p.value;
    ex.response.Write(out);
  };
}

// The parameter route for users is registered before the literal "me", so a literal that wins
// cannot owe it to registration order. The two "oauth" routes name the parameter at the same
// position differently (appId and apiId), so the name has to come from the route that matched in
// the end, not from the position in the path.
TEST(Router, MatchesLiteralsBeforeParametersWithFallBack) {
  Router root;
  auto& api = root.Sub("/api");
  api.Get("/users/:userId", Named("GetUserDetail"));
  api.Get("/users/me/", Named("CurrentUserDetail"));
  api.Get("/apis/oauth/:appId/tokens", Named("GetAllAppTokens"));
  api.Get("/apis/oauth/:apiId/:appId/tokens", Named("GetAppTokens"));
  api.Post("/keys/preview", Named("PreviewKey"));
  api.Post("/keys/:keyId", Named("CreateCustomKey"));
  api.Post("/keys/", Named("CreateKey"));
  api.Get("/apis/new", Named("GetDummyAPI"));
  api.Put("/apis/:apiId", Named("UpdateAPIDetail"));
  api.Get("/apis/:apiId", Named("GetAPIDetail"));
  // These two make the look-up step back. For "/api/a/b/d" the literal "b" is taken first and has
  // only "c" below it, so the search returns to ":x" with the value "b" and finds "d" there.
  api.Get("/a/b/c", Named("Deep"));
  api.Get("/a/:x/d", Named("Fallback"));
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/api/users/me", 200, "CurrentUserDetail"},
      {"GET", "/api/users/me/", 200, "CurrentUserDetail"},
      {"GET", "/api/users/5f0c/", 200, "GetUserDetail userId=5f0c"},
      {"GET", "/api/apis/oauth/app1/tokens", 200, "GetAllAppTokens appId=app1"},
      {"GET", "/api/apis/oauth/api1/app1/tokens", 200, "GetAppTokens apiId=api1 appId=app1"},
      {"POST", "/api/keys/preview", 200, "PreviewKey"},
      {"POST", "/api/keys/abc", 200, "CreateCustomKey keyId=abc"},
      {"POST", "/api/keys/", 200, "CreateKey"},
      {"POST", "/api/keys", 200, "CreateKey"},
      {"GET", "/api/apis/new", 200, "GetDummyAPI"},
      // The literal "new" has no PUT route, so the parameter takes it.
      {"PUT", "/api/apis/new", 200, "UpdateAPIDetail apiId=new"},
      // "b" leads to no route ending in "d": back to the parameter.
      {"GET", "/api/a/b/d", 200, "Fallback x=b"},
      {"GET", "/api/a/b/c", 200, "Deep"},
      // No route, or a route only for other methods: 404.
      {"GET", "/api/nothing", 404, "Not Found"},
      {"DELETE", "/api/users/me", 404, "Not Found"},
      {"GET", "/api/users//", 404, "Not Found"},
  };
  // Both labels go into the failure text, since all rows share these two checks. The row
  // "/api/users//" also holds that an empty segment never becomes a userId.
  for (const auto& c : cases) {
    auto a = Call(root, c.method, c.path);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.path;
  }
}

// Many literal siblings, of equal and of different lengths, registered in no order: each is
// found, and a segment that is none of them (a prefix, one letter more or different) is not.
TEST(Router, FindsEachOfManyLiteralSiblings) {
  // The set is chosen for near misses: "us", "user" and "users" are prefixes of one another,
  // "usera", "userz" and "users" differ in the last letter only, and "AB" is there to be confused
  // with "ab".
  const std::vector<std::string> names = {"users", "apis",  "keys",  "a",        "orgs",
                                          "usera", "userz", "b",     "policies", "user",
                                          "us",    "zz",    "keys2", "AB"};
  Router root;
  auto& api = root.Sub("/api");
  for (const auto& name : names) api.Get("/" + name + "/list", Named(name));
  for (const auto& name : names) {
    auto a = Call(root, "GET", "/api/" + name + "/list");
    EXPECT_EQ(a.status, 200) << name;
    EXPECT_EQ(a.body, name);
  }
  // "ab" and "Users" differ from registered names by letter case alone, so segments compare
  // case-sensitively. The empty string gives "/api//list", whose empty middle segment matches no
  // literal.
  for (const char* miss : {"u", "use", "userb", "users2", "ab", "zzz", "Users", ""}) {
    EXPECT_EQ(Call(root, "GET", std::string("/api/") + miss + "/list").status, 404) << miss;
  }
}

TEST(Router, TheFirstOfTwoEqualRegistrationsServes) {
  Router root;
  // Parameter names do not make paths different: "/x/:a" and "/x/:b" are the same path, and the
  // answer "first a=1" shows that the parameter name of the first registration is kept along with
  // its handler.
  root.Get("/x/:a", Named("first"));
  root.Get("/x/:b", Named("second"));
  root.Get("/y", Named("first y"));
  root.Get("/y/", Named("second y"));
  EXPECT_EQ(Call(root, "GET", "/x/1").body, "first a=1");
  EXPECT_EQ(Call(root, "GET", "/y").body, "first y");
}

TEST(Router, MiddlewareSeesThePatternOfTheRouteAsRegistered) {
  Router root;
  std::vector<std::string> seen;
  auto& api = root.Sub("/api");
  // The pattern is a view into the router's own storage, so it is copied into a string here.
  // Reading it after next() also shows that it is still set once the handler has returned.
  api.Use([&](Exchange& ex, const Next& next) {
    next();
    seen.emplace_back(ex.route_pattern);
  });
  api.Get("/apis/", Named("list"));
  api.Get("/apis/:apiId/keys/:keyId", Named("key"));
  Call(root, "GET", "/api/apis");
  Call(root, "GET", "/api/apis/a1/keys/k1");
  // The request was "/api/apis" without a trailing slash, yet the pattern has one: it is the text
  // given at registration with the prefix in front, not the path of the request.
  EXPECT_EQ(seen, (std::vector<std::string>{"/api/apis/", "/api/apis/:apiId/keys/:keyId"}));
}

TEST(Router, OptionsListsTheMethodsOfAPath) {
  Router root;
  root.Get("/things/:id", Named("get"));
  root.Put("/things/:id", Named("put"));
  root.Post("/other", Named("post"));
  // No OPTIONS route is registered, so the router makes this answer from the methods found at the
  // path. POST belongs to "/other" and must not be listed, and a path without any route stays a
  // 404.
  auto a = Call(root, "OPTIONS", "/things/7");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Access-Control-Allow-Methods"), "GET, PUT");
  EXPECT_EQ(Call(root, "OPTIONS", "/none").status, 404);
}

TEST(Router, RootMiddlewareRunsForEveryRequestAndSubMiddlewareOnlyForItsRoutes) {
  std::vector<std::string> trace;
  // Makes a middleware that records its name and passes the request on. `trace` is held by
  // reference and so has to be declared before the routers that keep these closures; the name is a
  // copy.
  auto mark = [&trace](std::string name) {
    return [&trace, name](Exchange&, const Next& next) {
      trace.push_back(name);
      next();
    };
  };
  Router root;
  root.Use(mark("root1")).Use(mark("root2"));
  auto& api = root.Sub("/api");
  api.Use(mark("api"));
  auto& inner = api.Sub("/inner");
  inner.Use(mark("inner"));
  inner.Get("/x", Named("x"));
  api.Get("/y", Named("y"));
  root.Get("/z", Named("z"));
  // A sub-router with prefix "/" adds nothing to the path but still has a chain of its own: "/w"
  // runs "sibling", while "/z", registered on the root itself, does not.
  auto& sibling = root.Sub("/");
  sibling.Use(mark("sibling"));
  sibling.Get("/w", Named("w"));

  struct Case {
    const char* path;
    std::vector<std::string> trace;
    int status;
  } cases[] = {
      {"/api/inner/x", {"root1", "root2", "api", "inner"}, 200},
      {"/api/y", {"root1", "root2", "api"}, 200},
      {"/z", {"root1", "root2"}, 200},
      {"/w", {"root1", "root2", "sibling"}, 200},
      {"/api/missing", {"root1", "root2"}, 404},
  };
  // The trace is emptied for each row because the closures keep appending to the same vector. In
  // the row "/api/missing" the "api" middleware stays out although the path lies below its prefix:
  // a sub-router's chain belongs to its routes, and no route matched.
  for (const auto& c : cases) {
    trace.clear();
    EXPECT_EQ(Call(root, "GET", c.path).status, c.status) << c.path;
    EXPECT_EQ(trace, c.trace) << c.path;
  }
}

// A route may hand its request to another router (as a host router does): each router runs
// its own middleware once, the inner one inside the outer one's chain.
TEST(Router, ARouterServedFromAnotherRoutesRouteRunsItsOwnChain) {
  std::vector<std::string> trace;
  // Recording on both sides of next() shows nesting as well as order: a middleware's "done" may
  // appear only after everything inside it has finished.
  auto mark = [&trace](std::string name) {
    return [&trace, name](Exchange&, const Next& next) {
      trace.push_back(name);
      next();
      trace.push_back(name + " done");
    };
  };
  Router inner;
  inner.Use(mark("inner"));
  inner.Sub("/a").Use(mark("inner-sub")).Get("/:y", Named("inner-route"));
  Router outer;
  outer.Use(mark("outer"));
  // The handler passes the same request and response to the second router, which fills the path
  // parameters afresh. That is why the body reads "y=1", with nothing left of the outer route's
  // "x".
  outer.Sub("/a").Use(mark("outer-sub")).Get("/:x", [&](Exchange& ex) {
    inner.Serve(ex.request, ex.response);
  });
  // The second round must give the same trace as the first, so serving one request may leave
  // nothing behind that changes the chain of the next.
  for (int round = 0; round < 2; ++round) {
    trace.clear();
    auto answer = Call(outer, "GET", "/a/1");
    EXPECT_EQ(answer.body, "inner-route y=1");
    EXPECT_EQ(trace, (std::vector<std::string>{"outer", "outer-sub", "inner", "inner-sub",
                                               "inner-sub done", "inner done", "outer-sub done",
                                               "outer done"}));
  }
}

TEST(Router, MiddlewareThatAnswersStopsTheChain) {
  bool handler_ran = false;
  Router root;
  // The header is set before next(), so it is already in place whatever answers further in: the
  // 401 of the guard below, or the 404 for a path without a route.
  root.Use([](Exchange& ex, const Next& next) {
    ex.response.Header().Set("X-Frame-Options", "DENY");
    next();
  });
  auto& guarded = root.Sub("/admin");
  // Returning without calling next() is what ends the chain. The request in this test carries no
  // "admin-auth" field, so the guard answers and the handler's flag stays false.
  guarded.Use([](Exchange& ex, const Next& next) {
    if (ex.request.headers.Get("admin-auth").empty()) {
      ex.response.WriteHeader(401);
      return;
    }
    next();
  });
  guarded.Get("/x", [&](Exchange& ex) {
    handler_ran = true;
    ex.response.Write("in");
  });
  auto a = Call(root, "GET", "/admin/x");
  EXPECT_EQ(a.status, 401);
  EXPECT_FALSE(handler_ran);
  EXPECT_EQ(a.headers.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(Call(root, "GET", "/nope").headers.Get("X-Frame-Options"), "DENY");
}

TEST(Router, RequestObjectsAreSharedAlongTheChain) {
  struct Session {
    std::string user;
  };
  Router root;
  auto& api = root.Sub("/api");
  api.Use([](Exchange& ex, const Next& next) {
    ex.Get<Session>().user = "alice";
    next();
  });
  api.Get("/me", [](Exchange& ex) { ex.response.Write(ex.Get<Session>().user); });
  // Find is used here because Get would create the session it is asked about. The middleware of
  // "/api" does not run for "/anon", so no Session exists and Find gives null.
  root.Get("/anon", [](Exchange& ex) { ex.response.Write(ex.Find<Session>() ? "set" : "unset"); });
  EXPECT_EQ(Call(root, "GET", "/api/me").body, "alice");
  EXPECT_EQ(Call(root, "GET", "/anon").body, "unset");
}

// Each N makes a distinct type, and the exchange keys its objects by type, so one template
// supplies as many separate objects as a test wants.
template <int N>
struct Numbered {
  int value = N;
  std::vector<int> held;  // an object with storage of its own, freed with the exchange
};

// An exchange lists its first few objects in place and the rest beside: each type keeps its
// one object whichever list it is in.
TEST(Router, AnExchangeKeepsOneObjectPerTypeHoweverManyTypes) {
  http::Request req;
  http::Response res;
  Exchange ex(req, res);
  // Calls `each` on the exchange's object of every Numbered type in the sequence, from the first N
  // to the last, creating those that do not exist yet.
  auto visit = [&]<int... N>(std::integer_sequence<int, N...>, auto each) {
    (each(ex.Get<Numbered<N>>()), ...);
  };
  // Seven types overflow the four slots inside the exchange: with these visits in order, 0 to 3
  // are held in place and 4 to 6 go to the vector beside them.
  constexpr auto kTypes = std::make_integer_sequence<int, 7>{};
  EXPECT_EQ(ex.Find<Numbered<0>>(), nullptr);
  // The first pass creates the objects and marks each with its own number; the second must find
  // the same ones. A fresh object would have an empty `held`, and a mixed-up one the wrong number.
  visit(kTypes, [](auto& object) {
    EXPECT_EQ(object.held.size(), 0u);
    object.held.assign(100, object.value);
  });
  EXPECT_NE(ex.Find<Numbered<6>>(), nullptr);
  visit(kTypes, [](auto& object) {
    // This has to be an ASSERT: front() on an empty vector is undefined, and the early return
    // leaves just this one call of the lambda.
    ASSERT_EQ(object.held.size(), 100u);
    EXPECT_EQ(object.held.front(), object.value);
  });
  EXPECT_EQ(&ex.Get<Numbered<5>>(), ex.Find<Numbered<5>>());
}

// An object the caller holds is the request's own: what the chain writes lands in it.
TEST(Router, AnObjectPutByTheCallerIsTheOneTheChainSees) {
  struct Session {
    std::string user;
  };
  Router root;
  root.Use([](Exchange& ex, const Next& next) {
    ex.Get<Session>().user += "+mw";
    next();
  });
  root.Get("/me", [](Exchange& ex) { ex.response.Write(ex.Find<Session>()->user); });
  http::Request req;
  req.method = "GET";
  req.path = "/me";
  http::Response res;
  Exchange ex(req, res);
  Session held{"alice"};
  // Put must come before anything asks for a Session. Keep appends without looking for an earlier
  // entry and Find returns the first one, so an object put after a Get would never be seen.
  ex.Put(held);
  root.Serve(ex);
  EXPECT_EQ(res.Body(), "alice+mw");
  EXPECT_EQ(held.user, "alice+mw");
  EXPECT_EQ(ex.Find<Session>(), &held);
}

TEST(HostRouter, FirstMatchingHostAndPrefixServes) {
  HostRouter outer;
  auto named = [](std::string name) {
    return [name](http::Request&, http::Response& res) { res.Write(name); };
  };
  // Order matters here: the route for any host comes first, so "/playground/ui" goes to it even on
  // portal.test. A prefix ends at a segment boundary, which is why "/playgroundx" falls through to
  // the portal. No route with an empty host covers "/", so other.test gets 404.
  outer.Add("", "/playground", named("playground"));
  outer.Add("dash.test:3000", "/", named("dashboard"));
  outer.Add("portal.test", "/", named("portal"));
  struct Case {
    const char* host;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"dash.test:3000", "/api/x", 200, "dashboard"},
      {"dash.test", "/api/x", 404, "Not Found"},  // the host as sent, port included
      {"portal.test", "/", 200, "portal"},
      {"portal.test", "/playground/ui", 200, "playground"},
      {"portal.test", "/playgroundx", 200, "portal"},
      {"other.test", "/", 404, "Not Found"},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.method = "GET";
    req.path = c.path;
    req.headers.Set("Host", c.host);
    http::Response res;
    outer.Serve(req, res);
    EXPECT_EQ(res.Written() ? res.Status() : 200, c.status) << c.host << c.path;
    EXPECT_EQ(res.Body(), c.body) << c.host << c.path;
  }
}

TEST(HostRouter, MarksAreThoseOfTheRouteTheRequestWouldReach) {
  Router api_host;
  // The note is compared by pointer below, so the test holds the very object that was registered.
  auto note = std::make_shared<const std::string>("the language route's own");
  api_host.Handle("GET", "/api/apis/:apiId", Named("one"), {1});
  auto& sub = api_host.Sub("/api");
  sub.Handle("GET", "/language", Named("language"), {3, note});
  sub.Handle("POST", "/apis/", Named("add"));
  sub.Handle("GET", "/usage/:from/:to", Named("usage"), {5});
  api_host.Handle("GET", "/api/apis/list", Named("literal"), {4});
  Router other;
  other.Handle("GET", "/api/language", Named("portal"), {8});
  HostRouter outer;
  outer.Add(
      "portal.test", "/", [](http::Request&, http::Response&) {}, &other);
  // No router is given with this handler, so MarksOf can tell nothing about it and returns null,
  // although Serve would call the handler.
  outer.Add("unknown.test", "/", [](http::Request&, http::Response&) {});
  outer.Add(
      "", "/", [&](http::Request& req, http::Response& res) { api_host.Serve(req, res); },
      &api_host);
  struct Case {
    std::string method, path, host;
    std::optional<unsigned> flags;  // nullopt: no route
    std::string params;             // name=value, as serving would fill them
  };
  // The POST row expects flags of 0 with marks that are not null: a route registered without marks
  // is still told apart from no route. In "//api/usage/a%2Fb/2/" the "%2F" does not split the
  // segment and reaches the parameter undecoded.
  for (const Case& c : {
           Case{"GET", "/api/language", "", 3},
           Case{"GET", "/api/language/", "", 3},
           Case{"GET", "/api/apis/17", "", 1, "apiId=17"},
           Case{"GET", "/api/apis/list", "", 4},
           Case{"GET", "//api/usage/a%2Fb/2/", "", 5, "from=a%2Fb to=2"},
           Case{"POST", "/api/apis/", "", 0},
           Case{"PUT", "/api/language", "", std::nullopt},
           Case{"GET", "/api/nothing", "", std::nullopt},
           Case{"GET", "/api/language", "portal.test", 8},
           Case{"GET", "/api/language", "unknown.test", std::nullopt},
       }) {
    http::Request request;
    request.method = c.method;
    request.path = c.path;
    if (!c.host.empty()) request.headers.Set("Host", c.host);
    // Starts with a stale entry, so a look-up that appended to the vector instead of replacing its
    // contents would show "left=over" in the result.
    std::vector<http::PathParam> params = {{"left", "over"}};
    const RouteMarks* marks = outer.MarksOf(request, &params);
    ASSERT_EQ(marks != nullptr, c.flags.has_value()) << c.method << " " << c.path << " " << c.host;
    if (marks == nullptr) continue;
    EXPECT_EQ(marks->flags, *c.flags) << c.method << " " << c.path << " " << c.host;
    EXPECT_EQ(marks->note, c.flags == 3u ? note : nullptr) << c.path;
    EXPECT_EQ(outer.MarksOf(request), marks);  // the same without the parameters
    std::string found;
    for (const auto& p : params) found += (found.empty() ? "" : " ") + p.name + "=" + p.value;
    EXPECT_EQ(found, c.params) << c.path;
    // What serving leaves in the request.
    http::Response response;
    outer.Serve(request, response);
    std::string served;
    for (const auto& p : request.params)
      served += (served.empty() ? "" : " ") + p.name + "=" + p.value;
    // Only the route for any host really serves through a router. The handlers for the two named
    // hosts do nothing, so their requests have no filled parameters to compare.
    if (c.host.empty()) { EXPECT_EQ(served, found) << c.path; }
  }
}

// A route found ahead of serving serves as found while it is offered, for the request it was
// found for with its method and path unchanged; anything else is looked up again.
TEST(Router, ARouteFoundAheadServesWithoutALookUpWhileOffered) {
  Router root;
  root.Handle("GET", "/apis/:apiId", Named("api"));
  root.Handle("GET", "/apis/list", Named("list"));
  auto& sub = root.Sub("/v2");
  sub.Use([](Exchange& ex, const Next& next) {
    ex.response.Write("sub: ");
    next();
  });
  sub.Handle("GET", "/apis/:apiId", Named("v2"));
  Router other;
  other.Handle("GET", "/apis/:apiId", Named("other"));
  auto serve = [](const Router& router, http::Request& request) {
    http::Response response;
    router.Serve(request, response);
    return std::string(response.Body());
  };
  // The request lives on the heap because a FoundRoute remembers its address; handing the pointer
  // around leaves that address unchanged.
  auto request_for = [](std::string path) {
    auto request = std::make_unique<http::Request>();
    request->method = "GET";
    request->path = std::move(path);
    return request;
  };

  auto request = request_for("/apis/17");
  FoundRoute found;
  ASSERT_TRUE(root.MarksOf(*request, &request->params, &found));
  ASSERT_TRUE(found);
  // Taken as found: the parameters are not filled again (changed here to show it).
  request->params[0].value = "as-found";
  {
    // From here to the end of the block the find is on offer to Serve on this thread. Each check
    // below changes one thing that the match depends on: the request object, the router, the
    // method, then the path.
    const ServeFound offer(found);
    EXPECT_EQ(serve(root, *request), "api apiId=as-found");
    auto twin = request_for("/apis/17");
    EXPECT_EQ(serve(root, *twin), "api apiId=17");
    EXPECT_EQ(serve(other, *request), "other apiId=17");
    // Serving through `other` looked the route up and overwrote the parameters with 17, so the
    // marker goes back in.
    request->params[0].value = "as-found";
    request->method = "HEAD";
    EXPECT_EQ(serve(root, *request), "Not Found");
    request->method = "GET";
    request->path = "/apis/list";
    EXPECT_EQ(serve(root, *request), "list");
  }
  request->path = "/apis/17";
  // With the offer gone the marker must be overwritten by a real look-up, which gives 17 again.
  request->params = {{"apiId", "as-found"}};
  EXPECT_EQ(serve(root, *request), "api apiId=17");  // no longer offered

  // A route below a sub-router runs that router's middleware when taken as found, too.
  auto below = request_for("/v2/apis/9");
  FoundRoute found_below;
  ASSERT_TRUE(root.MarksOf(*below, &below->params, &found_below));
  const ServeFound offer(found_below);
  EXPECT_EQ(serve(root, *below), "sub: v2 apiId=9");

  // Without the request's own parameters to serve with, nothing is found for serving.
  FoundRoute not_kept;
  // Taking a route as found skips filling the parameters. Values written to some other vector
  // would be missing from the request, so the marks are returned but `found` stays empty.
  std::vector<http::PathParam> elsewhere;
  ASSERT_TRUE(root.MarksOf(*request, &elsewhere, &not_kept));
  EXPECT_FALSE(not_kept);
}

// A thread keeps the routes it found, by method and path: asked again, it answers what a fresh
// look-up of the route as it stands would, whatever was asked in between.
TEST(Router, MarksAskedAgainAreThoseOfTheRoutesAsTheyStand) {
  Router root;
  root.Handle("GET", "/apis/:apiId", Named("api"), {1});
  root.Handle("GET", "/usage/:from/:to", Named("usage"), {2});
  Router twin;
  twin.Handle("GET", "/apis/:apiId", Named("twin"), {5});
  // Builds a new request each time, so a kept answer can be recognised by method and path alone,
  // never by the request's address. The result is the flags followed by the parameters, such as "2
  // from=a to=b", or "none".
  auto ask = [](const Router& router, std::string method, std::string path) {
    http::Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    std::vector<http::PathParam> params = {{"left", "over"}};
    const RouteMarks* marks = router.MarksOf(request, &params);
    if (marks == nullptr) return std::string("none");
    std::string out = std::to_string(marks->flags);
    for (const auto& p : params) out += " " + p.name + "=" + p.value;
    return out;
  };
  // The second round repeats every question after the others have been asked in between. `twin`
  // has the same path as `root` with other flags, so an answer kept for one router must not be
  // given for the other.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(ask(root, "GET", "/apis/17"), "1 apiId=17");
    EXPECT_EQ(ask(root, "GET", "/apis/18"), "1 apiId=18");
    EXPECT_EQ(ask(twin, "GET", "/apis/17"), "5 apiId=17");
    EXPECT_EQ(ask(root, "HEAD", "/apis/17"), "none");
    EXPECT_EQ(ask(root, "GET", "//apis/17/"), "1 apiId=17");
    EXPECT_EQ(ask(root, "GET", "/usage/a/b"), "2 from=a to=b");
    EXPECT_EQ(ask(root, "GET", "/nothing"), "none");
  }
  // A literal route added later wins its path from then on.
  EXPECT_EQ(ask(root, "GET", "/apis/17"), "1 apiId=17");
  // The path was asked just before this registration, so its old answer may still be kept; adding
  // a route has to make that answer void.
  root.Handle("GET", "/apis/17", Named("literal"), {3});
  EXPECT_EQ(ask(root, "GET", "/apis/17"), "3");
  EXPECT_EQ(ask(root, "GET", "/apis/18"), "1 apiId=18");
  // Routers made one after the other (at the same place, as likely as not) answer for
  // themselves.
  for (unsigned i = 0; i < 3; ++i) {
    // Each router is destroyed before the next is made, and the allocator may reuse its address.
    // An address is therefore not enough to tell whose answer was kept; the flags 10, 11 and 12
    // show any mix-up.
    auto fresh = std::make_unique<Router>();
    fresh->Handle("GET", "/apis/:apiId", Named("fresh"), {10 + i});
    EXPECT_EQ(ask(*fresh, "GET", "/apis/17"), std::to_string(10 + i) + " apiId=17");
  }
  // More paths than a thread keeps: each gets its own route and values.
  for (int round = 0; round < 2; ++round) {
    // Each number appears in both values, so an answer belonging to another path is noticed: for 7
    // the path "/usage/7/x7" must give "2 from=7 to=x7".
    for (int i = 0; i < 100; ++i) {
      const std::string id = std::to_string(i);
      EXPECT_EQ(ask(root, "GET", "/usage/" + id + "/x" + id), "2 from=" + id + " to=x" + id);
    }
  }
  // A path too long to be kept is looked up each time.
  const std::string long_id(400, 'z');
  EXPECT_EQ(ask(root, "GET", "/apis/" + long_id), "1 apiId=" + long_id);
  EXPECT_EQ(ask(root, "GET", "/apis/" + long_id), "1 apiId=" + long_id);
}

// The host router takes the host route found ahead for the request it was found for; any
// other request, or another host router, chooses again.
TEST(HostRouter, AHostRouteFoundAheadServesWhileOffered) {
  Router api;
  api.Handle("GET", "/apis/:apiId", Named("api"));
  Router portal;
  portal.Handle("GET", "/apis/:apiId", Named("portal"));
  HostRouter outer;
  // The handler and the router pointer name the same router. They must agree, since MarksOf asks
  // the pointer while Serve calls the handler.
  outer.Add(
      "portal.test", "/", [&](http::Request& q, http::Response& a) { portal.Serve(q, a); },
      &portal);
  outer.Add(
      "", "/", [&](http::Request& q, http::Response& a) { api.Serve(q, a); }, &api);
  HostRouter other;
  other.Add("", "/", [](http::Request&, http::Response& a) { a.Write("other"); });
  auto serve = [](const HostRouter& router, http::Request& request) {
    http::Response response;
    router.Serve(request, response);
    return std::string(response.Body());
  };

  http::Request request;
  request.method = "GET";
  request.path = "/apis/7";
  request.headers.Set("Host", "portal.test");
  FoundRoute found;
  ASSERT_TRUE(outer.MarksOf(request, &request.params, &found));
  const ServeFound offer(found);
  // Nothing between the look-up and the host router asks the host again.
  request.headers.Set("Host", "api.test");
  EXPECT_EQ(serve(outer, request), "portal apiId=7");
  EXPECT_EQ(serve(other, request), "other");
  // The copy is equal in content but has another address, so the host is chosen anew, now by
  // "api.test", which only the route for any host takes.
  http::Request twin = request;
  EXPECT_EQ(serve(outer, twin), "api apiId=7");
  request.path = "/apis/8";
  EXPECT_EQ(serve(outer, request), "api apiId=8");

  // A request no host route takes leaves nothing found to be served.
  http::Request lost;
  lost.method = "GET";
  lost.path = "/apis/7";
  HostRouter empty;
  // `found` still holds the portal route from above, so the check after this call shows that a
  // failed look-up clears it.
  EXPECT_FALSE(empty.MarksOf(lost, &lost.params, &found));
  EXPECT_FALSE(found);
}

TEST(SwappableHandler, ServesWhatWasStoredLast) {
  SwappableHandler current;
  auto answer = [](std::string text) {
    return std::make_shared<const http::Handler>(
        [text](http::Request&, http::Response& res) { res.Write(text); });
  };
  // The handler is taken before anything is stored and then used for both requests, so it has to
  // read the holder at each call and not keep what was there when it was made.
  http::Handler serve = current.AsHandler();
  current.Store(answer("old"));
  http::Request req;
  http::Response res;
  serve(req, res);
  EXPECT_EQ(res.Body(), "old");
  current.Store(answer("new"));
  http::Response res2;
  serve(req, res2);
  EXPECT_EQ(res2.Body(), "new");
}

// Gives each test a small tree of files on disk and a root router that serves it ahead of a few
// routes whose paths collide with the files.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time out of each other's
    // tree.
    dir_ = std::filesystem::temp_directory_path() / ("orv-static-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "assets");
    std::ofstream(dir_ / "assets" / "app.css") << "body{}";
    std::ofstream(dir_ / "index.html") << "<html></html>";
    // Lies next to the served directory, so that a request with "/../" has a real file to reach
    // and its 404 cannot come from the file being absent.
    std::ofstream(dir_.parent_path() / "orv-outside.txt") << "secret";
    // As middleware of the root, the file server sees a request before any route is looked up. The
    // two routes below sit on a directory and on a file's path, to show what it passes on.
    root_.Use(StaticFiles(http::DiskFiles(dir_.string())));
    root_.Get("/assets", Named("route"));
    root_.Post("/index.html", Named("posted"));
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    std::filesystem::remove(dir_.parent_path() / "orv-outside.txt");
  }
  std::filesystem::path dir_;
  Router root_;
};

TEST_F(StaticFilesTest, ServesExistingFilesAndPassesEverythingElseOn) {
  auto css = Call(root_, "GET", "/assets/app.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(css.headers.Get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(css.headers.Get("Last-Modified").empty());
  EXPECT_EQ(Call(root_, "GET", "/assets").body, "route");        // a directory
  EXPECT_EQ(Call(root_, "POST", "/index.html").body, "posted");  // not GET or HEAD
  EXPECT_EQ(Call(root_, "GET", "/missing.js").status, 404);
  EXPECT_EQ(Call(root_, "GET", "/../orv-outside.txt").status, 404);  // cannot leave the tree
}

TEST_F(StaticFilesTest, HonoursRangesAndModificationDates) {
  auto ask = [&](const char* name, std::string value) {
    http::Request req;
    req.method = "GET";
    req.path = "/index.html";
    req.headers.Set(name, value);
    http::Response res;
    root_.Serve(req, res);
    return std::make_pair(res.Status(), std::string(res.Body()));
  };
  // The file is "<html></html>", 13 bytes. Range ends are inclusive, so 1-4 gives "html"; "-3"
  // means the last three bytes, "ml>"; and 100 lies past the end, hence 416.
  EXPECT_EQ(ask("Range", "bytes=1-4"), std::make_pair(206, std::string("html")));
  EXPECT_EQ(ask("Range", "bytes=-3"), std::make_pair(206, std::string("ml>")));
  EXPECT_EQ(ask("Range", "bytes=100-").first, 416);
  // The file was written moments ago and HTTP dates carry whole seconds, so a minute is added to
  // make the date surely later than the file's.
  EXPECT_EQ(ask("If-Modified-Since", http::FormatHttpDate(std::time(nullptr) + 60)).first, 304);
  EXPECT_EQ(ask("If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT").first, 200);
}

TEST(HttpDates, TheCurrentDateIsTheFormattedPresentSecond) {
  // The clock may tick over during the test, so the formatted date is bracketed by two readings
  // instead of being compared with one.
  std::time_t before = std::time(nullptr);
  std::string now = http::HttpDateNow();
  std::time_t after = std::time(nullptr);
  auto parsed = http::ParseHttpDate(now);
  ASSERT_TRUE(parsed) << now;
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed, after);
  EXPECT_EQ(http::FormatHttpDate(*parsed), now);
}

TEST(MimeTypes, RegisteredExtensionsWin) {
  // Has to run before the registration to show that the type was unknown until then. The
  // registered ".woff2" then matches "WOFF2", so letter case does not count, and the dot in the
  // directory name "a.d" is not taken for an extension.
  EXPECT_EQ(http::MimeTypeByExtension("a/b.WOFF2"), "");
  http::RegisterMimeType(".woff2", "font/woff2");
  EXPECT_EQ(http::MimeTypeByExtension("a/b.WOFF2"), "font/woff2");
  EXPECT_EQ(http::MimeTypeByExtension("a.d/noext"), "");
}

}  // namespace
}  // namespace orv::platform::router
