#include "identitybroker/providerkinds/kept_providers.hpp"

#include <gtest/gtest.h>

namespace orv::identitybroker::providers {
namespace {

// Does nothing when handled or initialised; the flag given to the constructor is what Keep asks
// for through ServesConcurrentRequests.
class StandInProvider : public quelp::QuelpProvider {
 public:
  explicit StandInProvider(bool concurrent) : concurrent_(concurrent) {}
  void Handle(platform::http::Response&, const platform::http::Request&,
              const quelp::PathParams&) override {}
  void HandleCallback(platform::http::Response&, const platform::http::Request&,
                      error::ErrorHandler) override {}
  void HandleMetadata(platform::http::Response&, const platform::http::Request&) override {}
  Status Init(std::shared_ptr<quelp::IdentityHandler>, const quelp::Profile&,
              std::string_view) override {
    return Ok();
  }
  std::string Name() const override { return "StandIn"; }
  quelp::ProviderType ProviderType() const override { return "passthrough"; }
  bool UseCallback() const override { return false; }
  bool ServesConcurrentRequests() const override { return concurrent_; }

 private:
  bool concurrent_;
};

using Generation = KeptProviders::Generation;

TEST(KeptProviders, HandsOutAProviderOnlyAtTheGenerationItWasBuiltAt) {
  KeptProviders kept;
  const Generation built_at{.shared = 1'000'000, .local = 3};
  auto ldap = std::make_shared<StandInProvider>(true);
  // A null profile will do, since Find returns only the provider.
  kept.Keep("p1", built_at, ldap, nullptr);
  kept.Keep("p2", built_at, std::make_shared<StandInProvider>(false), nullptr);

  // Each row differs from the first in one respect: the id, or one half of the generation. Either
  // half alone must be enough to miss.
  struct Case {
    const char* what;
    const char* id;
    Generation now;
    bool found;
  };
  const Case cases[] = {
      {"same generation", "p1", built_at, true},
      {"another profile", "p3", built_at, false},
      {"a provider that serves one request at a time is never kept", "p2", built_at, false},
      {"raised by another server", "p1", {.shared = 1'000'001, .local = 3}, false},
      {"raised by this server only", "p1", {.shared = 1'000'000, .local = 4}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = kept.Find(c.id, c.now);
    // Compares addresses, so a hit has to be the very object that was kept.
    EXPECT_EQ(found.get(), c.found ? ldap.get() : nullptr);
  }

  // Keeping at a newer generation drops what was kept before it.
  const Generation later{.shared = 1'000'001, .local = 3};
  kept.Keep("p3", later, std::make_shared<StandInProvider>(true), nullptr);
  // Misses because the map has moved on to the later generation.
  EXPECT_EQ(kept.Find("p1", built_at), nullptr);
  // Here the generation matches, so only the clearing done by Keep explains the miss.
  EXPECT_EQ(kept.Find("p1", later), nullptr);
  EXPECT_NE(kept.Find("p3", later), nullptr);
}

}  // namespace
}  // namespace orv::identitybroker::providers
