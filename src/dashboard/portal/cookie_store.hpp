#pragma once
// The portal's session cookies: a small map of values kept in the visitor's browser, signed
// (not encrypted) with the deployment's signing key so that what comes back can be trusted.
// A cookie carries its issue time; the signature covers the cookie's name, its values and
// that time, so a cookie cannot be renamed, altered or kept beyond the store's lifetime.
//
// The value sent is "<issued>|<values>|<signature>": the issue time in Unix seconds, the
// values as a JSON object in Base64, and the HMAC-SHA256 of the name, the issue time and the
// encoded values in Base64. Without a signing key nothing verifies and nothing is written.
//
// One store serves the whole process: the start-up sets it from the configuration before
// the first request; requests only read it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::secure {
class HmacSha256Key;
}  // namespace orv::secure

namespace orv::dashboard::portal {

// The cookie's value that names the signed-in developer (24 hexadecimal digits).
inline constexpr std::string_view kDeveloperIdValue = "developer_id";

struct PortalSession {
  std::map<std::string, std::string, std::less<>> Values;
  bool IsNew = true;  // no cookie was read: made for this request
};

// A session read from a request, and why the cookie could not be read when it could not (the
// session is then new and empty).
struct PortalSessionRead {
  PortalSession session;
  Status status;
};

inline constexpr std::size_t kMinSigningKeySize = 36;
inline constexpr std::chrono::seconds kDefaultSessionLifetime{2592000};

struct CookieStoreOptions {
  std::string signing_key;  // empty: no cookie verifies and none is written
  std::chrono::seconds lifetime = kDefaultSessionLifetime;
  bool http_only = true;
  bool secure = false;
};

class CookieStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Options = CookieStoreOptions;

  explicit CookieStore(Options options = {}, Clock clock = std::chrono::system_clock::now);

  // None when the text may sign cookies (at least kMinSigningKeySize characters).
  static Status CheckSigningKey(std::string_view key);

  // The session of the request's first cookie with this name.
  PortalSessionRead Get(const platform::http::Request& request, std::string_view name) const;
  // The session a cookie value of this name holds, when it verifies.
  PortalSessionRead Decode(std::string_view name, std::string_view value) const;
  // The signed value of the session under this name, issued now.
  Result<std::string> Encode(std::string_view name, const PortalSession& session) const;
  // Writes the session into the answer as a signed cookie with the store's attributes.
  Status Save(platform::http::Response& response, std::string_view name,
              const PortalSession& session) const;

 private:
  std::string Signature(std::string_view name, std::string_view issued,
                        std::string_view values) const;

  Options options_;
  Clock clock_;
  std::shared_ptr<const secure::HmacSha256Key> signer_;  // the signing key, prepared
};

// The process-wide store; until it is set, a store without a signing key.
std::shared_ptr<const CookieStore> PortalCookieStore();
void SetPortalCookieStore(CookieStore::Options options);

}  // namespace orv::dashboard::portal
