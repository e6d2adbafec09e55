#include "dashboard/access/permissions.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "config/global.hpp"
#include "gatewaylib/log/logger.hpp"

namespace orv::dashboard::access {
namespace {

struct PermissionRow {
  std::string_view pattern;
  std::string_view group;
};

// First match decides, so more specific rows stand before the rows they would be hidden by.
// The full key listing ("/api/apis/keys/") is decided by "keys": it lists every key, so "apis"
// alone must not reveal them.
constexpr std::array<PermissionRow, 36> kPermissionMatchGroups = {{
    {R"(\/api\/usage)", "analytics"},
    {R"(\/api\/uptime)", "analytics"},
    {R"(\/api\/errors)", "analytics"},
    {R"(\/api\/activity)", "analytics"},
    {R"(\/api\/users)", "users"},
    {R"(\/api\/usergroups)", "user_groups"},
    {R"(\/api\/apis\/oauth\/(.*)\/(.*))", "oauth"},
    {R"(\/api\/apis\/oauth)", "oauth"},
    {R"(\/api\/apis\/keys\/basic)", "keys"},
    {R"(^\/api\/apis\/keys\/?$)", "keys"},
    {R"(\/api\/apis\/export)", "apis"},
    {R"(\/api\/apis\/(.*)\/keys)", "keys"},
    {R"(\/api\/apis)", "apis"},
    {R"(\/api\/debug)", "apis"},
    {R"(\/api\/hooks)", "hooks"},
    {R"(\/api\/designer\/test)", "apis"},
    {R"(\/api\/keys)", "keys"},
    {R"(\/api\/versions\/registered)", "apis"},
    {R"(\/api\/versions)", "apis"},
    {R"(\/api\/import)", "apis"},
    {R"(\/api\/notifications)", "websockets"},
    {R"(\/api\/portal\/policies)", "policies"},
    {R"(\/api\/portal\/configuration)", "portal"},
    {R"(\/api\/portal\/catalogue)", "portal"},
    {R"(\/api\/portal\/requests)", "portal"},
    {R"(\/api\/portal\/developers)", "portal"},
    {R"(\/api\/portal\/pages)", "portal"},
    {R"(\/api\/portal\/menus)", "portal"},
    {R"(\/api\/portal\/css)", "portal"},
    {R"(\/api\/portal\/documentation)", "portal"},
    {R"(\/api\/logs)", "log"},
    {R"(\/api\/oib)", "idm"},
    {R"(\/api\/certs)", "certs"},
    {R"(\/system)", "system"},
    {R"(\/api/language)", "BaseGrp"},
    {R"(\/graphql)", "BaseGrp"},
}};

struct CompiledPermission {
  std::unique_ptr<re2::RE2> rx;
  std::string_view grp;
};

std::vector<CompiledPermission> Compile() {
  std::vector<CompiledPermission> list;
  list.reserve(kPermissionMatchGroups.size());
  for (const auto& row : kPermissionMatchGroups) {
    auto rx = std::make_unique<re2::RE2>(row.pattern, re2::RE2::Quiet);
    if (!rx->ok()) {
      gatewaylib::log::Get()
          .WithField("prefix", "main")
          .Fatal(
              fmt::format("Could not compile permission pattern {}: {}", row.pattern, rx->error()));
      std::exit(1);
    }
    list.push_back({std::move(rx), row.group});
  }
  return list;
}

const std::vector<CompiledPermission>& PermissionCheckList() {
  static const std::vector<CompiledPermission> list = Compile();
  return list;
}

std::string_view TrimTrailingSlashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

const PermissionLevel* LevelOf(const UserPermissionObject& rights, std::string_view group) {
  auto it = rights.find(std::string(group));
  if (it == rights.end() && group == "user_groups") it = rights.find("user_group");
  return it == rights.end() ? nullptr : &it->second;
}

}  // namespace

void CompileMatchGroups() { (void)PermissionCheckList(); }

std::optional<std::string_view> PermissionGroupFor(std::string_view path) {
  for (const auto& row : PermissionCheckList()) {
    if (re2::RE2::PartialMatch(path, *row.rx)) return row.grp;
  }
  return std::nullopt;
}

bool HoldsAdminRight(const UserPermissionObject& rights) {
  auto it = rights.find("IsAdmin");
  return it != rights.end() && it->second == "admin";
}

bool IsPermitted(std::string_view method, std::string_view path, const UserPermissionObject& rights,
                 std::string_view user_id) {
  const std::string_view needed = method == "GET" ? "read" : "write";
  if (auto group = PermissionGroupFor(path)) {
    if (*group == "users") {
      auto users = rights.find("users");
      if (users != rights.end() && users->second == "read" &&
          TrimTrailingSlashes(path) == fmt::format("/api/users/{}/actions/reset", user_id)) {
        return true;
      }
    }
    if (*group == "BaseGrp") return true;
    if (const PermissionLevel* level = LevelOf(rights, *group)) {
      auto& log = gatewaylib::log::Get();
      if (log.Enabled(gatewaylib::log::Level::Debug)) {
        log.Debug(fmt::format("-->  Rights level group permission '{}' = '{}' ", *group, *level));
      }
      if (*level == "deny") return false;
      if (*level == needed) return true;
      if (*level == "write" && needed == "read") return true;
    }
  }
  // Only an explicit administrator passes here: empty rights grant nothing.
  return HoldsAdminRight(rights);
}

bool CanResetPassword(const users::User& user) {
  auto it = user.Rights.find("ResetPassword");
  if (it != user.Rights.end() && it->second == "admin") return true;
  if (user.OrgID.empty()) return true;
  if (user.IsAdmin()) return config::Global()->Security.AllowAdminResetPassword;
  return false;
}

}  // namespace orv::dashboard::access
