/*
 * Manages OAuth clients and their tokens for the control API: creating, listing, reading,
 * updating, rotating, deleting and revoking. A handler takes its parameters from the request,
 * finds the API through NodeServices, gets that API's storage from OAuthStorageFor, and writes an
 * Answer as JSON. Storage is null for an API without OAuth2, so the API and then the storage have
 * to be checked before use. One client can sit in several APIs, since creation by policy writes it
 * to the OAuth2 APIs the policy grants; revocation therefore first collects the APIs of an
 * organisation that hold the client.
 */
#include "gatewaylib/controlapi/oauth_clients.hpp"

#include <algorithm>
#include <charconv>

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/controlapi/org_keys.hpp"
#include "gatewaylib/middleware/oauth_storage.hpp"
#include "gatewaylib/oauth/revocation.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/user/oauth_client.hpp"
#include "lib/base64/base64.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using platform::http::Request;
using platform::http::Response;
using user::NewClientRequest;

// Several paths also send this text when the API is unknown or has no OAuth2, so the message alone
// doesn't tell which lookup came up empty.
constexpr std::string_view kClientNotFound = "OAuth Client ID not found";

struct PaginationStatus {
  // The page actually served, which is 1 when the requested value couldn't be used.
  int PageNum = 0;
  int PageTotal = 0;
  int PageSize = 0;
};
ORV_RECORD(PaginationStatus, (PageNum, "page_num"), (PageTotal, "page_total"),
           (PageSize, "page_size"));

struct PaginatedOAuthClientTokens {
  PaginationStatus Pagination;
  std::vector<oauth::OAuthClientToken> Tokens;
};
// These keys are capitalised while those of the nested pagination object are in snake case. Both
// are what callers of the endpoint parse, so renaming one changes the reply format.
ORV_RECORD(PaginatedOAuthClientTokens, (Pagination, "Pagination"), (Tokens, "Tokens"));

// Storing, reading and deleting a client all build the key here, so they agree on it. The token
// calls in this code take the bare client id instead.
std::string StorageId(const std::string& client_id) {
  return std::string(oauth::kClientPrefix) + client_id;
}

// Copies field by field, so a field added to OAuthClient stays out of the replies until it is
// added here too. APIID is left at its default.
NewClientRequest ToReply(const oauth::OAuthClient& client) {
  return NewClientRequest{.ClientID = client.ClientID,
                          .ClientSecret = client.ClientSecret,
                          .ClientRedirectURI = client.ClientRedirectURI,
                          .MetaData = client.MetaData,
                          .PolicyID = client.PolicyID,
                          .Description = client.Description};
}

