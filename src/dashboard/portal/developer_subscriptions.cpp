/*
 * Edits the comma-joined key lists by splitting an entry into views, filtering them, and joining
 * what is left into a new string. Setting policies first walks the existing entries and then adds
 * the policies that had none, while removal needs the walk alone. Both finish with the Keys map,
 * so the two forms agree when the call returns.
 */
#include "dashboard/portal/developer_subscriptions.hpp"

#include <algorithm>
#include <string>

namespace orv::dashboard::portal {
namespace {

// Keeps empty pieces, unlike SubscribedKeyIds, so the rest of an entry is rebuilt as it was:
// "J,,K" gives three items, and an empty string gives one empty item.
std::vector<std::string_view> SplitIds(std::string_view joined) {
  std::vector<std::string_view> items;
  while (true) {
    const auto comma = joined.find(',');
    items.push_back(joined.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    joined.remove_prefix(comma + 1);
  }
}

std::string JoinIds(const std::vector<std::string_view>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

}  // namespace

void SetKeyPolicies(PortalDeveloper& developer, std::string_view key,
                    const std::vector<std::string>& policies) {
  auto& subscriptions = developer.Subscriptions;
  const auto wanted = [&](std::string_view policy) {
    return std::ranges::find(policies, policy) != policies.end();
  };
  for (auto it = subscriptions.begin(); it != subscriptions.end();) {
    const bool keep_key = wanted(it->first);
    std::vector<std::string_view> kept;
    bool listed = false;
    for (auto item : SplitIds(it->second)) {
      if (item != key) {
        // The first occurrence keeps its place and later ones are dropped, so "K,J,K" becomes
        // "K,J" for key K.
        kept.push_back(item);
      } else if (keep_key && !listed) {
        kept.push_back(item);
        listed = true;
      }
    }
    if (keep_key && !listed) kept.push_back(key);
    if (kept.empty()) {
      it = subscriptions.erase(it);
    } else {
      // The views in `kept` point into this very string. JoinIds finishes a separate string before
      // the assignment replaces the text.
      it->second = JoinIds(kept);
      ++it;
    }
  }
  for (const auto& policy : policies) {
    if (!subscriptions.contains(policy)) subscriptions[policy] = std::string(key);
  }
  // An empty `policies` still leaves an entry for the key, with an empty list; only RemoveKey
  // takes the key out of the map.
  developer.Keys[std::string(key)] = policies;
}

bool RemoveKey(PortalDeveloper& developer, std::string_view key) {
  auto& subscriptions = developer.Subscriptions;
  for (auto it = subscriptions.begin(); it != subscriptions.end();) {
    std::vector<std::string_view> kept;
    for (auto item : SplitIds(it->second)) {
      if (item != key) kept.push_back(item);
    }
    if (kept.empty()) {
      it = subscriptions.erase(it);
    } else {
      it->second = JoinIds(kept);
      ++it;
    }
  }
  // The result depends on Keys alone, so a key found only in the subscription entries is removed
  // from them and still gives false.
  return developer.Keys.erase(std::string(key)) > 0;
}

}  // namespace orv::dashboard::portal
