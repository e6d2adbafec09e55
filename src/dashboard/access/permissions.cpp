#include "dashboard/access/permissions.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "config/global.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::access {
namespace {

struct PermissionRow {
  std::string_view pattern;
  std::string_view group;
};

// First match decides, so more specific rows stand before the rows they would be hidden by.
// The full key listing ("/api/apis/keys/") is decided by "keys": it lists every key, so "apis"
// alone must not reveal them. A row matches a route's pattern from its start to the end of one
// of its segments: "/graphql" is the GraphQL route alone, never a route whose parameter may
// hold that word, and the nodes' routes are the management API's "/api/system/...".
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
    {R"(\/api\/system)", "system"},
    {R"(\/api/language)", "BaseGrp"},
    {R"(\/graphql)", "BaseGrp"},
}};

// A row is matched by a comparison with its text when its pattern is plain text (with "\/" for
// "/"), which is the case of most rows; the others by their regular expression.
struct CompiledPermission {
  std::string literal;
  std::unique_ptr<re2::RE2> rx;  // null for a plain-text row
  std::string_view grp;

  bool Matches(std::string_view pattern) const {
    if (rx) return re2::RE2::PartialMatch(pattern, *rx);
    return pattern.starts_with(literal) &&
           (pattern.size() == literal.size() || pattern[literal.size()] == '/');
  }
};

// The text a pattern stands for when it is plain text, none when it is more than that.
std::optional<std::string> PlainText(std::string_view pattern) {
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '/') {
      text.push_back('/');
      ++i;
      continue;
    }
    if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos)
      return std::nullopt;
    text.push_back(c);
  }
  return text;
}

std::vector<CompiledPermission> Compile() {
  std::vector<CompiledPermission> list;
  list.reserve(kPermissionMatchGroups.size());
  for (const auto& row : kPermissionMatchGroups) {
    // Anchored at the start of the route, ending where one of its segments ends.
    auto rx =
        std::make_unique<re2::RE2>(fmt::format("^(?:{})(?:/|$)", row.pattern), re2::RE2::Quiet);
    if (!rx->ok()) {
      orv::log::Get()
          .WithField("prefix", "main")
          .Fatal(
              fmt::format("Could not compile permission pattern {}: {}", row.pattern, rx->error()));
      std::exit(1);
    }
    if (auto text = PlainText(row.pattern)) {
      list.push_back({std::move(*text), nullptr, row.group});
    } else {
      list.push_back({{}, std::move(rx), row.group});
    }
  }
  return list;
}

const std::vector<CompiledPermission>& PermissionCheckList() {
  static const std::vector<CompiledPermission> list = Compile();
  return list;
}

// The route by which a user sets a password, the own one with "users" at "read".
constexpr std::string_view kPasswordResetRoute = "/api/users/:userId/actions/reset";

// Whether the request resets the password of the user `user_id_hex` gives (asked only for the
// password reset route).
template <class UserIdHex>
bool IsOwnPasswordReset(const ServedRoute& request, const UserIdHex& user_id_hex) {
  if (request.pattern != kPasswordResetRoute || request.user_id.empty()) return false;
  const auto& user_id = user_id_hex();
  return request.user_id == std::string_view(user_id);
}

// The level `rights` give `name`; null when they name none.
const PermissionLevel* NamedLevel(const UserPermissionObject& rights, std::string_view name) {
  // A few rights (most users hold one or two) are walked, compared as views; more are
  // searched by a key made for the search.
  constexpr std::size_t kMostWalked = 4;
  if (rights.size() <= kMostWalked) {
    for (const auto& [group, level] : rights) {
      if (group == name) return &level;
    }
    return nullptr;
  }
  auto it = rights.find(std::string(name));
  return it == rights.end() ? nullptr : &it->second;
}

