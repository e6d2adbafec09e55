#pragma once
// The identity a provider hands to the identity handler.
#include <chrono>
#include <string>

#include "lib/record/json.hpp"

namespace orv::identitybroker::quelp {

struct ProviderUser {
  std::string UserID;
  std::string Provider;
  std::string Email;
  std::string Name;
  std::string FirstName;
  std::string LastName;
  std::string NickName;
  std::string Description;
  std::string AvatarURL;
  std::string Location;
  std::string AccessToken;
  std::string AccessTokenSecret;
  std::string RefreshToken;
  std::string IDToken;
  std::chrono::system_clock::time_point ExpiresAt{};
  record::Json RawData = record::Json::object();  // claim name to value
};

}  // namespace orv::identitybroker::quelp
