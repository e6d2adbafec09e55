#pragma once
// The contracts the broker is written against: its key/value stores, its identity handlers
// and its providers.
#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "identitybroker/error/handle_error.hpp"
#include "identitybroker/quelp/profile.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::identitybroker::quelp {

// A key/value store. Values travel as JSON text; the organisation id scopes an operation
// where the store supports it.
class AuthRegisterBackend {
 public:
  virtual ~AuthRegisterBackend() = default;

  virtual Status DeleteKey(std::string_view key, std::string_view org_id) = 0;
  // Every entry's JSON text; empty when there are none or the read failed.
  virtual std::vector<std::string> GetAll(std::string_view org_id) = 0;
  // The stored entry's JSON text, or why there is none.
  virtual Result<std::string> GetKeyJson(std::string_view key, std::string_view org_id) = 0;
  virtual void Init(const record::Json& config) = 0;
  // Stores the JSON text under the key, replacing any previous entry.
  virtual Status SetKeyJson(std::string_view key, std::string_view org_id, std::string json) = 0;

  // Fills `target` (a record or a text) from the stored entry.
  template <class T>
  Status GetKey(std::string_view key, std::string_view org_id, T& target) {
    auto text = GetKeyJson(key, org_id);
    if (!text) return std::unexpected(text.error());
    return record::FromJson(*text, target);
  }
  template <class T>
  Status SetKey(std::string_view key, std::string_view org_id, const T& value) {
    return SetKeyJson(key, org_id, record::ToJson(value));
  }
};

// Turns a signed-in identity into the profile's identity action and writes the answer.
class IdentityHandler {
 public:
  virtual ~IdentityHandler() = default;
  // `identity` holds the provider's ProviderUser.
  virtual void CompleteIdentityAction(platform::http::Response& w, const platform::http::Request& r,
                                      const std::any& identity, const Profile& profile) = 0;
  // `conf` holds the Profile.
  virtual Status Init(const std::any& conf) = 0;
};

using PathParams = std::map<std::string, std::string>;

// One way of establishing who a user is.
class QuelpProvider {
 public:
  virtual ~QuelpProvider() = default;
  virtual void Handle(platform::http::Response& w, const platform::http::Request& r,
                      const PathParams& params) = 0;
  virtual void HandleCallback(platform::http::Response& w, const platform::http::Request& r,
                              error::ErrorHandler on_error) = 0;
  virtual void HandleMetadata(platform::http::Response& w, const platform::http::Request& r) = 0;
  virtual Status Init(std::shared_ptr<IdentityHandler> handler, const Profile& profile,
                      std::string_view config_json) = 0;
  virtual std::string Name() const = 0;
  virtual quelp::ProviderType ProviderType() const = 0;
  virtual bool UseCallback() const = 0;
  // True when one initialised provider may serve any number of requests at once, each call
  // keeping its own state on its own stack: the host may then keep it for the profile instead
  // of building one per request.
  virtual bool ServesConcurrentRequests() const { return false; }
};

}  // namespace orv::identitybroker::quelp