// The UUID text has 36 characters; dropping its four dashes leaves an id of 32 hex digits.
std::string NewClientId() {
  std::string id = uuid::NewV4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// Returns a copy, so the caller can keep the policy after the policy map fetched here has been
// released or replaced. An id that isn't in the map gives nullopt.
std::optional<user::Policy> PolicyById(const std::string& id) {
  auto policies = session::Policies();
  auto found = policies->find(id);
  if (found == policies->end()) return std::nullopt;
  return found->second;
}

log::Entry FailLog(const std::string& api_id) {
  return ApiLog().WithField("apiID", api_id).WithField("status", "fail");
}

// The clients of an API: 404 "OAuth client not found" for an unknown API or an unreadable
// list, an empty list for an API without OAuth.
struct ApiClients {
  int status = 200;
  // Empty whenever status isn't 200, so a caller that reads only this member treats a failed
  // lookup as an API without clients.
  std::vector<oauth::OAuthClient> clients;
};
ApiClients GetApiClients(const NodeServices& services, const std::string& api_id) {
  auto api = services.ApiSpec(api_id);
  if (!api) {
    FailLog(api_id)
        .WithField("err", "API not found")
        .Error("Failed to retrieve OAuth client list.");
    return {404, {}};
  }
  auto storage = OAuthStorageFor(services, *api);
  if (!storage) return {200, {}};
  auto clients = storage->GetClients(std::string(oauth::kClientPrefix), api->OrgID, true);
  if (!clients) {
    FailLog(api_id).WithError(clients.error().message).Error("Failed to report OAuth client list");
    return {404, {}};
  }
  return {200, std::move(*clients)};
}

// Writes the client under its prefixed id and returns the answer to send: 500 with the caller's
// message, or 200 with the client as stored. Update and rotation test for 200 before they go on to
// the client's tokens.
Answer StoreClient(oauth::RedisOsinStorage& storage, const apidef::APIDefinition& api,
                   const oauth::OAuthClient& client, std::string_view failure_message) {
  if (auto stored = storage.SetClient(StorageId(client.ClientID), api.OrgID, client, true);
      !stored) {
    FailLog(api.APIID).WithError(stored.error().message).Error("Failed to update OAuth client");
    return ErrorAnswer(500, failure_message);
  }
  return Reply(200, ToReply(client));
}

// An access token of the client is removed when its policy changes from a non-empty one.
void InvalidateTokens(oauth::RedisOsinStorage& storage, const oauth::OAuthClient& stored,
                      const oauth::OAuthClient& updated) {
  // Clearing the policy counts as a change: going from "p1" to an empty id removes the tokens,
  // while going from an empty id to "p1" returns here.
  if (stored.PolicyID.empty() || stored.PolicyID == updated.PolicyID) return;
  auto tokens = storage.GetClientTokens(updated.ClientID);
  if (!tokens) {
    ApiLog().Warning("Could not get list of tokens for updated OAuth client");
    return;
  }
  for (const auto& token : *tokens) {
    // A failed removal is logged and the loop carries on with the next token. The client has
    // already been stored by now, so the answer to the caller stays 200.
    if (!storage.RemoveAccess(token.Token)) {
      ApiLog().Warning("Could not remove token for updated OAuth client policy");
    }
  }
}

Answer RotateOauthClient(const NodeServices& services, const std::string& client_id,
                         const std::string& api_id) {
  auto api = services.ApiSpec(api_id);
  if (!api) return ErrorAnswer(404, "API doesn't exist");
  auto storage = OAuthStorageFor(services, *api);
  if (!storage) return ErrorAnswer(404, kClientNotFound);
  auto stored = storage->GetClientNoPrefix(StorageId(client_id));
  if (!stored) return ErrorAnswer(404, kClientNotFound);
  // Starts from a full copy so that the redirect URI, metadata, policy and description survive,
  // and only the secret is replaced.
  oauth::OAuthClient rotated = *stored;
  rotated.ClientSecret = CreateOauthClientSecret();
  Answer answer = StoreClient(*storage, *api, rotated, "Failure in storing client data");
  if (answer.status == 200) InvalidateTokens(*storage, *stored, rotated);
  return answer;
}

// Checks run in the order body, API, policy, existing client, and the write comes after them all,
// so a refused update leaves the stored client as it was.
Answer UpdateOauthClient(const NodeServices& services, const std::string& client_id,
                         const std::string& api_id, Request& request) {
  NewClientRequest body;
  if (auto decoded = record::FromJson(request.body, body); !decoded) {
    ApiLog()
        .WithField("status", "fail")
        .WithField("err", decoded.error().message)
        .Error("Failed to update OAuth client");
    return ErrorAnswer(500, "Unmarshalling failed");
  }
  auto api = services.ApiSpec(api_id);
  if (!api) return ErrorAnswer(404, "API doesn't exist");
  // An empty policy id skips both checks and is stored as it is, which takes the policy off the
  // client.
  if (!body.PolicyID.empty()) {
    auto policy = PolicyById(body.PolicyID);
    if (!policy) return ErrorAnswer(404, "Policy doesn't exist");
    // Access rights are keyed by API id. The policy must grant the very API named in the request,
    // not just exist.
    if (!policy->AccessRights.contains(api_id)) {
      return ErrorAnswer(400,
                         "Policy access rights doesn't contain API this OAuth client belongs to");
    }
  }
  auto storage = OAuthStorageFor(services, *api);
  if (!storage) return ErrorAnswer(404, kClientNotFound);
  auto stored = storage->GetClientNoPrefix(StorageId(client_id));
  if (!stored) return ErrorAnswer(404, kClientNotFound);
  // The id and secret come from the stored client, so values for them in the body are ignored. The
  // other fields are replaced by what the body holds, empty values included; nothing is merged
  // with the old ones.
  oauth::OAuthClient updated{.ClientID = stored->ClientID,
                             .ClientSecret = stored->ClientSecret,
                             .ClientRedirectURI = body.ClientRedirectURI,
                             .MetaData = body.MetaData,
                             .PolicyID = body.PolicyID,
                             .Description = body.Description};
  Answer answer = StoreClient(*storage, *api, updated, "Failure in storing client data");
  // Runs only after a successful write, so a failed one leaves the old client with its tokens
  // intact. The stored copy is still needed here to compare the old policy with the new.
  if (answer.status == 200) InvalidateTokens(*storage, *stored, updated);
  return answer;
}

Answer GetOauthClientDetails(const NodeServices& services, const std::string& client_id,
                             const std::string& api_id) {
  auto api = services.ApiSpec(api_id);
  if (!api) {
    FailLog(api_id)
        .WithField("client", client_id)
        .WithField("err", "not found")
        .Error("Failed to retrieve OAuth client details");
    return ErrorAnswer(404, kClientNotFound);
  }
  auto storage = OAuthStorageFor(services, *api);
  if (!storage) return ErrorAnswer(404, kClientNotFound);
  auto client = storage->GetClientNoPrefix(StorageId(client_id));
  if (!client) return ErrorAnswer(404, kClientNotFound);
  ApiLog()
      .WithField("apiID", api_id)
      .WithField("status", "ok")
      .WithField("client", client_id)
      .Info("Retrieved OAuth client ID");
  return Reply(200, ToReply(*client));
}

// An API without OAuth2 gives 200 and an empty list here, because GetApiClients doesn't count it
// as a failure. Asking for a single client of such an API gives 404.
Answer GetOauthClients(const NodeServices& services, const std::string& api_id) {
  auto found = GetApiClients(services, api_id);
  if (found.status != 200) return ErrorAnswer(found.status, "OAuth client not found");
  std::vector<NewClientRequest> clients;
  for (const auto& client : found.clients) clients.push_back(ToReply(client));
  ApiLog().WithField("apiID", api_id).WithField("status", "ok").Info("Retrieved OAuth client list");
  return Reply(200, clients);
}

Answer HandleDeleteOAuthClient(const NodeServices& services, const std::string& client_id,
                               const std::string& api_id) {
  auto api = services.ApiSpec(api_id);
  if (!api) {
    FailLog(api_id).WithField("err", "not found").Error("Failed to delete OAuth client");
    return ErrorAnswer(404, kClientNotFound);
  }
  auto storage = OAuthStorageFor(services, *api);
  if (!storage) return ErrorAnswer(404, kClientNotFound);
  if (!client_id.empty()) {
    if (auto deleted = storage->DeleteClient(StorageId(client_id), api->OrgID, true); !deleted) {
      return ErrorAnswer(500, "Delete failed");
    }
  }
  ApiLog()
      .WithField("apiID", api_id)
      .WithField("status", "ok")
      .WithField("client", client_id)
      .Info("Deleted OAuth client");
  return Reply(200, ApiModifyKeySuccess{.Key = client_id, .Status = "ok", .Action = "deleted"});
}

// The form fields of the body (with the form content type), after the query and the body
// both parsed.
Result<platform::http::Values> FormOf(const Request& request) {
  // The query is parsed only to reject a malformed one. Its values are dropped, so a token passed
  // there counts as missing.
  if (auto query = ParseFormStrict(request.raw_query); !query) return query;
  // The prefix test also accepts a type with parameters, such as one ending in "; charset=utf-8".
  // Another type isn't an error here: it gives an empty form, which the handlers then report as a
  // missing field.
  if (!request.headers.Get("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    return platform::http::Values{};
  }
  return ParseFormStrict(request.body);
}

// A missing key and a key without values both give an empty string, so callers need a single
// emptiness check. For "a=1&a=2" the result for "a" is "1".
std::string First(const platform::http::Values& values, const std::string& key) {
  auto found = values.find(key);
  return found == values.end() || found->second.empty() ? "" : found->second.front();
}

}  // namespace

std::shared_ptr<oauth::RedisOsinStorage> OAuthStorageFor(const NodeServices& services,
                                                         const apidef::APIDefinition& api) {
  // Decided before the middleware is asked, so an API without OAuth2 gets null whatever that call
  // would return.
  if (!api.UseOauth2) return nullptr;
  return middleware::OAuthStorageFor(services, api);
}

// The 36 characters of UUID text, dashes included, encode to 48 base64 characters without padding.
std::string CreateOauthClientSecret() { return base64::StdEncode(uuid::NewV4()); }

// Cuts one pair off the front of the text per round and collects repeated keys in order.
// "a=1&&b&a=2" gives "a" the values "1" and "2" and gives "b" one empty value; the empty pair is
// skipped. The first bad pair fails the whole parse, and nothing collected so far is returned.
Result<platform::http::Values> ParseFormStrict(std::string_view text) {
  platform::http::Values values;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    // The last pair needs its own case: npos + 1 wraps to 0, so substr would return the same text
    // again and the loop wouldn't end.
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Tested before decoding, so a semicolon written as %3B passes and ends up in the value.
    if (pair.find(';') != std::string_view::npos) {
      return Fail("invalid semicolon separator in query", ErrorKind::kInvalidArgument);
    }
    // Splits at the first equals sign only: "a=b=c" is key "a" with value "b=c". Without one, the
    // whole pair is the key.
    std::size_t eq = pair.find('=');
    auto key = platform::http::PercentDecode(pair.substr(0, eq), true);
    auto value = platform::http::PercentDecode(
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (!key || !value) return Fail("invalid URL escape", ErrorKind::kInvalidArgument);
    values[*key].push_back(*value);
  }
  return values;
}

// Loads the client list of each API in the organisation and compares ids, so the cost grows with
// the number of APIs. An API whose list can't be read adds nothing, and callers can't tell that
// from the client being absent.
std::vector<std::string> GetApisForOauthClientId(const NodeServices& services,
                                                 const std::string& client_id,
                                                 const std::string& org_id) {
  std::vector<std::string> ids;
  for (const auto& api_id : GetApisIdsForOrg(services, org_id)) {
    // The loop range is a member of the returned temporary, which keeps that temporary alive until
    // the loop ends. Going through a function that returns a reference to the list wouldn't.
    for (const auto& client : GetApiClients(services, api_id).clients) {
      if (client.ClientID == client_id) ids.push_back(api_id);
    }
  }
  return ids;
}

// Has two routes. With an API id in the body, the client goes into that one API, which must use
// OAuth2. Without one, the policy chooses the APIs. On both routes the reply shows the client with
// its final id and secret, including generated ones.
void CreateOauthClient(const NodeServices& services, Request& request, Response& response) {
  auto fail_log = [] { return ApiLog().WithField("status", "fail"); };
  NewClientRequest body;
  if (auto decoded = record::FromJson(request.body, body); !decoded) {
    fail_log().WithField("err", decoded.error().message).Error("Failed to create OAuth client");
    return DoJSONWrite(response, ErrorAnswer(500, "Unmarshalling failed"));
  }
  // The id and secret are settled once, before anything is stored, so all the APIs of a policy
  // receive the same pair.
  oauth::OAuthClient client{
      .ClientID = body.ClientID.empty() ? NewClientId() : body.ClientID,
      .ClientSecret = body.ClientSecret.empty() ? CreateOauthClientSecret() : body.ClientSecret,
      .ClientRedirectURI = body.ClientRedirectURI,
      .MetaData = body.MetaData,
      .PolicyID = body.PolicyID,
      .Description = body.Description};
  log::Get().Debug("Created storage ID: " + StorageId(client.ClientID));

  // nullopt means the client was stored; a value is the error answer to send. The storage isn't
  // checked for null here, so the API passed in must use OAuth2, which both call sites test first.
  auto store_in = [&](const apidef::APIDefinition& api) -> std::optional<Answer> {
    auto storage = OAuthStorageFor(services, api);
    if (auto stored = storage->SetClient(StorageId(client.ClientID), api.OrgID, client, true);
        !stored) {
      fail_log().WithField("err", stored.error().message).Error("Failed to create OAuth client");
      return ErrorAnswer(500, "Failure in storing client data.");
    }
    return std::nullopt;
  };
  if (!body.APIID.empty()) {
    auto api = services.ApiSpec(body.APIID);
    if (!api) {
      fail_log().WithField("err", "API doesn't exist").Error("Failed to create OAuth client");
      return DoJSONWrite(response, ErrorAnswer(400, "API doesn't exist"));
    }
    if (!api->UseOauth2) return DoJSONWrite(response, ErrorAnswer(400, "API is not OAuth2"));
    if (auto failed = store_in(*api)) return DoJSONWrite(response, *failed);
  } else {
    auto policy = PolicyById(body.PolicyID);
    if (!policy) {
      fail_log()
          .WithField("policyID", body.PolicyID)
          .WithField("err", "Policy doesn't exist")
          .Error("Failed to create OAuth client");
      return DoJSONWrite(response, ErrorAnswer(400, "Policy doesn't exist"));
    }
    // APIs without OAuth2 are passed over, not refused. A policy granting one plain and one OAuth2
    // API stores the client once and succeeds; a policy granting only plain APIs, or none, leaves
    // this false and ends in a 400.
    bool stored_any = false;
    for (const auto& [api_id, right] : policy->AccessRights) {
      auto api = services.ApiSpec(api_id);
      if (!api) return DoJSONWrite(response, ErrorAnswer(400, "API doesn't exist"));
      if (!api->UseOauth2) continue;
      if (auto failed = store_in(*api)) return DoJSONWrite(response, *failed);
      stored_any = true;
    }
    if (!stored_any) return DoJSONWrite(response, ErrorAnswer(400, "API is not OAuth2"));
  }
  ApiLog()
      .WithField("apiID", body.APIID)
      .WithField("clientID", client.ClientID)
      .WithField("clientRedirectURI", client.ClientRedirectURI)
      .WithField("policyID", client.PolicyID)
      .WithField("description", client.Description)
      .WithField("status", "ok")
      .Info("Created OAuth client");
  DoJSONWrite(response, Reply(200, ToReply(client)));
}

void OAuthClientHandler(const NodeServices& services, Request& request, Response& response) {
  std::string api_id(request.Param("apiID"));
  // The path parameter keyName carries the client id. When it is empty, GET lists the API's
  // clients instead of showing one.
  std::string client_id(request.Param("keyName"));
  Answer answer;
  if (request.method == "GET") {
    answer = client_id.empty() ? GetOauthClients(services, api_id)
                               : GetOauthClientDetails(services, client_id, api_id);
  } else if (request.method == "PUT") {
    answer = UpdateOauthClient(services, client_id, api_id, request);
  } else if (request.method == "DELETE") {
    answer = HandleDeleteOAuthClient(services, client_id, api_id);
  } else {
    // Leaves at once because this call is given the response itself; answer is still unset and
    // must not be written.
    return MethodNotAllowedHandler(response);
  }
  DoJSONWrite(response, answer);
}

void RotateOauthClientHandler(const NodeServices& services, Request& request, Response& response) {
  DoJSONWrite(response, RotateOauthClient(services, std::string(request.Param("keyName")),
                                          std::string(request.Param("apiID"))));
}

// Returns the ids of the organisation's APIs that hold the given client. When none does, the reply
// is 200 with an empty list, not a 404.
void GetApisForOauthApp(const NodeServices& services, Request& request, Response& response) {
  std::string app_id(request.Param("appID"));
  std::vector<std::string> ids;
  for (const auto& api_id : GetApisIdsForOrg(services, request.Query("orgID"))) {
    auto api = services.ApiSpec(api_id);
    // Passing over unknown APIs here also keeps GetApiClients from logging an error for each of
    // them.
    if (!api || !api->UseOauth2) continue;
    for (const auto& client : GetApiClients(services, api_id).clients) {
      if (client.ClientID == app_id) ids.push_back(api_id);
    }
  }
  DoJSONWrite(response, Reply(200, ids));
}

// The API comes from the api_id query value and the token from the path. A missing api_id and an
// API without OAuth2 give 400, an unknown API gives 404, and a failed removal gives 500.
void InvalidateOauthRefresh(const NodeServices& services, Request& request, Response& response) {
  std::string api_id = request.Query("api_id");
  if (api_id.empty()) return DoJSONWrite(response, ErrorAnswer(400, "Missing parameter api_id"));
  ApiLog().WithField("apiID", api_id).Debug("Looking for refresh token in API Register");
  auto api = services.ApiSpec(api_id);
  if (!api) {
    FailLog(api_id).WithField("err", "API not found").Error("Failed to invalidate refresh token");
    return DoJSONWrite(response, ErrorAnswer(404, "API for this refresh token not found"));
  }
  auto storage = OAuthStorageFor(services, *api);
  if (!storage) {
    FailLog(api_id)
        .WithField("err", "API is not OAuth")
        .Error("Failed to invalidate refresh token");
    return DoJSONWrite(response, ErrorAnswer(400, "OAuth is not enabled on this API"));
  }
  std::string token(request.Param("keyName"));
  if (auto removed = storage->RemoveRefresh(token); !removed) {
    FailLog(api_id).WithError(removed.error().message).Error("Failed to invalidate refresh token");
    return DoJSONWrite(response, ErrorAnswer(500, "Failed to invalidate refresh token"));
  }
  ApiLog()
      .WithField("apiID", api_id)
      .WithField("token", config::ObfuscateKey(token))
      .WithField("status", "ok")
      .Info("Invalidated refresh token");
  DoJSONWrite(response,
              Reply(200, ApiModifyKeySuccess{.Key = token, .Status = "ok", .Action = "deleted"}));
}

// The client id only serves to find the APIs to search; the token is then revoked in the storage
// of each one found. Nothing from those calls feeds the reply, so it is the same whatever the
// storages held.
void RevokeTokenHandler(const NodeServices& services, Request& request, Response& response) {
  auto form = FormOf(request);
  if (!form) return DoJSONWrite(response, ErrorAnswer(400, "cannot parse form. Form malformed"));
  std::string hint = First(*form, "token_type_hint");
  std::string token = First(*form, "token");
  std::string client_id = First(*form, "client_id");
  if (token.empty()) return DoJSONWrite(response, ErrorAnswer(400, "token is required"));
  if (client_id.empty()) return DoJSONWrite(response, ErrorAnswer(400, "client_id is required"));
  auto api_ids = GetApisForOauthClientId(services, client_id, First(*form, "org_id"));
  if (api_ids.empty()) {
    return DoJSONWrite(response, ErrorAnswer(400, "oauth client doesn't exist"));
  }
  for (const auto& api_id : api_ids) {
    auto api = services.ApiSpec(api_id);
    // The API is looked up again after the ids were gathered, and one that has gone in the
    // meantime is passed over so that the others are still handled.
    if (!api) continue;
    if (auto storage = OAuthStorageFor(services, *api)) oauth::RevokeToken(*storage, token, hint);
  }
  DoJSONWrite(response, OkAnswer("token revoked successfully"));
}

void RevokeAllTokensHandler(const NodeServices& services, Request& request, Response& response) {
  auto form = FormOf(request);
  if (!form) return DoJSONWrite(response, ErrorAnswer(400, "cannot parse form. Form malformed"));
  std::string client_id = First(*form, "client_id");
  std::string secret = First(*form, "client_secret");
  // Missing fields give 401 here and an unknown client 404, where revoking a single token answers
  // 400 for both.
  if (client_id.empty()) return DoJSONWrite(response, ErrorAnswer(401, "client_id is required"));
  if (secret.empty()) return DoJSONWrite(response, ErrorAnswer(401, "client_secret is required"));
  auto api_ids = GetApisForOauthClientId(services, client_id, First(*form, "org_id"));
  if (api_ids.empty()) {
    return DoJSONWrite(response, ErrorAnswer(404, "oauth client doesn't exist"));
  }
  std::vector<std::string> revoked;
  for (const auto& api_id : api_ids) {
    auto api = services.ApiSpec(api_id);
    if (!api) continue;
    auto storage = OAuthStorageFor(services, *api);
    if (!storage) continue;
    // The loop variable isn't const, so the strings can be moved out of the temporary result,
    // which lives until the loop ends.
    for (auto& token : oauth::RevokeAllTokens(*storage, client_id, secret).tokens) {
      revoked.push_back(std::move(token));
    }
  }
  // Published once, after the loop, so a client held by several APIs gives a single notice
  // covering all its tokens.
  oauth::PublishRevokedTokens(revoked);
  DoJSONWrite(response, OkAnswer("tokens revoked successfully"));
}

// The page parameter decides the shape of the reply: with it, an object holding pagination data
// and one page of tokens; without it, the client's tokens alone.
void OAuthClientTokensHandler(const NodeServices& services, Request& request, Response& response) {
  std::string api_id(request.Param("apiID"));
  std::string client_id(request.Param("keyName"));
  auto api = services.ApiSpec(api_id);
  if (!api) {
    FailLog(api_id)
        .WithField("client", client_id)
        .WithField("err", "not found")
        .Error("Failed to retrieve OAuth tokens");
    return DoJSONWrite(response, ErrorAnswer(404, kClientNotFound));
  }
  auto storage = OAuthStorageFor(services, *api);
  if (!storage) return DoJSONWrite(response, ErrorAnswer(404, kClientNotFound));
  auto page_values = request.QueryValues().find("page");
  // "page=" with nothing after it counts as absent and gets the unpaged reply.
  if (page_values != request.QueryValues().end() && !page_values->second.empty() &&
      !page_values->second.front().empty()) {
    const std::string& text = page_values->second.front();
    int page = 1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    // Anything but a whole positive number falls back to the first page. "3" gives 3; "2x" stops
    // before the end of the text, "0" is below 1, and a number too large for int sets an error, so
    // these three give 1.
    if (error != std::errc() || end != text.data() + text.size() || page < 1) page = 1;
    auto tokens = storage->GetPaginatedClientTokens(client_id, page);
    if (!tokens) return DoJSONWrite(response, ErrorAnswer(500, "Get client tokens failed"));
    PaginatedOAuthClientTokens reply{
        .Pagination = {.PageNum = page,
                       .PageTotal = tokens->second,
                       .PageSize = static_cast<int>(oauth::kTokensPageSize)},
        .Tokens = std::move(tokens->first)};
    return DoJSONWrite(response, Reply(200, reply));
  }
  auto tokens = storage->GetClientTokens(client_id);
  if (!tokens) return DoJSONWrite(response, ErrorAnswer(500, "Get client tokens failed"));
  DoJSONWrite(response, Reply(200, *tokens));
}

}  // namespace orv::gatewaylib::controlapi
