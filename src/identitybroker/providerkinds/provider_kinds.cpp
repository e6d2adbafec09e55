/*
 * Keeps the process-wide table from kind names to makers and builds empty providers from it.
 * MakeProvider asks FindMaker, which prefers a registered maker and, for a module kind that has
 * none yet, opens the module and looks again. One mutex guards the table, but it is not held while
 * the module opens or while a maker runs.
 */
#include "identitybroker/providerkinds/provider_kinds.hpp"

#include <map>
#include <mutex>

#include "identitybroker/providerkinds/kinds_module.hpp"

namespace orv::identitybroker::providers {
namespace {

struct KindTable {
  std::mutex mutex;
  // `std::less<>` lets find take a string_view without building a string.
  std::map<std::string, ProviderMaker, std::less<>> makers;
  // The built kinds the module registers; empty makers until it has.
  std::map<std::string, ProviderMaker, std::less<>> module_kinds{
      {std::string(kSocialProvider), nullptr},
      {std::string(kADProvider), nullptr},
      {std::string(kProxyProvider), nullptr},
      {std::string(kSAMLProvider), nullptr}};
};

KindTable& Kinds() {
  static KindTable table;
  return table;
}

// The kind's maker: registered ones first, then the module's (opened on first need).
Result<ProviderMaker> FindMaker(std::string_view name) {
  auto& kinds = Kinds();
  {
    // The lock ends with this block because RegisterProviderKind takes the same non-recursive
    // mutex: a registration made while the module opens would otherwise deadlock.
    std::lock_guard lock(kinds.mutex);
    if (auto it = kinds.makers.find(name); it != kinds.makers.end()) return it->second;
    auto it = kinds.module_kinds.find(name);
    if (it == kinds.module_kinds.end()) {
      return Fail("invalid provider name", ErrorKind::kInvalidArgument);
    }
  }
  if (const auto& loaded = LoadKindsModule(); !loaded) return std::unexpected(loaded.error());
  std::lock_guard lock(kinds.mutex);
  if (auto it = kinds.makers.find(name); it != kinds.makers.end()) return it->second;
  // The module opened but registered no maker for this name. The empty maker counts as success
  // here, and MakeProvider turns it into the "not available" error.
  return ProviderMaker{};
}

}  // namespace

void RegisterProviderKind(std::string name, ProviderMaker maker) {
  auto& kinds = Kinds();
  std::lock_guard lock(kinds.mutex);
  kinds.makers[std::move(name)] = std::move(maker);
}

Result<std::shared_ptr<quelp::QuelpProvider>> MakeProvider(std::string_view name) {
  auto maker = FindMaker(name);
  if (!maker) return std::unexpected(maker.error());
  // The check above asks whether the lookup failed; this one asks whether the maker it found is
  // empty, since calling an empty std::function throws.
  if (!*maker) {
    return Fail("provider kind " + std::string(name) + " is not available",
                ErrorKind::kFailedPrecondition);
  }
  return (*maker)();
}

}  // namespace orv::identitybroker::providers
