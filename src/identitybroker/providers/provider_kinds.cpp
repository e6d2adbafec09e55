/*
 * Keeps one process-wide table from kind name to maker and builds providers from it. The table
 * starts with four kinds; RegisterProviderKind adds to it or replaces an entry, and MakeProvider
 * looks a name up.
 */
#include "identitybroker/providers/provider_kinds.hpp"

#include <map>
#include <mutex>

#include "identitybroker/providers/ad_provider.hpp"
#include "identitybroker/providers/proxy_provider.hpp"
#include "identitybroker/providers/saml_provider.hpp"
#include "identitybroker/providers/social_provider.hpp"

namespace orv::identitybroker::providers {
namespace {

struct KindTable {
  std::mutex mutex;
  // The transparent comparison std::less<> lets MakeProvider search with a string_view without
  // building a string.
  std::map<std::string, ProviderMaker, std::less<>> makers{
      {std::string(kSocialProvider), [] { return std::make_shared<Social>(); }},
      {std::string(kADProvider), [] { return std::make_shared<ADProvider>(); }},
      {std::string(kProxyProvider), [] { return std::make_shared<ProxyProvider>(); }},
      {std::string(kSAMLProvider), [] { return std::make_shared<SAMLProvider>(); }}};
};

KindTable& Kinds() {
  static KindTable table;
  return table;
}

}  // namespace

void RegisterProviderKind(std::string name, ProviderMaker maker) {
  auto& kinds = Kinds();
  std::lock_guard lock(kinds.mutex);
  // Assignment replaces the maker of a name already present, so the last registration counts.
  kinds.makers[std::move(name)] = std::move(maker);
}

Result<std::shared_ptr<quelp::QuelpProvider>> MakeProvider(std::string_view name) {
  ProviderMaker maker;
  {
    auto& kinds = Kinds();
    std::lock_guard lock(kinds.mutex);
    auto it = kinds.makers.find(name);
    if (it == kinds.makers.end()) return Fail("invalid provider name", ErrorKind::kInvalidArgument);
    // The maker is copied so that it can run after the lock is released; a maker that itself uses
    // this table would otherwise block on the mutex.
    maker = it->second;
  }
  // A name can be known but hold an empty maker, which is reported apart from an unknown name.
  if (!maker) {
    return Fail("provider kind " + std::string(name) + " is not available",
                ErrorKind::kFailedPrecondition);
  }
  return maker();
}

}  // namespace orv::identitybroker::providers
