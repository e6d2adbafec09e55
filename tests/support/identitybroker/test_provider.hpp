/*
 * Implements a provider with no outside service behind it. Init stores the handler and profile,
 * and HandleCallback later passes the identity to that handler, so a successful Init must come
 * before any callback. Handle and HandleMetadata use no stored state. RegisterTestProviderKind
 * makes the kind available by name, with a factory that builds a fresh provider on each call.
 */
#pragma once
// A provider kind for tests, registered by the test binary alone: its sign-in answers 200
// "begin <provider>", and its callback hands the identity given in the query ("uid", "email",
// "group") to the profile's identity handler. A provider configuration {"refuse": true} makes
// its Init fail.
#include <any>
#include <memory>
#include <string>
#include <string_view>

#include "identitybroker/providerkinds/provider_kinds.hpp"
#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/provider_user.hpp"
#include "lib/record/json.hpp"

namespace orv::test_support {

inline constexpr std::string_view kTestProviderKind = "TestProvider";

class TestProvider : public identitybroker::quelp::QuelpProvider {
 public:
  void Handle(platform::http::Response& w, const platform::http::Request&,
              const identitybroker::quelp::PathParams& params) override {
    // A missing "provider" parameter is not an error: the answer is then "begin " with nothing
    // after it.
    auto provider = params.find("provider");
    w.WriteHeader(200);
    w.Write("begin " + (provider == params.end() ? std::string() : provider->second));
  }
  void HandleCallback(platform::http::Response& w, const platform::http::Request& r,
                      identitybroker::error::ErrorHandler) override {
    identitybroker::quelp::ProviderUser user;
    user.UserID = r.Query("uid");
    user.Email = r.Query("email");
    user.Provider = "testprov";
    // Without a "group" parameter RawData has no "groups" key at all, which differs from an empty
    // group.
    if (r.HasQuery("group")) user.RawData["groups"] = r.Query("group");
    // The any holds a ProviderUser by value, and a handler must any_cast to exactly that type.
    handler_->CompleteIdentityAction(w, r, std::any(user), profile_);
  }
  void HandleMetadata(platform::http::Response& w, const platform::http::Request&) override {
    w.WriteHeader(200);
  }
  Status Init(std::shared_ptr<identitybroker::quelp::IdentityHandler> handler,
              const identitybroker::quelp::Profile& profile, std::string_view config) override {
    // Text that does not parse, or is not an object, counts as no refusal. The is_object test
    // comes first because value() needs an object.
    auto parsed = record::ParseJson(config);
    if (parsed && parsed->is_object() && parsed->value("refuse", false)) return Fail("refused");
    // Reached only when not refused, so a refused Init leaves the stored handler and profile as
    // they were.
    handler_ = std::move(handler);
    profile_ = profile;
    return Ok();
  }
  std::string Name() const override { return std::string(kTestProviderKind); }
  identitybroker::quelp::ProviderType ProviderType() const override { return "redirect"; }
  bool UseCallback() const override { return true; }

 private:
  std::shared_ptr<identitybroker::quelp::IdentityHandler> handler_;
  identitybroker::quelp::Profile profile_;
};

inline void RegisterTestProviderKind() {
  identitybroker::providers::RegisterProviderKind(
      std::string(kTestProviderKind), [] { return std::make_shared<TestProvider>(); });
}

}  // namespace orv::test_support
