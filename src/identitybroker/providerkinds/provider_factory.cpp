/*
 * Turns a profile id into a provider ready to serve a sign-in. LoadAndBuild reads the profile text
 * from the store, parses it through a process-wide cache and passes it to GetProfileProvider,
 * which makes the provider and its identity handler and initialises both. GetQuelpProfile does
 * this on every call, while GetKeptQuelpProfile first looks among the kept providers and files
 * what it builds under the generation its caller read.
 */
#include "identitybroker/providerkinds/provider_factory.hpp"

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/providerkinds/parsed_profiles.hpp"
#include "identitybroker/providerkinds/provider_kinds.hpp"
#include "identitybroker/quelp/identity-handlers/orv_identity_handler.hpp"
#include "lib/record/json_text.hpp"

namespace orv::identitybroker::providers {
namespace {

constexpr std::string_view kPrefix = "AUTH HANDLERS";

// An action missing from this list makes GetProfileProvider refuse the profile, so a new action
// has to be added here as well.
bool HasIdentityHandler(std::string_view action) {
  return action == quelp::kGenerateOrLoginUserProfile ||
         action == quelp::kGenerateOrLoginDeveloperProfile ||
         action == quelp::kGenerateOAuthTokenForClient ||
         action == quelp::kGenerateTemporaryAuthToken;
}

}  // namespace

std::string hackProviderConf(const record::Json& conf) {
  try {
    return record::DumpJson(conf);
  } catch (const record::Json::exception& e) {
    log::Prefixed(log::Get(), kPrefix).WithError(e.what()).Warning("Failure in JSON conversion");
    return "";
  }
}

// The steps run from cheap to costly, and the first failure ends the build. The identity handler
// must be initialised before the provider, which receives it in its own Init.
ProviderBuild GetProfileProvider(const quelp::Profile& conf, const orvapi::OrvAPI& handler,
                                 std::shared_ptr<quelp::AuthRegisterBackend> identity_cache) {
  auto provider = MakeProvider(conf.ProviderName);
  if (!provider) return {nullptr, provider.error()};
  if (!HasIdentityHandler(conf.ActionType)) {
    return {nullptr, orv::Error("no identity handler for action " + conf.ActionType,
                                ErrorKind::kInvalidArgument)};
  }
  // The handler gets its own copy of the API client, so a provider that is kept does not depend on
  // the client of the request that built it.
  auto identity = std::make_shared<identityhandlers::OrvIdentityHandler>(
      std::make_shared<orvapi::OrvAPI>(handler), std::move(identity_cache));
  // A handler whose settings are refused would ask for keys on no API: refuse the profile.
  if (auto ready = identity->Init(std::any(conf)); !ready) return {nullptr, ready.error()};
  std::string config_json = hackProviderConf(conf.ProviderConfig);
  auto initialised = (*provider)->Init(identity, conf, config_json);
  // The provider goes back together with the error, so a caller must test error and not just the
  // pointer.
  if (!initialised) return {*provider, initialised.error()};
  return {*provider, std::nullopt};
}

namespace {

// The profile travels with the provider because Keep stores both.
struct Built {
  std::shared_ptr<const quelp::Profile> profile;
  std::shared_ptr<quelp::QuelpProvider> provider;
};

std::expected<Built, quelp::HttpError> LoadAndBuild(
    quelp::AuthRegisterBackend& AuthConfigStore,
    std::shared_ptr<quelp::AuthRegisterBackend> identity_cache, std::string_view id,
    const orvapi::OrvAPI& orvHandler) {
  log::Prefixed(log::Get(), kPrefix).Debug("--> Looking up profile ID: " + std::string(id));
  // Shared by every call in the process; ParsedProfiles does its own locking.
  static ParsedProfiles parsed;
  auto text = AuthConfigStore.GetKeyJson(id, "");
  auto profile = text ? parsed.Parse(*text)
                      : Result<std::shared_ptr<const quelp::Profile>>(std::unexpected(text.error()));
  // A failed read and a text that does not parse both end as 404, with the underlying error
  // attached to tell them apart.
  if (!profile) {
    return std::unexpected(
        quelp::HttpError{"Profile " + std::string(id) + " not found", 404, profile.error()});
  }
  auto built = GetProfileProvider(**profile, orvHandler, std::move(identity_cache));
  // An unknown provider name, an unsupported action and a failed Init all give this same 400, with
  // the cause attached. A provider whose Init failed is dropped here.
  if (built.error) {
    return std::unexpected(
        quelp::HttpError{std::string(kCouldNotInitialiseProvider), 400, built.error});
  }
  return Built{std::move(*profile), std::move(built.provider)};
}

}  // namespace

std::expected<std::shared_ptr<quelp::QuelpProvider>, quelp::HttpError> GetQuelpProfile(
    quelp::AuthRegisterBackend& AuthConfigStore,
    std::shared_ptr<quelp::AuthRegisterBackend> identity_cache, std::string_view id,
    orvapi::OrvAPI orvHandler) {
  auto built = LoadAndBuild(AuthConfigStore, std::move(identity_cache), id, orvHandler);
  if (!built) return std::unexpected(std::move(built.error()));
  return std::move(built->provider);
}

std::expected<std::shared_ptr<quelp::QuelpProvider>, quelp::HttpError> GetKeptQuelpProfile(
    quelp::AuthRegisterBackend& AuthConfigStore,
    std::shared_ptr<quelp::AuthRegisterBackend> identity_cache, std::string_view id,
    const std::function<orvapi::OrvAPI()>& handler, KeptProviders& kept,
    const std::optional<KeptProviders::Generation>& now) {
  // Without a generation both the lookup and the later Keep are skipped, as nothing could tell
  // whether a kept provider is still current.
  if (now) {
    if (auto provider = kept.Find(id, *now)) return provider;
  }
  // The client is made only on this path, so a request served by a kept provider does not pay for
  // it.
  auto built = LoadAndBuild(AuthConfigStore, std::move(identity_cache), id, handler());
  if (!built) return std::unexpected(std::move(built.error()));
  // Files the provider under the generation read before the load. If a write raises local from 3
  // to 4 during the build, the entry stands at 3, and the next request, asking at 4, builds anew.
  // Keep takes copies of the pointers, so it has to run before the provider is moved out below.
  if (now) kept.Keep(id, *now, built->provider, built->profile);
  return std::move(built->provider);
}

}  // namespace orv::identitybroker::providers
