/*
 * Works out expiry and identity from the fields of a stored code or grant. Codes and grants share
 * one expiry check against the system clock, while the Unix expiry is computed apart, in whole
 * seconds.
 */
#include "gatewaylib/oauth/records.hpp"

#include <chrono>

namespace orv::gatewaylib::oauth {
namespace {

std::int64_t UnixOf(const record::Time& time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.TimePoint().time_since_epoch())
      .count();
}

bool ExpiredAt(const record::Time& created, std::int32_t expires_in) {
  return created.TimePoint() + std::chrono::seconds(expires_in) < std::chrono::system_clock::now();
}

}  // namespace

bool AuthorizeData::IsExpired() const { return ExpiredAt(CreatedAt, ExpiresIn); }

bool AccessData::IsExpired() const { return ExpiredAt(CreatedAt, ExpiresIn); }

std::int64_t AccessData::ExpireAtUnix() const { return UnixOf(CreatedAt) + ExpiresIn; }

const std::string& AccessData::ClientId() const {
  // A static, since the method returns a reference that must outlive the call.
  static const std::string kNone;
  return Client ? Client->ClientID : kNone;
}

std::string UserDataText(const record::Json& user_data) {
  return user_data.is_string() ? user_data.get<std::string>() : std::string();
}

}  // namespace orv::gatewaylib::oauth
