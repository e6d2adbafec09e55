/*
 * Decides whether a change of permissions may go through. CheckGrant ranks the levels and refuses
 * a raise the caller does not hold, while KeepResetPasswordLevel guards a single group by its
 * exact text.
 */
#include "dashboard/users/rights.hpp"

namespace orv::dashboard::users {
namespace {

constexpr std::string_view kResetPassword = "ResetPassword";

// Rank of a level: nothing and "deny" grant nothing; unknown levels rank highest so that
// they are never granted by someone who does not hold them verbatim.
int Rank(std::string_view level) {
  if (level.empty() || level == "deny") return 0;
  if (level == "read") return 1;
  if (level == "write") return 2;
  if (level == "admin") return 3;
  return 4;
}

std::string_view LevelIn(const UserPermissionObject& rights, const std::string& group) {
  auto it = rights.find(group);
  return it == rights.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

Status CheckGrant(bool caller_is_admin, const UserPermissionObject& caller_rights,
                  const UserPermissionObject& before, const UserPermissionObject& wanted) {
  if (caller_is_admin) return Ok();
  for (const auto& [group, level] : wanted) {
    const int want = Rank(level);
    // Only a raise needs cover: "write" to "read" is 1 against 2 and passes, nothing to "read" is
    // 1 against 0 and goes on.
    if (want <= Rank(LevelIn(before, group))) continue;
    // Refused even when the caller's own rights list this group.
    if (group == "IsAdmin") return Fail(std::string(kNoEscalation), ErrorKind::kPermissionDenied);
    const auto held = LevelIn(caller_rights, group);
    // A held "admin" (3) covers a wanted "write" (2).
    const bool holds = Rank(held) >= want && (want < 4 || held == level);
    if (!holds) return Fail(std::string(kNoEscalation), ErrorKind::kPermissionDenied);
  }
  return Ok();
}

Status KeepResetPasswordLevel(const UserPermissionObject& stored, UserPermissionObject& wanted) {
  const std::string key(kResetPassword);
  const auto old_level = LevelIn(stored, key);
  const auto new_level = LevelIn(wanted, key);
  if (!new_level.empty() && new_level != old_level) {
    return Fail(std::string(kResetPasswordAdminOnly), ErrorKind::kPermissionDenied);
  }
  // Leaving the group out is no removal: the stored level is put back into the wanted rights.
  if (!old_level.empty()) wanted[key] = std::string(old_level);
  return Ok();
}

}  // namespace orv::dashboard::users
