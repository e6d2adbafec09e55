/*
 * Holds the endpoints, scopes and profile field names of the social services in one process-wide
 * table, created on first use. Lookups hand out copies and overrides replace whole entries, each
 * under the same mutex, so a caller never holds a reference into the shared data. An override
 * stays until another one replaces it; to undo it, fetch the entry beforehand and store it again.
 */
#include "identitybroker/providers/social_services.hpp"

#include <map>
#include <mutex>

namespace orv::identitybroker::providers {
namespace {

// From each service's public developer documentation.
std::map<std::string, SocialService, std::less<>> PublishedServices() {
  std::map<std::string, SocialService, std::less<>> s;
  // The profile may come without an address, so emails_url names a second request that supplies
  // it.
  s["github"] = {.endpoints = {"https://github.com/login/oauth/authorize",
                               "https://github.com/login/oauth/access_token"},
                 .scopes = {"user:email"},
                 .profile_url = "https://api.github.com/user",
                 .emails_url = "https://api.github.com/user/emails",
                 .fields = {.id = "id",
                            .email = "email",
                            .name = "name",
                            .nick_name = "login",
                            .avatar = "avatar_url",
                            .location = "location",
                            .description = "bio"}};
  s["gplus"] = {.endpoints = {"https://accounts.google.com/o/oauth2/auth",
                              "https://oauth2.googleapis.com/token"},
                .scopes = {"profile", "email", "openid"},
                .profile_url = "https://www.googleapis.com/oauth2/v2/userinfo",
                .fields = {.id = "id",
                           .email = "email",
                           .name = "name",
                           .first_name = "given_name",
                           .last_name = "family_name",
                           .avatar = "picture"}};
  s["linkedin"] = {.endpoints = {"https://www.linkedin.com/oauth/v2/authorization",
                                 "https://www.linkedin.com/oauth/v2/accessToken"},
                   .scopes = {"openid", "profile", "email"},
                   .profile_url = "https://api.linkedin.com/v2/userinfo",
                   .fields = {.id = "sub",
                              .email = "email",
                              .name = "name",
                              .first_name = "given_name",
                              .last_name = "family_name",
                              .avatar = "picture"}};
  // This profile call is a POST whose JSON body is the literal null, since it takes no arguments.
  // Dotted names follow the nesting of the answer: "name.display_name" is display_name inside the
  // name object.
  s["dropbox"] = {.endpoints = {"https://www.dropbox.com/oauth2/authorize",
                                "https://api.dropboxapi.com/oauth2/token"},
                  .profile_url = "https://api.dropboxapi.com/2/users/get_current_account",
                  .profile_method = "POST",
                  .profile_body = "null",
                  .fields = {.id = "account_id",
                             .email = "email",
                             .name = "name.display_name",
                             .first_name = "name.given_name",
                             .last_name = "name.surname",
                             .nick_name = "name.familiar_name",
                             .avatar = "profile_photo_url",
                             .location = "country"}};
  // Just the identifier and the address are mapped, both inside the account object, so the other
  // profile fields have no source here.
  s["digitalocean"] = {.endpoints = {"https://cloud.digitalocean.com/v1/oauth/authorize",
                                     "https://cloud.digitalocean.com/v1/oauth/token"},
                       .scopes = {"read"},
                       .profile_url = "https://api.digitalocean.com/v2/account",
                       .fields = {.id = "account.uuid", .email = "account.email"}};
  // No email field is mapped; the address comes from emails_url.
  s["bitbucket"] = {.endpoints = {"https://bitbucket.org/site/oauth2/authorize",
                                  "https://bitbucket.org/site/oauth2/access_token"},
                    .scopes = {"account", "email"},
                    .profile_url = "https://api.bitbucket.org/2.0/user",
                    .emails_url = "https://api.bitbucket.org/2.0/user/emails",
                    .fields = {.id = "uuid",
                               .name = "display_name",
                               .nick_name = "username",
                               .avatar = "links.avatar.href",
                               .location = "location"}};
  // There is no fixed profile_url. The profile's address differs per user and arrives with the
  // token answer, in the member that profile_url_member names.
  s["salesforce"] = {.endpoints = {"https://login.salesforce.com/services/oauth2/authorize",
                                   "https://login.salesforce.com/services/oauth2/token"},
                     .scopes = {"id"},
                     .profile_url_member = "id",
                     .fields = {.id = "user_id",
                                .email = "email",
                                .name = "display_name",
                                .first_name = "first_name",
                                .last_name = "last_name",
                                .nick_name = "nick_name",
                                .avatar = "photos.thumbnail"}};
  return s;
}

// The mutex guards both the OAuth 2 map and the twitter entry. Code that touches either must hold
// it, as the four functions below do.
struct Services {
  std::mutex mutex;
  std::map<std::string, SocialService, std::less<>> oauth2 = PublishedServices();
  // Filled by position, in the order request token, authorize, access token, profile; swapping two
  // would still compile.
  OAuth1Service twitter{"https://api.twitter.com/oauth/request_token",
                        "https://api.twitter.com/oauth/authorize",
                        "https://api.twitter.com/oauth/access_token",
                        "https://api.twitter.com/1.1/account/verify_credentials.json"};
};

// The language makes the first call build the table exactly once, even when threads race. Building
// it on demand also lets other static initialisers use it safely.
Services& All() {
  static Services services;
  return services;
}

}  // namespace

// Names match exactly, case included, and an unknown one gives nullopt. The result is copied while
// the lock is held, so a later override does not change what the caller has. The map's transparent
// comparison lets a string_view be looked up without making a string.
std::optional<SocialService> FindSocialService(std::string_view name) {
  auto& all = All();
  std::lock_guard lock(all.mutex);
  auto it = all.oauth2.find(name);
  if (it == all.oauth2.end()) return std::nullopt;
  return it->second;
}

// Replaces the entry as a whole, or adds one if the name is new. Nothing is merged with the old
// entry, so a caller changing a few members should start from a copy given by FindSocialService.
void OverrideSocialService(std::string name, SocialService service) {
  auto& all = All();
  std::lock_guard lock(all.mutex);
  all.oauth2[std::move(name)] = std::move(service);
}

OAuth1Service TwitterService() {
  auto& all = All();
  std::lock_guard lock(all.mutex);
  return all.twitter;
}

// Affects later TwitterService calls; copies already handed out keep the old addresses.
void OverrideTwitterService(OAuth1Service service) {
  auto& all = All();
  std::lock_guard lock(all.mutex);
  all.twitter = std::move(service);
}

}  // namespace orv::identitybroker::providers
