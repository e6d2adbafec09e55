#include "dashboard/access/permissions.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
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

// A row is matched by a search for its text when its pattern is plain text (with "\/" for
// "/"), which is the case of most rows (see LiteralTree); the others by their regular
// expression.
struct CompiledPermission {
  std::unique_ptr<re2::RE2> rx;  // null for a plain-text row
  std::string_view grp;
};

// The plain rows' texts as one tree of their characters: a walk down it from each byte of a
// path finds every plain row the path holds there, so one pass over the path finds the first
// plain row (in table order) that it holds anywhere. A node's children lie side by side, and a
// bit for each character says which are there: a byte without a child is turned away by one
// look at a bit, and only a byte with one looks along the children for it.
class LiteralTree {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Texts of ASCII characters (the rows' texts are), each with its row.
  explicit LiteralTree(const std::vector<std::pair<std::string, std::size_t>>& texts) {
    // Built first as a tree of maps, then laid out level by level.
    struct Draft {
      std::map<char, std::unique_ptr<Draft>> children;
      std::size_t row = kNone;
    };
    Draft root;
    for (const auto& [text, row] : texts) {
      Draft* at = &root;
      for (char c : text) {
        auto& child = at->children[c];
        if (!child) child = std::make_unique<Draft>();
        at = child.get();
      }
      at->row = std::min(at->row, row);
    }
    std::vector<const Draft*> order{&root};
    nodes_.emplace_back();
    chars_.push_back(0);
    for (std::size_t i = 0; i < order.size(); ++i) {
      nodes_[i].row = order[i]->row;
      nodes_[i].first_child = nodes_.size();
      for (const auto& [c, child] : order[i]->children) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 128) std::abort();  // no row's text holds such a byte
        nodes_[i].has[byte / 64] |= std::uint64_t{1} << (byte % 64);
        order.push_back(child.get());
        nodes_.emplace_back();
        chars_.push_back(c);
      }
    }
  }

  // The first row whose text `path` holds, or kNone.
  std::size_t FirstRowIn(std::string_view path) const {
    std::size_t first = kNone;
    for (std::size_t start = 0; start < path.size(); ++start) {
      std::size_t at = 0;
      for (std::size_t i = start; i < path.size(); ++i) {
        at = Child(at, path[i]);
        if (at == kNone) break;
        first = std::min(first, nodes_[at].row);
      }
    }
    return first;
  }

 private:
  struct Node {
    std::array<std::uint64_t, 2> has{};  // a bit for each character with a child
    std::size_t first_child = kNone;
    std::size_t row = kNone;  // the first row whose text ends here
  };

  std::size_t Child(std::size_t at, char c) const {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 128) return kNone;
    const Node& node = nodes_[at];
    if ((node.has[byte / 64] >> (byte % 64) & 1) == 0) return kNone;
    std::size_t child = node.first_child;
    while (chars_[child] != c) ++child;  // there is one: its bit is set
    return child;
  }

  std::vector<Node> nodes_;
  std::vector<char> chars_;  // the character that leads to each node
};

struct PermissionCheck {
  std::vector<CompiledPermission> rows;   // in table order
  std::vector<std::size_t> pattern_rows;  // the rows with a regular expression, in order
  LiteralTree plain_rows;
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

PermissionCheck Compile() {
  std::vector<CompiledPermission> rows;
  rows.reserve(kPermissionMatchGroups.size());
  std::vector<std::size_t> pattern_rows;
  std::vector<std::pair<std::string, std::size_t>> texts;
  for (const auto& row : kPermissionMatchGroups) {
    auto rx = std::make_unique<re2::RE2>(row.pattern, re2::RE2::Quiet);
    if (!rx->ok()) {
      gatewaylib::log::Get()
          .WithField("prefix", "main")
          .Fatal(
              fmt::format("Could not compile permission pattern {}: {}", row.pattern, rx->error()));
      std::exit(1);
    }
    const std::size_t index = rows.size();
    if (auto text = PlainText(row.pattern)) {
      texts.emplace_back(std::move(*text), index);
      rows.push_back({nullptr, row.group});
    } else {
      pattern_rows.push_back(index);
      rows.push_back({std::move(rx), row.group});
    }
  }
  return {std::move(rows), std::move(pattern_rows), LiteralTree(texts)};
}

const PermissionCheck& ThePermissionCheck() {
  static const PermissionCheck check = Compile();
  return check;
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

const PermissionLevel* LevelOf(const UserPermissionObject& rights, std::string_view group) {
  auto it = rights.find(std::string(group));
  if (it == rights.end() && group == "user_groups") it = rights.find("user_group");
  return it == rights.end() ? nullptr : &it->second;
}

// IsPermitted with the user id's hex form made only when it is needed.
template <class UserIdHex>
bool Permitted(std::string_view method, std::string_view path, const UserPermissionObject& rights,
               const UserIdHex& user_id_hex) {
  const std::string_view needed = method == "GET" ? "read" : "write";
  if (auto group = PermissionGroupFor(path)) {
    if (*group == "users") {
      auto users = rights.find("users");
      if (users != rights.end() && users->second == "read" &&
          IsOwnPasswordReset(TrimTrailingSlashes(path), user_id_hex)) {
        return true;
      }
    }
    if (*group == "BaseGrp") return true;
    if (const PermissionLevel* level = LevelOf(rights, *group)) {
      // The shared logger as it stands: this runs for every request, and Get's look at the
      // environment (under a process-wide lock) is left to the calls that write.
      auto& log = gatewaylib::log::Shared();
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

}  // namespace

void CompileMatchGroups() { (void)ThePermissionCheck(); }

std::optional<std::string_view> PermissionGroupFor(std::string_view path) {
  const PermissionCheck& check = ThePermissionCheck();
  // The first row that matches decides: the first plain one, unless a pattern row before it
  // matches.
  const std::size_t plain = check.plain_rows.FirstRowIn(path);
  for (std::size_t row : check.pattern_rows) {
    if (row > plain) break;
    if (re2::RE2::PartialMatch(path, *check.rows[row].rx)) return check.rows[row].grp;
  }
  if (plain != LiteralTree::kNone) return check.rows[plain].grp;
  return std::nullopt;
}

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
