#include "dashboard/access/permissions.hpp"

#include "dashboard/route_tables/route_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::dashboard::access {

using web::ApiRoute;
namespace {

struct Case {
  const char* name;
  UserPermissionObject rights;
  const char* method;
  const char* path;
  bool permitted;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr const char* kUserId = "5e9d9544a1dcd60001d0ed20";

class PermissionCases : public ::testing::TestWithParam<Case> {};

TEST_P(PermissionCases, Decides) {
  const Case& c = GetParam();
  EXPECT_EQ(IsPermitted(c.method, c.path, c.rights, kUserId), c.permitted)
      << c.method << " " << c.path;
  EXPECT_EQ(IsPermitted(c.method, c.path, c.rights, *record::ObjectId::FromHex(kUserId)),
            c.permitted)
      << c.method << " " << c.path << ", the id given as itself";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PermissionCases,
    ::testing::Values(
        Case{"ReadAllowsGet", {{"apis", "read"}}, "GET", "/api/apis/", true},
        Case{"ReadRefusesPost", {{"apis", "read"}}, "POST", "/api/apis/", false},
        Case{"ReadRefusesHead", {{"apis", "read"}}, "HEAD", "/api/apis/", false},
        Case{"WriteAllowsGet", {{"apis", "write"}}, "GET", "/api/apis/", true},
        Case{"WriteAllowsPost", {{"apis", "write"}}, "POST", "/api/apis/", true},
        Case{"DenyRefusesApi", {{"apis", "deny"}, {"keys", "write"}}, "GET", "/api/apis/42", false},
        Case{"KeysRowBeforeApisRow",
             {{"apis", "deny"}, {"keys", "write"}},
             "GET",
             "/api/apis/42/keys/",
             true},
        Case{"DenyBeatsAdministrator",
             {{"apis", "deny"}, {"IsAdmin", "admin"}},
             "GET",
             "/api/apis/",
             false},
        Case{"AdminLevelIsNoAccess",
             {{"analytics", "admin"}},
             "GET",
             "/api/usage/1/1/2020/2/2/2020",
             false},
        Case{"OwnPasswordResetWithRead",
             {{"users", "read"}},
             "POST",
             "/api/users/5e9d9544a1dcd60001d0ed20/actions/reset",
             true},
        Case{"OwnPasswordResetTrailingSlashes",
             {{"users", "read"}},
             "POST",
             "/api/users/5e9d9544a1dcd60001d0ed20/actions/reset//",
             true},
        Case{"OtherPasswordResetWithRead",
             {{"users", "read"}},
             "POST",
             "/api/users/5e9d9544a1dcd60001d0ed21/actions/reset",
             false},
        Case{"LongerIdPasswordResetWithRead",
             {{"users", "read"}},
             "POST",
             "/api/users/5e9d9544a1dcd60001d0ed20x/actions/reset",
             false},
        Case{"OtherActionAfterOwnIdWithRead",
             {{"users", "read"}},
             "POST",
             "/api/users/5e9d9544a1dcd60001d0ed20/actions/resets",
             false},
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
             "/api/apis/42",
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
        Case{"SystemAnywhereInPath", {{"system", "read"}}, "GET", "/api/cache/system", true},
        Case{"EarlierRowBeforeSystem",
             {{"system", "write"}},
             "GET",
             "/api/portal/pages/system",
             false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every group of the table at every level, on a path it decides. The expectations per level
// are the rule: read is GET only, write is everything, admin and deny are nothing.
TEST(PermissionTable, EveryGroupAtEveryLevel) {
  struct GroupPath {
    const char* group;
    const char* path;
  };
  const std::vector<GroupPath> groups = {
      {"analytics", "/api/usage/apis/1/1/2020/2/2/2020"},
      {"analytics", "/api/uptime/count/1/1/2020/2/2/2020"},
      {"analytics", "/api/errors/count/1/1/2020/2/2/2020"},
      {"analytics", "/api/activity/keys/1/1/2020/2/2/2020"},
      {"users", "/api/users/"},
      {"user_groups", "/api/usergroups/"},
      {"oauth", "/api/apis/oauth/a/b"},
      {"oauth", "/api/apis/oauth/a"},
      {"keys", "/api/apis/keys/basic/bob"},
      {"keys", "/api/apis/keys/"},
      {"apis", "/api/apis/export/a"},
      {"keys", "/api/apis/a/keys/"},
      {"apis", "/api/apis/a"},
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
  struct LevelRule {
    const char* level;
    bool get;
    bool write;
  };
  const std::vector<LevelRule> levels = {{"read", true, false},
                                         {"write", true, true},
                                         {"admin", false, false},
                                         {"deny", false, false}};

  for (const auto& gp : groups) {
    ASSERT_EQ(PermissionGroupFor(gp.path), std::optional<std::string_view>(gp.group)) << gp.path;
    for (const auto& rule : levels) {
      // A second, unrelated right keeps the map from being judged on emptiness alone; a user
      // may hold a few rights or many, before and after the one that decides.
      for (const int unrelated : {1, 9}) {
        UserPermissionObject rights{{gp.group, rule.level}, {"hooks_other", "write"}};
        for (int i = 1; i < unrelated; ++i) {
          rights.emplace((i % 2 ? "aa_" : "zz_") + std::to_string(i), "write");
        }
        EXPECT_EQ(IsPermitted("GET", gp.path, rights, kUserId), rule.get)
            << gp.path << " " << rule.level << " among " << rights.size();
        for (const char* method : {"POST", "PUT", "DELETE", "HEAD", "OPTIONS"}) {
          EXPECT_EQ(IsPermitted(method, gp.path, rights, kUserId), rule.write)
              << method << " " << gp.path << " " << rule.level << " among " << rights.size();
        }
      }
    }
    // The administrator passes wherever the group has no entry; nobody else does.
    EXPECT_TRUE(IsPermitted("DELETE", gp.path, {{"IsAdmin", "admin"}}, kUserId)) << gp.path;
    EXPECT_FALSE(IsPermitted("GET", gp.path, {}, kUserId)) << gp.path;
    EXPECT_FALSE(IsPermitted("GET", gp.path, {{"IsAdmin", "write"}}, kUserId)) << gp.path;
  }
}

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(text);
  return out;
}

// A row decides wherever its text stands in the path, byte for byte and with letter case;
// the rows with patterns stop at a line break within the path.
TEST(PermissionTable, RowsMatchAnywhereInThePath) {
  struct Case {
    std::string path;
    std::optional<std::string_view> group;
  };
  const Case cases[] = {
      {"/x/api/usage", "analytics"},
      {"/api/usagex", "analytics"},
      {"\xff\xfe/api/users", "users"},
      {"/a/graphql/b", "BaseGrp"},
      {"/API/usage", std::nullopt},
      {"/api/user", std::nullopt},
      {"/api/apis/keys", "keys"},
      {"/x/api/apis/keys/", "apis"},
      {"/api/apis/a/b/keys", "keys"},
      {"/api/apis/a\n/keys", "apis"},
      {"/api/apis/oauth/a\n/b", "oauth"},
      // Where two rows match, the one first in the table decides, wherever each stands.
      {"/x/api/usergroups/api/users", "users"},
      {"/api/userx/api/usage", "analytics"},
      {"/api/usergroups", "user_groups"},
      {"/api/portal/x/api/logs", "log"},
      {"/api/logs/api/portal/css", "portal"},
      {"/api/apis/x/api/keys", "keys"},
      {"/api/versions/registered", "apis"},
      {"/api/version/api/apis/keys/basix", "apis"},
      {"/ap/api/oib/", "idm"},
      {"/api/users/api/apis/keys/", "users"},
      // However many times "/api/" stands in the path.
      {Repeated("/api/x", 7) + "/api/logs", "log"},
      {Repeated("/api/x", 8) + "/api/logs/api/portal/css", "portal"},
      {Repeated("/api/x", 12) + "/api/usage/api/users", "analytics"},
      {Repeated("/api/x", 12) + "/api/use", std::nullopt},
      {"/api/api/users", "users"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PermissionGroupFor(c.path), c.group) << c.path;
  }
  // Asked again, in reverse and each twice in a row: an answer found before for one path is
  // never given for another.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    EXPECT_EQ(PermissionGroupFor(it->path), it->group) << it->path;
    EXPECT_EQ(PermissionGroupFor(it->path), it->group) << it->path;
  }
}

TEST(PermissionTable, PathsWithoutRow) {
  for (const char* path : {"/api/portal/cname", "/api/cache/abc", "/api/sso", "/"}) {
    EXPECT_EQ(PermissionGroupFor(path), std::nullopt) << path;
  }
  EXPECT_EQ(PermissionGroupFor("/api/language"), std::optional<std::string_view>("BaseGrp"));
}

// Every route of the management API, as the route table declares it, is decided by the group
// the table names for it, and that group's levels work on it. Routes added to the table later
// are covered without touching this test.
TEST(PermissionTable, EveryManagementRouteIsGuardedByItsGroup) {
  auto fill_params = [](std::string_view path) {
    std::string out = "/api";
    std::size_t at = 0;
    while (at < path.size()) {
      std::size_t slash = path.find('/', at + 1);
      std::string_view segment = path.substr(at, slash - at);
      out += segment.starts_with("/:") ? std::string("/v1") : std::string(segment);
      at = slash == std::string_view::npos ? path.size() : slash;
    }
    return out;
  };
  int checked = 0;
  for (const ApiRoute& route : route_tables::DashboardRouteTables().api) {
    const std::string path = fill_params(route.path);
    const bool reads = route.method == "GET";
    SCOPED_TRACE(std::string(route.method) + " " + path);
    if (route.group.empty()) {
      EXPECT_EQ(PermissionGroupFor(path), std::nullopt);
    } else {
      EXPECT_EQ(PermissionGroupFor(path), std::optional<std::string_view>(route.group));
    }
    EXPECT_TRUE(IsPermitted(route.method, path, {{"IsAdmin", "admin"}}, kUserId));
    if (route.group.empty()) {
      EXPECT_FALSE(IsPermitted(route.method, path, {}, kUserId));
      EXPECT_FALSE(IsPermitted(route.method, path, {{"apis", "write"}}, kUserId));
    } else if (route.group == "BaseGrp") {
      EXPECT_TRUE(IsPermitted(route.method, path, {{"apis", "deny"}}, kUserId));
    } else {
      const std::string group(route.group);
      const std::string other = group == "certs" ? "hooks" : "certs";
      EXPECT_TRUE(IsPermitted(route.method, path, {{group, "write"}}, kUserId));
      EXPECT_EQ(IsPermitted(route.method, path, {{group, "read"}}, kUserId), reads);
      EXPECT_FALSE(IsPermitted(route.method, path, {{group, "admin"}}, kUserId));
      EXPECT_FALSE(
          IsPermitted(route.method, path, {{group, "deny"}, {"IsAdmin", "admin"}}, kUserId));
      EXPECT_FALSE(IsPermitted(route.method, path, {{other, "write"}}, kUserId));
      EXPECT_FALSE(IsPermitted(route.method, path, {}, kUserId));
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// The groups written beside the routes must be the ones the permission table decides.
TEST(RouteTables, PermissionGroupsAgreeWithThePermissionTable) {
  for (const auto& route : route_tables::DashboardRouteTables().api) {
    std::string path = "/api";
    std::string_view rest = route.path;
    while (!rest.empty()) {
      size_t slash = rest.find('/', 1);
      std::string_view seg = rest.substr(0, slash);
      path += seg.size() > 1 && seg[1] == ':' ? std::string("/x1") : std::string(seg);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    auto group = PermissionGroupFor(path);
    EXPECT_EQ(group.value_or(""), route.group) << route.method << " " << path;
  }
}

}  // namespace
}  // namespace orv::dashboard::access
