// The built kinds come from the module, opened on the first profile that names one of them.
#include "identitybroker/providerkinds/kinds_module.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "identitybroker/providerkinds/provider_kinds.hpp"

namespace orv::identitybroker::providers {
namespace {

// Linux lists the files mapped into the process here, so a loaded shared object shows up by name.
// The temporary stream lives to the end of the statement, long enough for its buffer to be copied.
std::string LoadedObjects() {
  std::stringstream maps;
  maps << std::ifstream("/proc/self/maps").rdbuf();
  return maps.str();
}

TEST(KindsModule, TheFirstBuiltKindOpensTheModuleAndEachKindIsMade) {
  // Holds only while nothing in this process has opened the module, so a test that makes a built
  // kind must not run before this one.
  EXPECT_EQ(LoadedObjects().find(kKindsModuleFile), std::string::npos);
  const struct {
    std::string_view kind;
    const char* name;
  } cases[] = {{kADProvider, "ADProvider"},
               {kSAMLProvider, "SAMLProvider"},
               {kSocialProvider, "SocialProvider"},
               {kProxyProvider, "ProxyProvider"}};
  for (const auto& c : cases) {
    auto provider = MakeProvider(c.kind);
    // Stops the test on a failure, since the next line dereferences the provider.
    ASSERT_TRUE(provider) << c.kind << ": " << provider.error().message;
    EXPECT_EQ((*provider)->Name(), c.name);
  }
  EXPECT_NE(LoadedObjects().find(kKindsModuleFile), std::string::npos);
  // Returns the outcome kept from the one opening.
  EXPECT_TRUE(LoadKindsModule());
}

// The refusal must carry this exact message, not one about a missing module.
TEST(KindsModule, ANameThatIsNoKindOpensNothingAndIsRefused) {
  auto provider = MakeProvider("LDAPProvider");
  ASSERT_FALSE(provider);
  EXPECT_EQ(provider.error().message, "invalid provider name");
}

}  // namespace
}  // namespace orv::identitybroker::providers
