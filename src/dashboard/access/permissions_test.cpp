/*
 * Checks which permission group a route pattern falls to and whether given rights then allow a
 * request. Fixed cases and a grid of groups by levels hand patterns straight to the decision,
 * while later tests take patterns, methods and groups from the declared route table, so the table
 * and the decision are held against each other. The last test sends differently spelt paths
 * through a real router whose guard makes the decision, and compares the outcome with a small
 * second implementation of the level rules. The caller is the same fixed user id throughout, and
 * no test depends on another having run.
 */
#include "dashboard/access/permissions.hpp"

#include "dashboard/route_tables/route_tables.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/message/message.hpp"
#include "platform/router/router.hpp"

namespace orv::dashboard::access {

using web::ApiRoute;
namespace {

// The cases below fill this by position, so the order of the fields matters, and a new field
// belongs at the end with a default. An empty `user_id_param` stands for a route without a
// ":userId" segment.
struct Case {
  const char* name;
  UserPermissionObject rights;
  const char* method;
  const char* route;
  bool permitted;
  const char* user_id_param = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Case`. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Has to stay a valid id of 24 hex digits, because the cases dereference the result of `FromHex`
// without a check. The refused password resets are built around it: one id differs in the last
// digit only, the other has one more character at the end.
constexpr const char* kUserId = "5e9d9544a1dcd60001d0ed20";

// Uses the overload that takes the id in hex, with `kUserId` as the caller. `user_id_param` is the
// user the route is about, so the caller acts on their own account only when the two are equal.
bool Permits(std::string_view method, std::string_view route, const UserPermissionObject& rights,
             std::string_view user_id_param = "") {
  return IsPermitted({.method = method, .pattern = route, .user_id = user_id_param}, rights,
                     kUserId);
}

class PermissionCases : public ::testing::TestWithParam<Case> {};

TEST_P(PermissionCases, Decides) {
  const Case& c = GetParam();
  const ServedRoute request{.method = c.method, .pattern = c.route, .user_id = c.user_id_param};
  EXPECT_EQ(IsPermitted(request, c.rights, kUserId), c.permitted) << c.method << " " << c.route;
  // Both overloads have to agree on each case. The one taking an `ObjectId` makes the hex form
  // only for the password reset rule, so the reset cases are the ones that exercise that
  // conversion.
  EXPECT_EQ(IsPermitted(request, c.rights, *record::ObjectId::FromHex(kUserId)), c.permitted)
      << c.method << " " << c.route << ", the id given as itself";
}

// Each name becomes part of a test's name, so it has to be unique and made of letters and digits.
// Several cases come in pairs that pin an order of rules. With "apis" denied and "keys" at write,
// "/api/apis/:apiId" is refused but "/api/apis/:apiId/keys/" passes, since the keys row is met
// first. An administrator passes with no "apis" entry, or with one at read, but not with one at
// deny.
INSTANTIATE_TEST_SUITE_P(
    Table, PermissionCases,
    ::testing::Values(
        Case{"ReadAllowsGet", {{"apis", "read"}}, "GET", "/api/apis/", true},
        Case{"ReadRefusesPost", {{"apis", "read"}}, "POST", "/api/apis/", false},
        Case{"ReadRefusesHead", {{"apis", "read"}}, "HEAD", "/api/apis/", false},
        Case{"WriteAllowsGet", {{"apis", "write"}}, "GET", "/api/apis/", true},
        Case{"WriteAllowsPost", {{"apis", "write"}}, "POST", "/api/apis/", true},
        Case{"DenyRefusesApi",
             {{"apis", "deny"}, {"keys", "write"}},
             "GET",
             "/api/apis/:apiId",
             false},
        Case{"KeysRowBeforeApisRow",
             {{"apis", "deny"}, {"keys", "write"}},
             "GET",
             "/api/apis/:apiId/keys/",
             true},
        Case{"DenyBeatsAdministrator",
             {{"apis", "deny"}, {"IsAdmin", "admin"}},
             "GET",
             "/api/apis/",
             false},
        Case{"AdminLevelIsNoAccess",
             {{"analytics", "admin"}},
             "GET",
             "/api/usage/:sday/:smonth/:syear/:eday/:emonth/:eyear",
             false},
        Case{"OwnPasswordResetWithRead",
             {{"users", "read"}},
             "POST",
             "/api/users/:userId/actions/reset",
             true,
             kUserId},
        Case{"OtherPasswordResetWithRead",
             {{"users", "read"}},
             "POST",
             "/api/users/:userId/actions/reset",
             false,
             "5e9d9544a1dcd60001d0ed21"},
        Case{"LongerIdPasswordResetWithRead",
             {{"users", "read"}},
             "POST",
             "/api/users/:userId/actions/reset",
             false,
             "5e9d9544a1dcd60001d0ed20x"},
        Case{"OwnIdOnAnotherUserRouteWithRead",
             {{"users", "read"}},
             "PUT",
             "/api/users/:userId/actions/revoke",
             false,
             kUserId},
        Case{"LanguageOpenToDenied",
             {{"apis", "deny"}, {"users", "deny"}},
             "GET",
             "/api/language",
             true},
        Case{"GraphqlOpenToDenied", {{"apis", "deny"}}, "POST", "/graphql", true},
        Case{"DenyOnlyIsNoAdministrator", {{"apis", "deny"}}, "PUT", "/api/portal/cname", false},
        Case{
            "UnmatchedPathAdministrator", {{"IsAdmin", "admin"}}, "PUT", "/api/portal/cname", true},
        Case{"UnmatchedPathIsAdminRead", {{"IsAdmin", "read"}}, "PUT", "/api/portal/cname", false},
        Case{"UnmatchedPathEmptyRights", {}, "PUT", "/api/portal/cname", false},
        Case{"EmptyRightsGrantNothing", {}, "GET", "/api/apis/", false},
        Case{"AdministratorWithoutGroupRight",
             {{"IsAdmin", "admin"}},
             "DELETE",
             "/api/apis/:apiId",
             true},
        Case{"AdministratorWithReadOnlyGroup",
             {{"IsAdmin", "admin"}, {"apis", "read"}},
             "POST",
             "/api/apis/",
             true},
        Case{"SingularGroupStandsIn", {{"user_group", "write"}}, "POST", "/api/usergroups/", true},
        Case{"SingularGroupStandsInAmongMany",
             {{"user_group", "write"},
              {"apis", "read"},
              {"keys", "read"},
              {"hooks", "read"},
              {"log", "read"}},
             "POST",
             "/api/usergroups/",
             true},
        Case{"PluralGroupWins",
             {{"user_group", "write"}, {"user_groups", "read"}},
             "POST",
             "/api/usergroups/",
             false},
        Case{"AllKeysNeedsKeys", {{"apis", "write"}}, "GET", "/api/apis/keys/", false},
        Case{"AllKeysWithKeys", {{"keys", "read"}}, "GET", "/api/apis/keys/", true},
        // A row's word in a parameter's place decides nothing: only administrators here.
        Case{"CacheRouteIsNoGraphql", {{"apis", "read"}}, "DELETE", "/api/cache/:apiId", false},
        Case{
            "CacheRouteAdministrator", {{"IsAdmin", "admin"}}, "DELETE", "/api/cache/:apiId", true},
        Case{"NoRouteNoRow", {{"apis", "write"}}, "GET", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every group of the table at every level, on a route it decides. The expectations per level
// are the rule: read is GET only, write is everything, admin and deny are nothing.
TEST(PermissionTable, EveryGroupAtEveryLevel) {
  // A group may appear with several routes, because different parts of the API lead to the same
  // group.
  struct GroupRoute {
    const char* group;
    const char* route;
  };
  const std::vector<GroupRoute> groups = {
      {"analytics", "/api/usage/apis/:sday/:smonth/:syear/:eday/:emonth/:eyear"},
      {"analytics", "/api/uptime/count/:sday/:smonth/:syear/:eday/:emonth/:eyear"},
      {"analytics", "/api/errors/count/:sday/:smonth/:syear/:eday/:emonth/:eyear"},
      {"analytics", "/api/activity/keys/:sday/:smonth/:syear/:eday/:emonth/:eyear"},
      {"users", "/api/users/"},
      {"user_groups", "/api/usergroups/"},
      {"oauth", "/api/apis/oauth/:apiId/:appId"},
      {"oauth", "/api/apis/oauth/:apiId"},
      {"keys", "/api/apis/keys/basic/:username"},
      {"keys", "/api/apis/keys/"},
      {"apis", "/api/apis/export/:apiId"},
      {"keys", "/api/apis/:apiId/keys/"},
      {"apis", "/api/apis/:apiId"},
      {"apis", "/api/debug"},
      {"hooks", "/api/hooks/"},
      {"apis", "/api/designer/test"},
      {"keys", "/api/keys/"},
      {"apis", "/api/versions/registered/"},
      {"apis", "/api/versions/"},
      {"apis", "/api/import/swagger"},
      {"websockets", "/api/notifications"},
      {"policies", "/api/portal/policies"},
      {"portal", "/api/portal/configuration"},
      {"portal", "/api/portal/catalogue"},
      {"portal", "/api/portal/requests"},
      {"portal", "/api/portal/developers"},
      {"portal", "/api/portal/pages"},
      {"portal", "/api/portal/menus"},
      {"portal", "/api/portal/css"},
      {"portal", "/api/portal/documentation/"},
      {"log", "/api/logs"},
      {"idm", "/api/oib/profiles"},
      {"certs", "/api/certs"},
      {"system", "/api/system/nodes"},
  };
  // `get` is the answer expected for GET and `write` the one for the other five methods tried,
  // HEAD and OPTIONS among them. A user at read may therefore GET a route but not send HEAD to it.
  struct LevelRule {
    const char* level;
    bool get;
    bool write;
  };
  const std::vector<LevelRule> levels = {{"read", true, false},
                                         {"write", true, true},
                                         {"admin", false, false},
                                         {"deny", false, false}};

  for (const auto& gr : groups) {
    // An assertion rather than an expectation: with the wrong group, the level checks below would
    // be testing a right that does not decide the route. A mismatch ends the whole test, so later
    // entries are not tried.
    ASSERT_EQ(PermissionGroupFor(gr.route), std::optional<std::string_view>(gr.group)) << gr.route;
    for (const auto& rule : levels) {
      // A second, unrelated right keeps the map from being judged on emptiness alone; a user
      // may hold a few rights or many, before and after the one that decides.
      for (const int unrelated : {1, 9}) {
        // "hooks_other" begins with the name of a real group, so a lookup by prefix would show up
        // as access granted on the hooks route at deny or admin.
        UserPermissionObject rights{{gr.group, rule.level}, {"hooks_other", "write"}};
        for (int i = 1; i < unrelated; ++i) {
          // With `unrelated` at 1 the loop adds nothing and two rights are held. At 9 it adds
          // aa_1, zz_2 and so on up to zz_8, which makes ten, with names that sort on both sides
          // of the group's.
          rights.emplace((i % 2 ? "aa_" : "zz_") + std::to_string(i), "write");
        }
        EXPECT_EQ(Permits("GET", gr.route, rights), rule.get)
            << gr.route << " " << rule.level << " among " << rights.size();
        for (const char* method : {"POST", "PUT", "DELETE", "HEAD", "OPTIONS"}) {
          EXPECT_EQ(Permits(method, gr.route, rights), rule.write)
              << method << " " << gr.route << " " << rule.level << " among " << rights.size();
        }
      }
    }
    // The administrator passes wherever the group has no entry; nobody else does.
    EXPECT_TRUE(Permits("DELETE", gr.route, {{"IsAdmin", "admin"}})) << gr.route;
    EXPECT_FALSE(Permits("GET", gr.route, {})) << gr.route;
    // Holding "IsAdmin" is not enough: its level has to be exactly "admin", and write does not
    // stand in for it even on a GET.
    EXPECT_FALSE(Permits("GET", gr.route, {{"IsAdmin", "write"}})) << gr.route;
  }
}

// A row decides a route whose pattern it begins, up to the end of one of the route's
// segments: nowhere else in it, and never for part of a segment.
TEST(PermissionTable, RowsMatchFromTheStartOfTheRoute) {
  // "/api/usagex" gets no group because the usage row would end inside a segment.
  // "/api/apis/keysx/" misses the keys row for the same reason, but still falls to "apis", whose
  // row ends at a segment's end. The comparison is also case-sensitive, as "/API/usage" shows.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"/api/usage", "analytics"},
      {"/x/api/usage", std::nullopt},
      {"/api/usagex", std::nullopt},
      {"/API/usage", std::nullopt},
      {"/graphql", "BaseGrp"},
      {"/a/graphql/b", std::nullopt},
      {"/api/cache/graphql", std::nullopt},
      {"/api/system/nodes", "system"},
      {"/api/cache/system", std::nullopt},
      {"/system/ping", std::nullopt},
      {"/api/apis/keys", "keys"},
      {"/api/apis/keys/", "keys"},
      {"/api/apis/keysx/", "apis"},
      {"/x/api/apis/keys/", std::nullopt},
      {"/api/apis/:apiId/keys/:keyId", "keys"},
      {"/api/apis/:apiId/keysearch", "apis"},
      {"/api/apis/oauth/:appId/tokens", "oauth"},
      {"/api/usergroups/:groupId", "user_groups"},
      {"/api/user", std::nullopt},
      {"/api/portal/cname", std::nullopt},
      {"/api/language", "BaseGrp"},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [route, group] : cases) {
    EXPECT_EQ(PermissionGroupFor(route), group) << route;
  }
  // Asked again, in reverse and each twice in a row: an answer found before for one route is
  // never given for another.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    EXPECT_EQ(PermissionGroupFor(it->first), it->second) << it->first;
    EXPECT_EQ(PermissionGroupFor(it->first), it->second) << it->first;
  }
}

// The table declares paths relative to the API's router. The prefix has to be the one given to
// `Sub` in the router test below, where these strings are compared with the patterns the router
// reports.
std::string RoutePattern(const ApiRoute& route) { return "/api" + std::string(route.path); }

// Every route of the management API, as the route table declares it, is decided by the group
// the table names for it, and that group's levels work on it. Routes added to the table later
// are covered without touching this test.
TEST(PermissionTable, EveryManagementRouteIsGuardedByItsGroup) {
  // Counted so that an empty route table fails the test instead of passing with nothing checked.
  int checked = 0;
  for (const ApiRoute& route : route_tables::DashboardRouteTables().api) {
    const std::string pattern = RoutePattern(route);
    const bool reads = route.method == "GET";
    SCOPED_TRACE(std::string(route.method) + " " + pattern);
    // A route declared without a group must match no row at all. It is then left to
    // administrators, so neither empty rights nor write on "apis" opens it.
    if (route.group.empty()) {
      EXPECT_EQ(PermissionGroupFor(pattern), std::nullopt);
    } else {
      EXPECT_EQ(PermissionGroupFor(pattern), std::optional<std::string_view>(route.group));
    }
    EXPECT_TRUE(Permits(route.method, pattern, {{"IsAdmin", "admin"}}));
    if (route.group.empty()) {
      EXPECT_FALSE(Permits(route.method, pattern, {}));
      EXPECT_FALSE(Permits(route.method, pattern, {{"apis", "write"}}));
    } else if (route.group == "BaseGrp") {
      // A route of this group is open even to a user whose only right is a deny.
      EXPECT_TRUE(Permits(route.method, pattern, {{"apis", "deny"}}));
    } else {
      const std::string group(route.group);
      // Has to be a group other than the route's own, or the refusal expected for `other` below
      // would be asked of the very right that grants access.
      const std::string other = group == "certs" ? "hooks" : "certs";
      EXPECT_TRUE(Permits(route.method, pattern, {{group, "write"}}));
      EXPECT_EQ(Permits(route.method, pattern, {{group, "read"}}), reads);
      EXPECT_FALSE(Permits(route.method, pattern, {{group, "admin"}}));
      EXPECT_FALSE(Permits(route.method, pattern, {{group, "deny"}, {"IsAdmin", "admin"}}));
      EXPECT_FALSE(Permits(route.method, pattern, {{other, "write"}}));
      EXPECT_FALSE(Permits(route.method, pattern, {}));
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Whether `rights` allow `method` on a route of `group` as the route table declares it: the
// expectation, written from the table and the level rules alone.
bool DeclaredAllows(std::string_view group, std::string_view method,
                    const UserPermissionObject& rights) {
  // Comes before the rights are looked at, so these routes are allowed whatever the user holds.
  // The lookup after it takes the group's exact name only and knows nothing of "user_group"
  // standing in for "user_groups", so the rights given to this function should not rely on that.
  if (group == "BaseGrp") return true;
  auto it = rights.find(std::string(group));
  if (!group.empty() && it != rights.end()) {
    if (it->second == "deny") return false;
    // A level that does not suffice falls through to the administrator rule instead of refusing.
    // With "apis" at read, a POST gets past this line and is allowed only if "IsAdmin" is "admin";
    // a deny has already returned above.
    if (it->second == "write" || (it->second == "read" && method == "GET")) return true;
  }
  return rights.contains("IsAdmin") && rights.at("IsAdmin") == "admin";
}

// The management API's routes on a real router with the permission check as their guard:
// however a path is spelt, the request is decided as the route that serves it. Paths are
// given as the server holds them, percent-decoded ("%2F" is "/").
TEST(PermissionTable, PathSpellingsAreDecidedAsTheRouteThatServesThem) {
  namespace router = platform::router;
  namespace http = platform::http;
  const auto& routes = route_tables::DashboardRouteTables().api;
  router::Router root;
  auto& api = root.Sub("/api");
  // The guard captures this pointer by reference and follows it on each request, so one router
  // serves all sets of rights. It has to be set before the first `Serve`.
  const UserPermissionObject* rights = nullptr;
  // Filled in by the guard and the handlers while a request is served, and cleared before the next
  // one so that nothing carries over.
  struct Decision {
    std::string pattern;
    bool permitted = false;
    bool served = false;
  } last;
  api.Use([&](router::Exchange& ex, const router::Next& next) {
    last.pattern = std::string(ex.route_pattern);
    last.permitted = IsPermitted(ServedRouteOf(ex), *rights, kUserId);
    // The handler runs only through `next`, so a refused request leaves `served` false.
    if (last.permitted) next();
  });
  for (const ApiRoute& route : routes) {
    api.Handle(route.method, route.path, [&](router::Exchange&) { last.served = true; });
  }
  // Looks up by method and pattern together, as one pattern may be declared for several methods.
  // The "?" returned after a failure is a group no set of rights holds, and it is spelt as a
  // `string_view` because both returns must deduce the same type.
  auto declared_group = [&](std::string_view method, std::string_view pattern) {
    for (const ApiRoute& route : routes) {
      if (route.method == method && RoutePattern(route) == pattern) return route.group;
    }
    ADD_FAILURE() << "no route " << method << " " << pattern;
    return std::string_view("?");
  };
  // Filled parameters, then the same path spelt otherwise.
  auto filled = [](std::string_view pattern) {
    std::string out;
    for (std::size_t at = 0; at < pattern.size();) {
      // Searching from `at + 1` skips the slash that opens the segment, so each piece carries its
      // own leading slash. "/api/users/:userId/actions/reset" becomes
      // "/api/users/v1/actions/reset", and a final "/" is kept as a piece of its own.
      std::size_t slash = pattern.find('/', at + 1);
      std::string_view segment = pattern.substr(at, slash - at);
      out += segment.starts_with("/:") ? std::string("/v1") : std::string(segment);
      at = slash == std::string_view::npos ? pattern.size() : slash;
    }
    return out;
  };
  auto spellings = [](const std::string& path) {
    std::string upper = path;
    // The cast to `unsigned char` is needed because `toupper` is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string dotted = path;
    // Inserts before the second slash, turning "/api/apis/" into "/api/./apis/". The path must
    // have a slash after its first character, since inserting at `npos` throws.
    dotted.insert(path.find('/', 1), "/.");
    return std::vector<std::string>{path,       path + "/",  path + "//",  path + "///",
                                    "/" + path, "//" + path, path + "/./", path + "/../",
                                    dotted,     upper,       path + "/%2F"};
  };
  // The sets are chosen so that a wrong group changes the answer: with "apis" at write and "keys"
  // at deny, a key route mistaken for an API route would be let through. None holds "IsAdmin", so
  // routes without a group have to be refused. The first set is used again by its index at the end
  // of the test.
  const UserPermissionObject rights_cases[] = {
      {{"apis", "read"}},   {{"apis", "write"}, {"keys", "deny"}},
      {{"keys", "read"}},   {{"users", "read"}},
      {{"system", "read"}}, {{"portal", "write"}, {"policies", "read"}}};
  int decided = 0;
  for (const auto& held : rights_cases) {
    rights = &held;
    for (const ApiRoute& route : routes) {
      for (const std::string& path : spellings(filled(RoutePattern(route)))) {
        http::Request request;
        request.method = std::string(route.method);
        request.path = path;
        http::Response response;
        last = {};
        root.Serve(request, response);
        if (last.pattern.empty()) continue;  // no route: 404 before any guard
        // The expectation follows the pattern that served the request, not `route`, since another
        // spelling may be served by a different route than the one the path was built from.
        const bool expected =
            DeclaredAllows(declared_group(request.method, last.pattern), request.method, held);
        EXPECT_EQ(last.permitted, expected)
            << request.method << " " << path << " served by " << last.pattern;
        EXPECT_EQ(last.served, expected) << request.method << " " << path;
        ++decided;
      }
    }
  }
  // Only requests that reached the guard are counted, so this fails if the router found no route
  // for any spelling.
  EXPECT_GT(decided, 0);

  // The spellings the key listing was reached by with "apis" alone.
  rights = &rights_cases[0];
  for (const char* path : {"/api/apis/keys/", "/api/apis/keys//", "/api/apis/keys///",
                           "/api/apis/keys", "//api/apis/keys/"}) {
    http::Request request;
    request.method = "GET";
    request.path = path;
    http::Response response;
    last = {};
    root.Serve(request, response);
    // Shows that the listing's route was really chosen. Without it, a path that found no route
    // would also leave `served` false and pass the next check.
    EXPECT_EQ(last.pattern, "/api/apis/keys/") << path;
    EXPECT_FALSE(last.served) << path;
  }
}

}  // namespace
}  // namespace orv::dashboard::access
