#pragma once
// The provider kinds a profile can name, each with the function that makes an empty
// provider of that kind. The four built kinds live in a module (kinds_module.hpp) that is
// opened the first time a profile names one of them: their libraries (LDAP, XML signatures,
// JOSE, ICU) stay out of every process that signs nobody in through them.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "identitybroker/quelp/interfaces.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::string_view kSocialProvider = "SocialProvider";
inline constexpr std::string_view kADProvider = "ADProvider";
inline constexpr std::string_view kProxyProvider = "ProxyProvider";
inline constexpr std::string_view kSAMLProvider = "SAMLProvider";

using ProviderMaker = std::function<std::shared_ptr<quelp::QuelpProvider>()>;

// Sets the maker of a kind (at start, before any sign-in).
void RegisterProviderKind(std::string name, ProviderMaker maker);

// A new empty provider of the named kind (names compare exactly); "invalid provider name"
// for a name that is no kind, an error naming the kind when it is not built, and the reason
// when the module of the built kinds cannot be opened.
Result<std::shared_ptr<quelp::QuelpProvider>> MakeProvider(std::string_view name);

}  // namespace orv::identitybroker::providers
