/*
 * Reads a key for the signed-in user and runs the checks that decide whether a session may be
 * previewed, created or changed. Request parameters become key options, which drive either one
 * read or three parallel readings; the organisation comparison follows the read. Bodies go through
 * the schema check first and are then decoded into a session, whose policies and access rights are
 * checked after that. The steps that take a non-const context write the error response themselves,
 * so a caller that gets false or nothing must return without answering again. The two key reads
 * only report a result and leave the answer to the caller.
 */
#include "dashboard/keys/api/key_steps.hpp"

#include <algorithm>
#include <array>

#include "config/global.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/api_model.hpp"
#include "dashboard/web/request_body.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/fanout/fanout.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::keys::api {
namespace {

auto KeyStepsLog() { return orv::log::Get().WithField("prefix", "keys"); }

// A policy of the organisation named by its explicit id (allow_explicit_policy_id).
std::optional<Policy> PolicyByExplicitId(std::string_view id, std::string_view org_id) {
  portal::SearchParams search{{"id", std::string(id)}};
  // Without an organisation the search is by id alone, so the filter is left off rather than sent
  // as an empty value.
  if (!org_id.empty()) search.Append("org_id", std::string(org_id));
  Policy policy;
  if (!portal::PortalDBHandler{}.GetOneBySearchParam(search, policy)) return std::nullopt;
  return policy;
}

bool Registered(const users::OrganisationDocument& org, std::string_view api_id) {
  return std::any_of(org.Apis.begin(), org.Apis.end(),
                     [&](const auto& entry) { return entry.APIID == api_id; });
}

}  // namespace

const users::User& Caller(const APIContext& ctx) { return ctx.Session->UserData; }

// The organisation comes from the session, not from the request. The flags are read differently:
// "hashed=false" still turns HashKeys on because the value is not empty, while "username=1" leaves
// IsKeyUsername off.
KeyOptions KeyOptionsFromRequest(const APIContext& ctx) {
  const auto& request = ctx.Request();
  return {.KeyID = std::string(ctx.Param("keyId")),
          .APIID = std::string(ctx.Param("apiId")),
          .OrgID = Caller(ctx).OrgID,
          .HashKeys = !request.Query("hashed").empty(),
          .IsKeyUsername = request.Query("username") == "true",
          .AutoGuess = request.Query("auto_guess") == "true"};
}

std::optional<KeyData> GetKeyDetailGuess(KeyOptions& options) {
  std::array<KeyOptions, 3> readings;
  readings.fill(options);
  // With neither flag in the request the readings are plain (no hash, no user name), hashed, and
  // user name. The second and third set one flag each and keep the other as the request gave it.
  readings[0].HashKeys = false;
  readings[0].IsKeyUsername = false;
  readings[1].HashKeys = true;
  readings[2].IsKeyUsername = true;
  for (auto& reading : readings) reading.AutoGuess = true;  // the failed ones log nothing

  std::array<KeyData, 3> keys;
  std::array<bool, 3> found{};
  // Every task writes only its own slot of the two arrays, so no lock is needed. The loop below
  // goes by index, so a plain match beats a hashed one even if the hashed read finished first.
  lib::fanout::ForEachIndex(3, [&](std::size_t i) { found[i] = keys[i].GetDetail(readings[i]); });
  for (std::size_t i = 0; i < 3; ++i) {
    if (!found[i]) continue;
    // Update and delete pass these options on to the gateways, so they must address the key in the
    // form that found it.
    options = readings[i];
    return std::move(keys[i]);
  }
  KeyStepsLog().Error("Key detail request failed");
  return std::nullopt;
}

Status GetKeyDetailsWithOwnerCheck(const users::User& user, KeyOptions& options, KeyData& key) {
  bool found = false;
  if (options.AutoGuess) {
    auto guessed = GetKeyDetailGuess(options);
    found = guessed.has_value();
    key = guessed ? std::move(*guessed) : KeyData{};
  } else {
    found = key.GetDetail(options);
  }
  if (!found) {
    KeyStepsLog().Warning("key retrieval failed");
    return Fail("key retrieval failed", kKeyNotFound);
  }
  // The comparison is exact and has no exemption for an empty organisation: such a user reaches
  // only keys whose own is empty too. On a mismatch `key` is already filled, so callers must look
  // at the status before using it.
  if (key.Data.OrgID != user.OrgID) {
    KeyStepsLog().Warning("org ID did not match");
    return Fail("org ID did not match", kOrgMismatch);
  }
  return Ok();
}

std::optional<std::vector<Policy>> LoadKeyPolicies(APIContext& ctx, const users::User& user,
                                                   const SessionState& session) {
  const bool explicit_ids = config::Global()->AllowExplicitPolicyID;
  std::vector<Policy> policies;
  for (const auto& id : session.PolicyIDs()) {
    Policy policy;
    auto loaded = policy.GetByID(id, user.OrgID);
    // The explicit id is tried only after the normal lookup failed. If both fail, the error
    // answered is that of the first lookup.
    if (!loaded && explicit_ids) {
      if (auto named = PolicyByExplicitId(id, user.OrgID)) {
        policy = std::move(*named);
        loaded = Ok();
      }
    }
    if (!loaded) {
      KeyStepsLog().Error(loaded.error().message);
      ctx.HandleError(loaded.error().message, 400);
      return std::nullopt;
    }
    policies.push_back(std::move(policy));
  }
  // A session without policies gives an empty vector, which still counts as success; test the
  // optional, not the size.
  return policies;
}

bool CheckAccessRights(APIContext& ctx, const KeyData& key) {
  const users::User& user = Caller(ctx);
  // A user without an organisation skips the whole check, the ownership test included.
  if (user.OrgID.empty()) return true;
  users::OrganisationDocument org;
  if (!org.GetById(user.OrgID)) {
    KeyStepsLog().Error("User does not have organisation!");
    ctx.HandleError("User does not have organisation!", 403);
    return false;
  }
  // The gateways file a right under its key; the JSON form sets its id to the key. Both must
  // name an API of the organisation.
  for (const auto& [api_key, access] : key.Data.AccessRights) {
    // A right filed under a registered API but carrying the id of an unregistered one is refused,
    // and so is the reverse.
    if (!Registered(org, api_key) || !Registered(org, access.APIID)) {
      KeyStepsLog().Error(
          "Attempted security policy violation - adding non-owned API to access rights!");
      ctx.HandleError("User does not have permission to add API to key Access Rights!", 403);
      return false;
    }
  }
  if (auto owner = key.IsOwner(user); !owner) {
    KeyStepsLog().Error(owner.error().message);
    ctx.HandleError(owner.error().message, 403);
    return false;
  }
  return true;
}

bool ValidateKeyObject(APIContext& ctx, std::string_view body, std::string_view schema_path) {
  auto check = web::ApiModel{std::string(schema_path)}.IsJsonValid(body);
  if (check.valid) return true;
  // Listed errors mean the body broke schema rules; an invalid body with none is reported as
  // probably malformed.
  if (!check.errors.empty()) {
    ctx.HandleValidationError("User/Key object validation failed.", 400,
                              web::ErrorTexts(check.errors));
  } else {
    ctx.HandleError("User/Key object validation failed, most likely malformed input", 400);
  }
  return false;
}

std::optional<SessionState> DecodeKeyBody(APIContext& ctx) {
  SessionState session;
  auto decode = [](std::string_view text, SessionState& into) { return into.UnmarshalJSON(text); };
  if (!web::ReadAndDecodeRequestBody(ctx, session, decode, KeyStepsLog())) return std::nullopt;
  return session;
}

}  // namespace orv::dashboard::keys::api
