#pragma once
// Cookie sessions: a few named texts kept in the browser, signed (not encrypted) with a key,
// with a time stamp that bounds how long a cookie is accepted.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::identitybroker::loginsession {

using SessionValues = std::map<std::string, std::string>;

class SignedCookieStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // An empty key makes every Get and Save fail.
  SignedCookieStore(std::string key, std::chrono::seconds max_age);

  // The session of the named cookie: empty when the request sends none; an error when the
  // cookie's signature does not verify or it is older than the maximum age.
  Result<SessionValues> Get(const platform::http::Request& r, std::string_view name) const;
  // Sets the cookie: path "/", HttpOnly, SameSite=Lax, Secure when asked.
  Status Save(platform::http::Response& w, std::string_view name, const SessionValues& values,
              bool secure) const;
  // Tells the browser to drop the cookie.
  void Clear(platform::http::Response& w, std::string_view name, bool secure) const;

  std::chrono::seconds max_age() const { return max_age_; }
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  std::string Sign(std::string_view name, std::string_view stamped) const;

  std::string key_;
  std::chrono::seconds max_age_;
  Clock clock_;
};

}  // namespace orv::identitybroker::loginsession
