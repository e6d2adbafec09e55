#pragma once
// The outside services a social sign-in can use, each with its published endpoints, default
// scopes and where its user document keeps each field. A deployment (or a test) may point a
// service at other addresses.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/oauthclient/oauth2.hpp"

namespace orv::identitybroker::providers {

// Paths of object keys joined by "." in the service's user document; empty: not offered.
struct UserFieldPaths {
  std::string id, email, name, first_name, last_name, nick_name, avatar, location, description;
};

struct SocialService {
  platform::oauthclient::Endpoints endpoints;
  std::vector<std::string> scopes;
  std::string profile_url;  // empty: the URL in the token answer's member `profile_url_member`
  std::string profile_url_member;
  std::string profile_method = "GET";  // some services answer the current account to a POST
  std::string profile_body;
  // A list of the user's addresses, read when the profile carries none: the primary confirmed
  // one is taken.
  std::string emails_url;
  UserFieldPaths fields;
};

// The OAuth 2 service of an adapter name ("github", "gplus", "linkedin", "dropbox",
// "digitalocean", "bitbucket", "salesforce"); nullopt for any other name.
std::optional<SocialService> FindSocialService(std::string_view name);

// Replaces a service's endpoints and paths for this process (a private installation of the
// service, or a stand-in).
void OverrideSocialService(std::string name, SocialService service);

// The OAuth 1.0a endpoints of "twitter".
struct OAuth1Service {
  std::string request_token_url;
  std::string authorize_url;
  std::string access_token_url;
  std::string profile_url;
};
OAuth1Service TwitterService();
void OverrideTwitterService(OAuth1Service service);

}  // namespace orv::identitybroker::providers
