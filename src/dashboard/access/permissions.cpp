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

// A row is matched by a search for its text when its pattern is plain text (with "\/" for
// "/"), which is the case of most rows; the others by their regular expression.
constexpr std::string_view kApiRoot = "/api/";

struct CompiledPermission {
  std::string literal;
  std::unique_ptr<re2::RE2> rx;  // null for a plain-text row
  std::string_view grp;
  bool under_api = false;  // a plain row whose text begins with kApiRoot

  bool Matches(std::string_view path) const {
    if (!rx) return path.find(literal) != std::string_view::npos;
    return re2::RE2::PartialMatch(path, *rx);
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
    auto rx = std::make_unique<re2::RE2>(row.pattern, re2::RE2::Quiet);
    if (!rx->ok()) {
      orv::log::Get()
          .WithField("prefix", "main")
          .Fatal(
              fmt::format("Could not compile permission pattern {}: {}", row.pattern, rx->error()));
      std::exit(1);
    }
    if (auto text = PlainText(row.pattern)) {
      const bool under_api = text->starts_with(kApiRoot);
      list.push_back({std::move(*text), nullptr, row.group, under_api});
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

std::string_view TrimTrailingSlashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Whether `path` is "/api/users/<user_id>/actions/reset"; `user_id_hex` gives the id, asked
// only for a path of that shape.
template <class UserIdHex>
bool IsOwnPasswordReset(std::string_view path, const UserIdHex& user_id_hex) {
  constexpr std::string_view kBefore = "/api/users/";
  constexpr std::string_view kAfter = "/actions/reset";
  if (path.size() < kBefore.size() + kAfter.size() || !path.starts_with(kBefore) ||
      !path.ends_with(kAfter)) {
    return false;
  }
  const auto& user_id = user_id_hex();
  return path.size() == kBefore.size() + std::string_view(user_id).size() + kAfter.size() &&
         path.substr(kBefore.size(), std::string_view(user_id).size()) == user_id;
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

// The group of the first row matching `path` (PermissionGroupFor without its memory).
std::optional<std::string_view> SearchPermissionGroup(std::string_view path);

// The group PermissionGroupFor finds, kept for the last path this thread asked about: most
// requests of a thread ask again about the path its last request asked about (the same page
// polled, the same list fetched), and the answer depends on the path alone.
struct LastPermissionGroup {
  std::string path;
  std::optional<std::string_view> group;
  bool known = false;
};

// IsPermitted with the user id's hex form made only when it is needed.
template <class UserIdHex>
bool Permitted(std::string_view method, std::string_view path, const UserPermissionObject& rights,
               const UserIdHex& user_id_hex) {
  const std::string_view needed = method == "GET" ? "read" : "write";
  if (auto group = PermissionGroupFor(path)) {
    if (*group == "BaseGrp") return true;
    const PermissionLevel* found = LevelOf(rights, *group);
    // Compared as views: a length that differs answers without a call.
    const std::string_view level = found != nullptr ? std::string_view(*found) : "";
    // A user who may only read users may still reset the own password.
    if (*group == "users" && found != nullptr && level == "read" &&
        IsOwnPasswordReset(TrimTrailingSlashes(path), user_id_hex)) {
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

std::optional<std::string_view> PermissionGroupFor(std::string_view path) {
  thread_local LastPermissionGroup last;
  if (last.known && last.path == path) return last.group;
  last.group = SearchPermissionGroup(path);
  last.path.assign(path);
  last.known = true;
  return last.group;
}

namespace {

std::optional<std::string_view> SearchPermissionGroup(std::string_view path) {
  // A row's text that begins with "/api/" stands in the path only where "/api/" does: those
  // places are found once, and such a row compared there alone instead of searched for.
  constexpr std::size_t kMostRoots = 8;
  std::array<std::size_t, kMostRoots> roots;
  std::size_t root_count = 0;
  bool listed = true;
  for (std::size_t at = path.find(kApiRoot); at != std::string_view::npos;
       at = path.find(kApiRoot, at + 1)) {
    if (root_count == kMostRoots) {
      listed = false;  // too many to list: every row searched for as usual
      break;
    }
    roots[root_count++] = at;
  }
  for (const auto& row : PermissionCheckList()) {
    if (listed && row.under_api) {
      for (std::size_t i = 0; i < root_count; ++i) {
        if (path.substr(roots[i]).starts_with(row.literal)) return row.grp;
      }
      continue;
    }
    if (row.Matches(path)) return row.grp;
  }
  return std::nullopt;
}

}  // namespace

bool HoldsAdminRight(const UserPermissionObject& rights) {
  auto it = rights.find("IsAdmin");
  return it != rights.end() && it->second == "admin";
}

bool IsPermitted(std::string_view method, std::string_view path, const UserPermissionObject& rights,
                 std::string_view user_id) {
  return Permitted(method, path, rights, [&] { return user_id; });
}

bool IsPermitted(std::string_view method, std::string_view path, const UserPermissionObject& rights,
                 const record::ObjectId& user_id) {
  return Permitted(method, path, rights, [&] { return user_id.Hex(); });
}

bool CanResetPassword(const users::User& user) {
  auto it = user.Rights.find("ResetPassword");
  if (it != user.Rights.end() && it->second == "admin") return true;
  if (user.OrgID.empty()) return true;
  if (user.IsAdmin()) return config::Global()->Security.AllowAdminResetPassword;
  return false;
}

}  // namespace orv::dashboard::access
