// The portal's OAuth-client pages: the developer's clients, the entries a client may be made
// for, creation, deletion and the revocation of a client's tokens.
#include <algorithm>
#include <map>

#include "config/global.hpp"
#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/keys/oauth_clients.hpp"
#include "dashboard/keys/redirect_uris.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/api/portal_pages.hpp"
#include "dashboard/portal/catalogue.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portalkeys/key_request_helper.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"

namespace orv::dashboard::portal::api {

namespace {

using portalkeys::KeyRequest;
using portalkeys::KeyRequestHelper;

// Serves the portal pages on which a developer lists, creates and deletes OAuth clients and
// revokes their tokens. Handlers put named values into the context with SetData and then render a
// page, while the catalogue and the script-style calls answer with JSON or short texts. Apart from
// the list, the handlers go through ReloadDeveloper and so act on the stored record, not on the
// one held for the session. Creation stores a key request first and makes the client from it, at
// once or after approval. Deletion and revocation walk the APIs tied to a client one by one.
void OAuthPageError(PortalContext& ctx, std::string message) {
  SetData(ctx, "Error", Json(std::move(message)));
  RenderPortalPage(ctx, "oauthClient");
}

// Policy id -> how many clients the developer holds under it.
std::map<std::string, std::int64_t, std::less<>> UsageCount(const PortalDeveloper& developer) {
  // Every policy in the developer's map gets an entry, even one whose client list is empty. A
  // policy the developer has never used is absent, so callers must read a failed find() as zero
  // and not as an error.
  std::map<std::string, std::int64_t, std::less<>> count;
  for (const auto& [policy_id, clients] : developer.OauthClients) {
    count[policy_id] = static_cast<std::int64_t>(clients.size());
  }
  return count;
}

// The organisation's first catalogue entry for the policy, as stored (no warning when the
// catalogue is missing: the callers log their own).
std::optional<APIDescription> EntryForPolicy(std::string_view policy_id, std::string_view org) {
  auto catalogue = LoadCatalogueRecord(org);
  if (!catalogue) return std::nullopt;
  // The entry is copied into the result because the catalogue is a local and is destroyed on
  // return; a pointer into it would dangle in the caller.
  if (auto* entry = catalogue->EntryForPolicy(policy_id)) return *entry;
  return std::nullopt;
}

// Reads the record again by the signed-in developer's id, so clients added or removed since
// sign-in are seen. The result is empty both when nobody is signed in and when the read fails;
// callers cannot tell the two apart. What comes back is the caller's own object: DeleteOAuthClient
// changes it and must write it back itself.
std::optional<PortalDeveloper> ReloadDeveloper(const PortalContext& ctx) {
  const auto* signed_in = SignedInDeveloper(ctx);
  if (!signed_in) return std::nullopt;
  PortalDeveloper developer;
  if (!developer.GetById(signed_in->Id.Hex())) return std::nullopt;
  return developer;
}

// Folds any failed read into an empty result, without a log line; callers that need a trace of it
// write their own.
std::optional<keys::Policy> PolicyById(std::string_view id) {
  keys::Policy policy;
  if (!PortalDBHandler{}.GetById(id, policy)) return std::nullopt;
  return policy;
}

}  // namespace

// Lists the clients held in the session's developer, one row per client. A policy with two clients
// gives two rows that share one EntryName.
void PortalOAuthHandler(PortalContext& ctx) {
  SetData(ctx, "Token", Json(CsrfToken(ctx.Request())));
  SetData(ctx, "Page", Json{{"Title", "API Catalogue"}});
  Json rows = Json::array();
  if (const auto* developer = SignedInDeveloper(ctx)) {
    for (const auto& [policy_id, clients] : developer->OauthClients) {
      auto entry = EntryForPolicy(policy_id, ctx.OrgId);
      if (!entry) {
        PortalLog().Errorf("Couldn't get catalogue entry for policy {}, org {}", policy_id,
                           ctx.OrgId);
        // A policy that has left the catalogue has no name to show, so its clients are left out of
        // the list while those of the other policies still appear.
        continue;
      }
      for (const auto& client : clients) {
        rows.push_back(Json{{"EntryName", entry->Name}, {"Client", record::ToJsonValue(client)}});
      }
    }
  }
  // The key is set only when there is a row, so a page without clients, or without a signed-in
  // developer, has no "Clients" value at all, not an empty array.
  if (!rows.empty()) SetData(ctx, "Clients", std::move(rows));
  RenderPortalPage(ctx, "oauthHome");
}

// Answers with the entries a client may be made for, as JSON suggestions. An entry must be marked
// to show, have a readable policy and have OAuth enabled on that policy; one bad entry is logged
// and skipped without spoiling the rest. A missing portal configuration renders a page instead,
// and a missing catalogue or developer gives a plain 404.
void PortalOAuthCatalogue(PortalContext& ctx) {
  auto conf = KeyRequestHelper{}.GetPortalIfExists(ctx.OrgId);
  if (!conf) {
    SetData(ctx, "Error", Json("Portal not configured, please contact admin"));
    SetData(ctx, "DenyRequest", Json(true));
    RenderPortalPage(ctx, "requestKey");
    return;
  }
  auto catalogue = LoadCatalogueRecord(ctx.OrgId);
  if (!catalogue) {
    PortalLog().WithField("org_id", ctx.OrgId).Error("Can't get catalogue data");
    web::PlainTextError(ctx.Response(), "API catalogue not found", 404);
    return;
  }
  auto developer = ReloadDeveloper(ctx);
  if (!developer) {
    PortalLog()
        .WithField("developer_id", ctx.UserData ? ctx.UserData->Id.Hex() : "")
        .WithField("org_id", ctx.OrgId)
        .Error("Can't get developer data");
    web::PlainTextError(ctx.Response(), "Developer not found", 404);
    return;
  }
  auto usage = UsageCount(*developer);
  Json suggestions = Json::array();
  for (const auto& entry : catalogue->APIS) {
    if (!entry.Show) continue;
    auto policy = PolicyById(entry.PolicyID);
    if (!policy) {
      PortalLog().WithField("policy_id", entry.PolicyID).Error("Couldn't get policy");
      continue;
    }
    if (!policy->OAuthEnabled()) continue;
    // Settings come from the first entry with this policy, which may not be the entry being
    // listed. Two entries that share a policy therefore report the same limit and fields, and
    // these match the entry that CreatePortalOAuthClient finds, since it also looks up by policy
    // id.
    auto* first = catalogue->EntryForPolicy(entry.PolicyID);
    if (!first) {
      PortalLog()
          .WithField("policy_id", entry.PolicyID)
          .WithField("org_id", ctx.OrgId)
          .Error("Can't find API catalogue");
      continue;
    }
    // Override decides alone, whatever the numbers are: with a portal limit of 5 and an entry
    // limit of 0, the answer is 0 when Override is set and 5 when it is not.
    std::int64_t limit = first->Config.Override ? first->Config.OAuthUsageLimit
                                                : conf->OAuthUsageLimit;
    const auto& fields = first->Config.Override ? first->Config.KeyRequestFields
                                                : conf->KeyRequestFields;
    auto used = usage.find(entry.PolicyID);
    // The usage is 0 for a policy missing from the map. Without extra fields, key_request_fields
    // is sent as an empty Json value, not as an empty array, so a reader of this answer must
    // accept both forms.
    suggestions.push_back(Json{
        {"value", entry.Name},
        {"data",
         {{"policy_id", entry.PolicyID},
          {"nrOfUsage", used == usage.end() ? 0 : used->second},
          {"usageLimit", limit},
          {"key_request_fields", fields.empty() ? Json() : Json(fields)}}}});
  }
  ctx.Response().WriteHeader(200);
  ctx.Response().Write(record::DumpJson(Json{{"suggestions", std::move(suggestions)}}));
}

// Any method but POST just shows the form with a fresh token. A POST passes all the checks on
// developer, portal, catalogue entry, policy and redirect addresses before the first write, so a
// refusal up to that point leaves nothing stored.
void CreatePortalOAuthClient(PortalContext& ctx) {
  auto& request = ctx.Request();
  SetData(ctx, "Token", Json(CsrfToken(request)));
  if (request.method != "POST") {
    RenderPortalPage(ctx, "oauthClient");
    return;
  }
  if (auto st = VerifyCsrfToken(request); !st) {
    ctx.HandleError(st.error().message, 400);
    return;
  }
  // Set ahead of the checks, so the error pages rendered from here on carry it too.
  SetData(ctx, "LastStep", Json(true));
  // Only the success of the reload matters here. The record used further down is the one
  // GetDeveloperIfExists returns.
  if (!ReloadDeveloper(ctx)) {
    return OAuthPageError(ctx,
                          "Failure retrieving developer data, please contact your administrator");
  }
  KeyRequestHelper helper;
  auto conf = helper.GetPortalIfExists(ctx.OrgId);
  if (!conf) return OAuthPageError(ctx, "Portal not configured, please contact your administrator");
  // Gives the page an AuthType even when one of the next checks fails; the real value replaces it
  // once the lookup has succeeded.
  SetData(ctx, "AuthType", Json(""));
  const std::string policy_id = request.FormValue("policy_id");
  auto [developer, found] = helper.GetDeveloperIfExists(ctx.OrgId, ctx.UserData->Id.Hex());
  if (!found) return OAuthPageError(ctx, "User not found");
  auto auth_type = portalkeys::GetAuthMethodFromCatalogueEntries(policy_id);
  if (!auth_type) {
    PortalLog().Error("Trying to create token from catalogue with no auth types! " +
                      auth_type.error().message);
    return OAuthPageError(ctx, "Token creation failed");
  }
  SetData(ctx, "AuthType", Json(*auth_type));
  auto entry = EntryForPolicy(policy_id, ctx.OrgId);
  if (!entry) return OAuthPageError(ctx, "Can't find API catalogue");
  // An overriding entry replaces these five portal settings together; otherwise the portal's own
  // stand. The merged conf is never saved in this function, it only steers the steps below, such
  // as which form fields are read and whether approval is needed.
  if (entry->Config.Override) {
    conf->OAuthUsageLimit = entry->Config.OAuthUsageLimit;
    conf->KeyRequestFields = entry->Config.KeyRequestFields;
    conf->RequireKeyApproval = entry->Config.RequireKeyApproval;
    conf->RedirectOnKeyRequest = entry->Config.RedirectOnKeyRequest;
    conf->RedirectTo = entry->Config.RedirectTo;
  }
  if (entry->Config.OAuthUsageLimit > 0) {
    auto usage = UsageCount(developer);
    auto used = usage.find(policy_id);
    if (used != usage.end() && used->second >= entry->Config.OAuthUsageLimit) {
      return OAuthPageError(ctx, "OAuth client limit was reached");
    }
  }
  auto policy = helper.GetPolicyIfExists(policy_id);
  if (!policy) return OAuthPageError(ctx, "Policy not found");
  if (!policy->OAuthEnabled()) return OAuthPageError(ctx, "Policy doesn't support OAuth");

  KeyRequest key_request = KeyRequest::New();
  // The configured fields go in first. A configured name equal to one of the two fixed keys below
  // is overwritten by the fixed one.
  for (const auto& name : conf->KeyRequestFields) key_request.Fields[name] = request.FormValue(name);
  key_request.Fields["oauth_app_description"] = request.FormValue("appDescription");
  key_request.Fields["oauth_use_case"] = request.FormValue("useCase");
  key_request.OrgId = ctx.OrgId;
  key_request.ByUser = developer.Id.Hex();
  key_request.DateCreated = record::Time::Now();
  key_request.Version = "v2";
  key_request.ForPlan = policy_id;
  key_request.ApplyPolicies = {policy_id};
  key_request.Approved = false;
  std::vector<std::string> redirects;
  // Addresses from the form body come first, then those from the query string. Both lists are kept
  // whole, so one sent in both places appears twice.
  if (auto it = request.PostForm().find("redirectURLs[]"); it != request.PostForm().end()) {
    redirects = it->second;
  }
  if (auto it = request.QueryValues().find("redirectURLs[]"); it != request.QueryValues().end()) {
    redirects.insert(redirects.end(), it->second.begin(), it->second.end());
  }
  if (!redirects.empty()) {
    // Copied into a local string, so nothing below refers into the borrowed configuration.
    const std::string separator = config::BorrowGlobal().OauthRedirectUriSeparator;
    std::string joined;
    for (const auto& uri : redirects) {
      // The separator depends on the text so far, not on the position. With "," as separator, "a"
      // and "b" give "a,b", an empty first address followed by "b" gives just "b", and "a"
      // followed by an empty one gives "a,".
      if (!joined.empty()) joined += separator;
      joined += uri;
    }
    // The parsed result serves only as a check; the request keeps the joined text. When no address
    // was sent, this block is skipped and OauthInfo stays unset.
    if (auto uris = keys::RedirectUrisForGateway(joined, separator); !uris) {
      return OAuthPageError(ctx, uris.error().message);
    }
    key_request.OauthInfo = KeyRequestOauthInfo{.RedirectURI = joined};
  }
  // The request must be stored before the event goes out, so that listeners are never told of a
  // request that failed to save.
  if (!PortalDBHandler{}.Insert(key_request)) {
    return OAuthPageError(ctx, "Key request failed, please contact your administrator");
  }
  // The event gets its own copy, because key_request is still needed for making the client below.
  services::Emitter().Emit(portalkeys::kKeyRequestEvent, KeyRequest(key_request),
                           std::string("submitted"));
  // With approval required, the work ends at the stored request and the page only says so.
  // Otherwise the client is made at once, and the parties are notified only after that has
  // succeeded. A failure there comes after the insert and the event, so both of those remain.
  if (conf->RequireKeyApproval) {
    SetData(ctx, "RequiresApproval", Json(true));
    SetData(ctx, "DeveloperEmail", Json(developer.Email));
  } else {
    auto client = helper.GenerateAndSaveOAuthClient(key_request);
    if (!client) {
      PortalLog().WithError(client.error().message).Error("Failure generating OAuth client");
      return OAuthPageError(ctx, "OAuth client creation failed");
    }
    SetData(ctx, "Client", *client);
    helper.NotifyPartiesAboutOauthClient(*client, developer, key_request);
  }
  RenderPortalPage(ctx, "oauthClient");
}

// The CSRF value comes from a header here, not from a form field, and is checked before any record
// is read.
void DeleteOAuthClient(PortalContext& ctx) {
  if (auto st = VerifyCsrfValue(ctx.Request(), ctx.Request().headers.Get("X-CSRF-Token")); !st) {
    web::PlainTextError(ctx.Response(), st.error().message, 400);
    return;
  }
  auto developer = ReloadDeveloper(ctx);
  if (!developer) {
    return OAuthPageError(ctx,
                          "Failure retrieving developer data, please contact your administrator");
  }
  const std::string client_id(ctx.Param("clientID"));
  // The client is looked up inside the developer's own record, which also settles ownership: an id
  // that belongs to somebody else is simply not found, and nothing is deleted.
  auto [client, policy_id, found] = developer->GetOAuthClient(client_id);
  if (!found) {
    return OAuthPageError(
        ctx, "Failure retrieving OAuth client data, please contact your administrator");
  }
  auto policy = PolicyById(policy_id);
  if (!policy) {
    PortalLog()
        .WithField("policy_id", policy_id)
        .WithField("org_id", ctx.OrgId)
        .Error("Couldn't get policy");
    return OAuthPageError(ctx,
                          "Failure retrieving policy data, please contact your administrator");
  }
  if (!policy->OAuthEnabled()) return OAuthPageError(ctx, "OAuth is disabled for this API");
  // The policy's access rights name the APIs, and the client's app is removed from each in turn.
  // The developer object changes in memory only until the Update after the loop. If a later API
  // fails, the stored record still lists the client, so a repeated call finds it again.
  for (const auto& [api_id, rights] : policy->AccessRights) {
    if (!keys::DeleteApp(api_id, client_id)) {
      PortalLog()
          .WithField("client_id", client_id)
          .WithField("policy_id", policy_id)
          .WithField("org_id", ctx.OrgId)
          .Error("Couldn't delete OAuth client");
      return OAuthPageError(ctx, "Couldn't delete OAuth client, please contact your administrator");
    }
    developer->RemoveOauthClient(client_id, policy_id);
  }
  if (!PortalDBHandler{}.Update(*developer)) {
    PortalLog()
        .WithField("developer_id", developer->Id.Hex())
        .WithField("org_id", ctx.OrgId)
        .Error("Couldn't update developer object");
    return OAuthPageError(ctx, "Couldn't delete OAuth client, please contact your administrator");
  }
  ctx.Response().WriteHeader(200);
}

// Revokes one token, named in the request body, for each API the app is registered with.
void PortalOAuthRevokeToken(PortalContext& ctx) {
  if (auto st = VerifyCsrfValue(ctx.Request(), ctx.Request().headers.Get("X-CSRF-Token")); !st) {
    web::PlainTextError(ctx.Response(), st.error().message, 400);
    return;
  }
  auto developer = ReloadDeveloper(ctx);
  if (!developer) {
    return OAuthPageError(ctx,
                          "Failure retrieving developer data, please contact your administrator");
  }
  keys::RevokeTokenReq body;
  if (auto st = record::FromJson(ctx.Request().body, body); !st) {
    PortalLog().Error("Could not unmarshal request body");
    ctx.HandleError("Failed to unmarshal request body", 500);
    return;
  }
  const std::string app_id(ctx.Param("appId"));
  for (const auto& api_id : keys::GetApisByAppId(app_id, ctx.OrgId)) {
    keys::OAuthClient client;
    if (!keys::GetApp(client, api_id, app_id)) {
      PortalLog().Error("retrieving oauth client with id:" + app_id + " and api Id:" + api_id);
      // An API whose client cannot be read is logged and passed over, and the loop goes on to the
      // others; a failed ownership check or revocation ends the request instead.
      continue;
    }
    // Checked for each API before its revocation, because app_id comes straight from the path and
    // says nothing about who owns the client.
    if (!keys::IsOwnedByDev(client, *developer)) {
      ctx.HandleError("You don't have access to this", 403);
      return;
    }
    if (!keys::RevokeToken(app_id, body.Token, body.TokenTypeHint, ctx.OrgId)) {
      ctx.HandleError("Could not revoke app token", 404);
      return;
    }
    // Sent once per API, and only after the revocation has succeeded. The token travels as the
    // caller sent it, which is why hashed is false.
    services::Emitter().Emit(gatewaylink::kRevokeTokenEvent,
                             gatewaylink::RevokeTokenArgs{.token = body.Token,
                                                          .tokenTypeHint = body.TokenTypeHint,
                                                          .orgID = developer->OrgId,
                                                          .apiID = api_id,
                                                          .clientId = app_id,
                                                          .devID = developer->Id.Hex(),
                                                          .hashed = false});
  }
  ctx.HandleOK("token revoked successfully");
}

// Revokes every token of a client, API by API. Besides owning the client, the caller must send its
// secret. An error at one API stops the loop, and APIs handled before it stay revoked with their
// events sent.
void PortalOAuthRevokeAllTokens(PortalContext& ctx) {
  keys::RevokeAllTokensReq body;
  if (auto st = record::FromJson(ctx.Request().body, body); !st) {
    PortalLog().Error("Could not unmarshal request body");
    ctx.HandleError("Failed to unmarshal request body", 500);
    return;
  }
  auto developer = ReloadDeveloper(ctx);
  if (!developer) {
    ctx.HandleError("You don't have access to this", 403);
    return;
  }
  const std::string app_id(ctx.Param("appId"));
  for (const auto& api_id : keys::GetApisByAppId(app_id, ctx.OrgId)) {
    keys::OAuthClient client;
    if (!keys::GetApp(client, api_id, app_id)) {
      PortalLog().Error("retrieving oauth client with id:" + app_id + " and api Id:" + api_id);
      continue;
    }
    // Ownership first: the secret of somebody else's client is not for this caller to test.
    if (!keys::IsOwnedByDev(client, *developer)) {
      ctx.HandleError("You don't have access to this", 403);
      return;
    }
    // The comparison takes constant time, so the response time does not tell how much of a guessed
    // secret was right.
    if (!secure::ConstantTimeEquals(body.ClientSecret, client.ClientSecret)) {
      PortalLog().Error("wrong client secret");
      ctx.HandleError("Client secret is not correct", 400);
      return;
    }
    // Read before the revocation, since the event below has to carry the tokens that were in force
    // until then.
    auto tokens = keys::GetTokens(api_id, app_id);
    if (!tokens) {
      ctx.HandleError("Error getting oauth client tokens", 404);
      return;
    }
    if (!keys::RevokeAllTokens(client, ctx.OrgId)) {
      ctx.HandleError("error revoking all tokens", 403);
      return;
    }
    // Moving the tokens out is fine because the list is fetched anew for each API and not used
    // again after this.
    services::Emitter().Emit(gatewaylink::kRevokeAllTokensEvent,
                             gatewaylink::RevokeAllTokenArgs{.tokenTypeHint = "",
                                                             .orgID = developer->OrgId,
                                                             .apiID = api_id,
                                                             .clientId = app_id,
                                                             .clientSecret = client.ClientSecret,
                                                             .devID = developer->Id.Hex(),
                                                             .tokens = std::move(*tokens)});
  }
  ctx.HandleOK("tokens revoked successfully");
}

}  // namespace orv::dashboard::portal::api
