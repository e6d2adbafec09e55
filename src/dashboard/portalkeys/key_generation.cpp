// A key request turned into credentials: a new key (or more policies on an existing one), or
// an OAuth client; the developer record remembers what was made.
#include <fmt/format.h>

#include <algorithm>

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/oauth_clients.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/keys/redirect_uris.hpp"
#include "dashboard/portal/catalogue.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"

namespace orv::dashboard::portalkeys {
namespace {

constexpr std::size_t kBasicAuthUserLength = 10;
constexpr std::size_t kBasicAuthPasswordLength = 12;

auto GenerationLog() { return orv::log::Get().WithField("prefix", "portal"); }

bool IsObjectIdHex(std::string_view id) { return record::ObjectId::FromHex(id).has_value(); }

// The policy with that object id, only when it belongs to the organisation.
Result<keys::Policy> LoadOrgPolicy(std::string_view id, std::string_view org_id) {
  keys::Policy policy;
  // A request without an organisation ends as "not found" here, before any lookup, so the policy
  // is never searched for without an owner.
  if (org_id.empty()) {
    return Fail(fmt::format("can't find policy with given ID: {}", id), ErrorKind::kNotFound);
  }
  if (auto st = policy.GetByID(id, org_id); !st) return std::unexpected(st.error());
  return policy;
}

// Only the existence of the organisation's catalogue matters here; the loaded record is dropped.
// Both kinds of generation call this before they load policies or the developer.
Status CheckCatalogue(std::string_view org_id) {
  auto catalogue = portal::LoadCatalogueRecord(org_id);
  if (!catalogue) {
    GenerationLog().WithError(catalogue.error().message).Error("API catalogue not found");
    return std::unexpected(catalogue.error());
  }
  return Ok();
}

Result<portal::PortalDeveloper> LoadDeveloper(std::string_view id) {
  portal::PortalDeveloper developer;
  if (!developer.GetById(id)) {
    GenerationLog().Error("User profile not found");
    return Fail(std::string(kDeveloperNotFound), ErrorKind::kNotFound);
  }
  return developer;
}

// The API that decides how a new key is made: the first of the policy's access rights (an
// empty definition when there is none or it is not stored).
apis::ApiDefinition ApiOfPolicy(const keys::Policy& policy, std::string_view org_id) {
  apis::ApiDefinition api;
  if (policy.AccessRights.empty()) return api;
  // A fresh definition is returned after a failed load, so nothing the attempt may have written
  // into api is passed on.
  if (!api.GetApiByAPIID(org_id, policy.AccessRights.begin()->first)) return apis::ApiDefinition{};
  return api;
}

// Puts a random user name and password into the key and creates it under that user name. The
// caller's key keeps both values, which is how they get back to the requester. The real cause of a
// refusal goes to the log only; the requester sees the text in `failure`.
Status AddBasicAuthKey(keys::KeyData& key, std::string_view failure) {
  GenerationLog().Warning("Generating username and password");
  const std::string user = secure::RandomLettersAndDigits(kBasicAuthUserLength);
  key.Data.BasicAuthData.User = user;
  key.Data.BasicAuthData.Password = secure::RandomLettersAndDigits(kBasicAuthPasswordLength);
  if (auto st = key.AddBasicAuth(user); !st) {
    GenerationLog().WithError(st.error().message).Warning("Basic auth key refused");
    return Fail(std::string(failure));
  }
  return Ok();
}

// The OAuth 2.0 password grant asks for a user name and password, so Generate makes a basic-auth
// key for an API that allows it.
bool AllowsPasswordGrant(const apis::ApiDefinition& api) {
  const auto& types = api.APIDefinition.Oauth2Meta.AllowedAccessTypes;
  return std::find(types.begin(), types.end(), "password") != types.end();
}

}  // namespace

// Runs the checks in a fixed order: catalogue, policies, developer. After that it takes one of two
// paths: with Key set it adds policies to that key and returns, otherwise it creates a new one.
// The developer record is stored last on both paths, after the key call has succeeded. The request
// itself may change, because ApplyPolicies is filled in when it was empty.
Result<keys::KeyData> KeyRequest::Generate() {
  if (auto st = CheckCatalogue(OrgId); !st) return std::unexpected(st.error());
  // A request without a policy list falls back to its plan. An empty ForPlan gives a list with one
  // empty id, which the loop skips, so the request ends with kSelectAPolicy.
  if (ApplyPolicies.empty()) ApplyPolicies = {ForPlan};

  std::optional<keys::Policy> policy;  // the last one loaded decides
  for (const auto& id : ApplyPolicies) {
    // Ids that are not object ids are passed over instead of refused. A list of "" and "not-hex"
    // therefore loads nothing and ends with kSelectAPolicy, while a well-formed id that cannot be
    // loaded stops the request.
    if (id.empty() || !IsObjectIdHex(id)) continue;
    auto loaded = LoadOrgPolicy(id, OrgId);
    if (!loaded) {
      GenerationLog().WithError(loaded.error().message).Error("Policy not found! " + id);
      return std::unexpected(loaded.error());
    }
    // Later policies overwrite earlier ones. For {first, second} the HMAC setting and the API that
    // picks the kind of key both come from second.
    policy = std::move(*loaded);
  }
  if (!policy) return Fail(std::string(kSelectAPolicy), ErrorKind::kInvalidArgument);

  auto developer = LoadDeveloper(ByUser);
  if (!developer) return std::unexpected(developer.error());
  const bool hash_keys = config::Global()->HashKeys;

  if (!Key.empty()) {
    // A change of an existing key: only one the developer holds, and only its policy list.
    keys::KeyData key;
    // The developer's own record is asked first, so a key held by someone else is refused before
    // its detail is fetched, and with the same error as a key that does not exist.
    if (!developer->HoldsKey(Key) || !key.GetDetail({.KeyID = Key, .HashKeys = hash_keys})) {
      return Fail(std::string(kKeyNotFound), ErrorKind::kNotFound);
    }
    std::vector<std::string> policies = key.Data.ApplyPolicies;
    // The requested policies are appended without removing duplicates: a key with {p} asked for p
    // again ends with {p, p}.
    policies.insert(policies.end(), ApplyPolicies.begin(), ApplyPolicies.end());
    key.Data.ApplyPolicies = record::NullableList<std::string>(policies);
    if (!key.Update("", hash_keys, true, !key.Data.BasicAuthData.User.empty())) {
      return Fail("Failed updating the key");
    }
    // The developer's entry takes the same merged list that was just written to the key, so the
    // two agree. Subscriptions is not touched on this path.
    developer->Keys[Key] = std::move(policies);
    if (!portal::PortalDBHandler{}.Update(*developer)) return Fail("Failed updating the developer");
    return key;
  }

  keys::KeyData key;
  keys::SessionState& session = key.Data;
  session.OrgID = OrgId;
  session.ApplyPolicies = record::NullableList<std::string>(ApplyPolicies);
  // Ties the key back to the developer and to the fields filled in on the request.
  session.MetaData = {{"orv_key_request_fields", Fields},
                      {"orv_user_fields", developer->Fields},
                      {"orv_developer_id", developer->Id.Hex()}};
  session.Alias = developer->Email;
  // The policy gives the starting value; further down an API of type "hmac" can switch it on, but
  // nothing switches it off.
  session.HMACEnabled = policy->HMACEnabled;

  const apis::ApiDefinition api = ApiOfPolicy(*policy, OrgId);
  const auto& def = api.APIDefinition;
  Status created;
  // The order decides when an API has several flags set: keyless refuses outright, basic auth wins
  // over OAuth, and OAuth without the password grant falls through to an ordinary key.
  if (def.UseKeylessAccess) {
    GenerationLog().Error("This API uses keyless access");
    return Fail("Cannot generate key for keyless access API", ErrorKind::kInvalidArgument);
  } else if (def.UseBasicAuth) {
    created = AddBasicAuthKey(key, "Basic auth creation failed");
  } else if (def.UseOauth2 && AllowsPasswordGrant(api)) {
    created = AddBasicAuthKey(key, "OAuth Basic auth creation failed");
  } else {
    // An OAuth API gets its ordinary key without the checks on authentication type, so no
    // certificate is asked for there.
    if (!def.UseOauth2) {
      const std::string auth_type = api.GetAuthType();
      if (auth_type == "hmac") session.HMACEnabled = true;
      // Refused before Create, so a request that lacks its certificate makes no key.
      if (auth_type == "authToken" && def.Auth.UseCertificate && Certificate.empty()) {
        return Fail("please provide your certificate", ErrorKind::kInvalidArgument);
      }
    }
    session.JWTData.Secret = JWTSecret;
    session.Certificate = Certificate;
    created = key.Create();
  }
  if (!created) {
    GenerationLog().Error("Key creation failed! " + created.error().message);
    return std::unexpected(created.error());
  }

  // The developer record files the key under this value, while the returned key still carries its
  // KeyId for the requester.
  const std::string hash = keys::GetHash(key.KeyId);
  for (const auto& id : ApplyPolicies) {
    std::string& keys_of_policy = developer->Subscriptions[id];
    // Subscriptions holds a comma-separated list per policy. A policy seen for the first time
    // starts from the empty string and becomes "k1"; a further key makes it "k1,k2". Nothing
    // checks for duplicates.
    keys_of_policy = keys_of_policy.empty() ? hash : keys_of_policy + "," + hash;
  }
  developer->Keys[hash] = ApplyPolicies;
  if (auto st = portal::PortalDBHandler{}.Update(*developer); !st) {
    GenerationLog().WithError(st.error().message).Error("Failed to update developer profile!");
    return std::unexpected(st.error());
  }
  return key;
}

// All checks, including the one on the redirect addresses, come before CreateApp, the first step
// that makes anything. Missing OauthInfo is reported ahead of a wrong version. Unlike Generate,
// this does not fall back to ForPlan when the policy list is empty.
Result<keys::OAuthClient> KeyRequest::GenerateOauthClient() {
  if (!OauthInfo) {
    GenerationLog().Error("Tried to generate oauth-client for key request without OauthInfo");
    return Fail(std::string(portal::kErrKeyRequestOauthInfoMissing),
                ErrorKind::kFailedPrecondition);
  }
  if (Version != "v2") {
    GenerationLog().Error("Tried to generate oauth-client for key request with wrong version:" +
                          Version);
    return Fail(std::string(portal::kErrKeyRequestOauthNonV2Version), ErrorKind::kInvalidArgument);
  }
  // The client is filed under the first policy: without one there is nothing to make.
  if (ApplyPolicies.empty()) return Fail(std::string(kSelectAPolicy), ErrorKind::kInvalidArgument);
  if (auto st = CheckCatalogue(OrgId); !st) return std::unexpected(st.error());
  for (const auto& id : ApplyPolicies) {
    // No id is skipped here: an empty or malformed one fails to load and ends the request. The
    // loaded policies are dropped, since the client needs only the id of the first.
    if (auto loaded = LoadOrgPolicy(id, OrgId); !loaded) {
      GenerationLog().WithError(loaded.error().message).Error("Policy not found! ");
      return std::unexpected(loaded.error());
    }
  }
  auto developer = LoadDeveloper(ByUser);
  if (!developer) return std::unexpected(developer.error());

  const std::string& policy_id = ApplyPolicies.front();
  keys::NewClientRequest request;
  request.PolicyID = policy_id;
  auto uris = keys::RedirectUrisForGateway(OauthInfo->RedirectURI,
                                           config::BorrowGlobal().OauthRedirectUriSeparator);
  if (!uris) {
    GenerationLog().WithError(uris.error().message).Error("Refused the key request's redirect_uri");
    return std::unexpected(uris.error());
  }
  request.ClientRedirectURI = std::move(*uris);
  if (auto it = Fields.find("oauth_app_description"); it != Fields.end()) {
    request.Description = it->second;
  }
  request.MetaData = {{"orv_developer_id", developer->Id.Hex()},
                      {"orv_developer_email", developer->Email}};
  // Empty field maps are left out, so the metadata has these entries only when there is something
  // in them.
  if (!Fields.empty()) request.MetaData["orv_key_request_fields"] = Fields;
  if (!developer->Fields.empty()) request.MetaData["orv_user_fields"] = developer->Fields;

  keys::OAuthClient client;
  if (!keys::CreateApp(client, request)) {
    return Fail(std::string(portal::kErrKeyRequestOauthCreateFailed), ErrorKind::kUnavailable);
  }

  // Filled from the client that CreateApp handed back, which carries the id and secret; only the
  // date comes from the request.
  portal::PortalDeveloperOAuthClient filed{.ClientID = client.ClientID,
                                           .ClientSecret = client.ClientSecret,
                                           .ClientRedirectURI = client.ClientRedirectURI,
                                           .AppDescription = client.Description,
                                           .DateCreated = DateCreated};
  if (auto it = Fields.find("oauth_use_case"); it != Fields.end()) filed.UseCase = it->second;
  // Appended, so clients made earlier under the same policy stay in the record.
  developer->OauthClients[policy_id].push_back(std::move(filed));
  if (auto st = portal::PortalDBHandler{}.Update(*developer); !st) {
    GenerationLog().WithError(st.error().message).Error("Failed to update developer profile!");
    return std::unexpected(st.error());
  }
  return client;
}

}  // namespace orv::dashboard::portalkeys