const PermissionLevel* LevelOf(const UserPermissionObject& rights, std::string_view group) {
  const PermissionLevel* found = NamedLevel(rights, group);
  if (found == nullptr && group == "user_groups") found = NamedLevel(rights, "user_group");
  return found;
}

// The group of the first row matching `pattern` (PermissionGroupFor without its memory).
std::optional<std::string_view> SearchPermissionGroup(std::string_view pattern);

// The group PermissionGroupFor finds, kept for the last route this thread asked about: most
// requests of a thread ask again about the route its last request asked about (the same page
// polled, the same list fetched), and the answer depends on the route alone.
struct LastPermissionGroup {
  std::string pattern;
  std::optional<std::string_view> group;
  bool known = false;
};

// IsPermitted with the user id's hex form made only when it is needed.
template <class UserIdHex>
bool Permitted(const ServedRoute& request, const UserPermissionObject& rights,
               const UserIdHex& user_id_hex) {
  const std::string_view needed = request.method == "GET" ? "read" : "write";
  if (auto group = PermissionGroupFor(request.pattern)) {
    if (*group == "BaseGrp") return true;
    const PermissionLevel* found = LevelOf(rights, *group);
    // Compared as views: a length that differs answers without a call.
    const std::string_view level = found != nullptr ? std::string_view(*found) : "";
    // A user who may only read users may still reset the own password.
    if (*group == "users" && found != nullptr && level == "read" &&
        IsOwnPasswordReset(request, user_id_hex)) {
      return true;
    }
    if (found != nullptr) {
      // The shared logger as it stands: this runs for every request, and Get's look at the
      // environment (under a process-wide lock) is left to the calls that write.
      auto& log = orv::log::Shared();
      if (log.Enabled(orv::log::Level::Debug)) {
        log.Debug(fmt::format("-->  Rights level group permission '{}' = '{}' ", *group, level));
      }
      if (level == "deny") return false;
      if (level == needed) return true;
      if (level == "write" && needed == "read") return true;
    }
  }
  // Only an explicit administrator passes here: empty rights grant nothing.
  return HoldsAdminRight(rights);
}

}  // namespace

void CompileMatchGroups() { (void)PermissionCheckList(); }

ServedRoute ServedRouteOf(const platform::router::Exchange& exchange) {
  return {.method = exchange.request.method,
          .pattern = exchange.route_pattern,
          .user_id = exchange.request.Param("userId")};
}

std::optional<std::string_view> PermissionGroupFor(std::string_view pattern) {
  // No route: no row, whatever the path looked like.
  if (pattern.empty()) return std::nullopt;
  thread_local LastPermissionGroup last;
  if (last.known && last.pattern == pattern) return last.group;
  last.group = SearchPermissionGroup(pattern);
  last.pattern.assign(pattern);
  last.known = true;
  return last.group;
}

namespace {

std::optional<std::string_view> SearchPermissionGroup(std::string_view pattern) {
  for (const auto& row : PermissionCheckList()) {
    if (row.Matches(pattern)) return row.grp;
  }
  return std::nullopt;
}

}  // namespace

bool HoldsAdminRight(const UserPermissionObject& rights) {
  auto it = rights.find("IsAdmin");
  return it != rights.end() && it->second == "admin";
}

bool IsPermitted(const ServedRoute& request, const UserPermissionObject& rights,
                 std::string_view user_id) {
  return Permitted(request, rights, [&] { return user_id; });
}

bool IsPermitted(const ServedRoute& request, const UserPermissionObject& rights,
                 const record::ObjectId& user_id) {
  return Permitted(request, rights, [&] { return user_id.Hex(); });
}

bool CanResetPassword(const users::User& user) {
  auto it = user.Rights.find("ResetPassword");
  if (it != user.Rights.end() && it->second == "admin") return true;
  if (user.OrgID.empty()) return true;
  if (user.IsAdmin()) return config::Global()->Security.AllowAdminResetPassword;
  return false;
}

}  // namespace orv::dashboard::access
