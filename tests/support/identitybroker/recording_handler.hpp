#pragma once
// An identity handler for provider tests: it keeps every identity a provider hands over and
// answers 200 "signed in" for it, so a test sees both what the provider built and that the
// provider let the answer through.
#include <any>
#include <mutex>
#include <vector>

#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/provider_user.hpp"

namespace orv::test_support {

class RecordingIdentityHandler : public orv::identitybroker::quelp::IdentityHandler {
 public:
  void CompleteIdentityAction(orv::platform::http::Response& w, const orv::platform::http::Request&,
                              const std::any& identity,
                              const orv::identitybroker::quelp::Profile& profile) override {
    std::lock_guard lock(mu_);
    users.push_back(std::any_cast<orv::identitybroker::quelp::ProviderUser>(identity));
    profile_ids.push_back(profile.ID);
    w.Write("signed in");
  }
  Status Init(const std::any&) override { return Ok(); }

  std::vector<orv::identitybroker::quelp::ProviderUser> users;
  std::vector<std::string> profile_ids;

 private:
  std::mutex mu_;
};

}  // namespace orv::test_support
