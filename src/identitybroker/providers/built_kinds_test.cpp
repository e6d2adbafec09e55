// The tests of this folder make the kinds from this library itself, not from the module.
#include "identitybroker/providers/built_kinds.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "identitybroker/providerkinds/kinds_module.hpp"
#include "identitybroker/providerkinds/provider_kinds.hpp"

namespace orv::identitybroker::providers {
namespace {

// GoogleTest runs SetUp once before the first test, so the kinds are registered by the time a test
// body calls MakeProvider.
class BuiltKindsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { RegisterBuiltKinds(); }
};

// The variable exists for its initialiser, which adds the environment during static
// initialisation; GoogleTest then owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const kBuiltKinds =
    ::testing::AddGlobalTestEnvironment(new BuiltKindsEnvironment);

TEST(BuiltKinds, EachKindIsMadeWithoutOpeningTheModule) {
  for (std::string_view kind : {kADProvider, kSAMLProvider, kSocialProvider, kProxyProvider}) {
    auto provider = MakeProvider(kind);
    ASSERT_TRUE(provider) << kind << ": " << provider.error().message;
    EXPECT_EQ((*provider)->Name(), kind);
  }
  // On Linux this lists every file mapped into the process, so a loaded module would show up by
  // its file name.
  std::stringstream maps;
  maps << std::ifstream("/proc/self/maps").rdbuf();
  EXPECT_EQ(maps.str().find(kKindsModuleFile), std::string::npos);
}

}  // namespace
}  // namespace orv::identitybroker::providers
