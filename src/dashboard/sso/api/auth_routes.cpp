#include "dashboard/sso/api/auth_routes.hpp"

#include "dashboard/access/session_read_before.hpp"
#include "dashboard/sso/api/internal_broker.hpp"
#include "dashboard/sso/api/internal_dispatch.hpp"
#include "dashboard/sso/api/kept_organisations.hpp"
#include "dashboard/sso/api/profile_generation.hpp"
#include "identitybroker/error/handle_error.hpp"
#include "identitybroker/providerkinds/provider_factory.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::sso::api {
namespace ib = identitybroker;
namespace {

constexpr std::string_view kNoID = "Could not retrieve ID";

// The provider of a request with the build whose broker gave it, held while the request is
// served: the provider's nested calls go through that build (they hold it weakly).
struct ServedProvider {
  BrokerOfBuild build;
  std::shared_ptr<ib::quelp::QuelpProvider> provider;
  explicit operator bool() const { return provider != nullptr; }
  ib::quelp::QuelpProvider* operator->() const { return provider.get(); }
};

// The provider of the path's profile, its identity handler calling the server through the
// build that carries the broker; none when the answer has been written. A provider is kept
// by the build's broker while no profile is written (the generation is read before the
// profile), so a profile write shows on the very next request.
// With `held`, the generation is read together with the session of the credential the kept
// profile names and the organisation generation, held there for the nested call of the sign-in.
struct HeldForNestedCall {
  access::SessionReadBefore session;
  OrganisationGenerationReadBefore organisations;
};

ServedProvider ProviderOrAnswer(web::Context& ctx, HeldForNestedCall* held = nullptr) {
  std::string id(ctx.Param("id"));
  if (id.empty()) {
    ctx.HandleError(kNoID, 400);
    return {};
  }
  ServedProvider served{.build = CurrentBroker(), .provider = nullptr};
  const auto& [routes, broker] = served.build;
  if (!broker) {
    ctx.HandleError(kBrokerNotRunning, 503);
    return {};
  }
  auto provider = ib::providers::GetKeptQuelpProfile(
      *broker->AuthConfigStore, broker->IdentityKeyStore, id,
      [&] { return PinnedTo(broker->OrvAPIHandler, routes); }, *broker->Providers,
      held ? ProfileGenerationWithSession(*broker->Providers, id, held->session,
                                          held->organisations)
           : CurrentProfileGeneration());
  if (!provider) {
    ctx.HandleError(provider.error().Message, provider.error().Code);
    return {};
  }
  served.provider = std::move(*provider);
  return served;
}

ib::quelp::PathParams ParamsOf(const web::Context& ctx) {
  ib::quelp::PathParams params;
  for (const auto& p : ctx.Request().params) params[p.name] = p.value;
  return params;
}

}  // namespace

void HandleAuth(web::Context& ctx) {
  orv::log::Shared().WithField("prefix", "sso").Debug("handles auth endpoint");
  HeldForNestedCall held;
  if (auto provider = ProviderOrAnswer(ctx, &held)) {
    provider->Handle(ctx.Response(), ctx.Request(), ParamsOf(ctx));
  }
}

void HandleAuthCallback(web::Context& ctx) {
  if (auto provider = ProviderOrAnswer(ctx)) {
    provider->HandleCallback(ctx.Response(), ctx.Request(), ib::error::HandleError);
  }
}

void HandleSAMLMetadata(web::Context& ctx) {
  if (auto provider = ProviderOrAnswer(ctx)) provider->HandleMetadata(ctx.Response(), ctx.Request());
}

}  // namespace orv::dashboard::sso::api
