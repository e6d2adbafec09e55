/*
 * Copies a key session field by field between the gateway's struct and the protobuf message, one
 * function for each direction. The two are not exact inverses: meta data becomes text on the way
 * out and stays text on the way back, and two recording flags merge into one. Small helpers
 * convert the text lists and the access rights for both directions. Both functions build a new
 * value and share no state, so a field added to the session has to be added by hand in each
 * direction it should travel.
 */
#include "gatewaylib/coprocess/session_convert.hpp"

#include <limits>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

// Works for any repeated text field and keeps its order and duplicates.
template <class Repeated>
record::NullableList<std::string> TextList(const Repeated& items) {
  record::NullableList<std::string> list;
  for (const auto& item : items) list.push_back(item);
  return list;
}

// Appends without clearing first, so the target should be a new message's field, as it is for the
// callers here.
template <class List, class Repeated>
void CopyTexts(const List& from, Repeated* into) {
  for (const auto& item : from) into->Add(std::string(item));
}

// Reads the same four parts that AccessToWire writes: name, id, versions and allowed URLs. Change
// the two together, or a part is lost in one direction.
user::AccessDefinition AccessFromWire(const wire::AccessDefinition& wire_access) {
  user::AccessDefinition access;
  access.APIName = wire_access.api_name();
  access.APIID = wire_access.api_id();
  access.Versions = TextList(wire_access.versions());
  for (const auto& url : wire_access.allowed_urls()) {
    access.AllowedURLs.push_back({url.url(), TextList(url.methods())});
  }
  return access;
}

// The order of the URLs and of each URL's methods is kept, so AccessFromWire rebuilds the same
// lists.
wire::AccessDefinition AccessToWire(const user::AccessDefinition& access) {
  wire::AccessDefinition wire_access;
  wire_access.set_api_name(access.APIName);
  wire_access.set_api_id(access.APIID);
  CopyTexts(access.Versions, wire_access.mutable_versions());
  for (const auto& url : access.AllowedURLs) {
    auto* spec = wire_access.add_allowed_urls();
    spec->set_url(url.URL);
    CopyTexts(url.Methods, spec->mutable_methods());
  }
  return wire_access;
}

// Clamps to the range of int instead of cutting bits off. A depth of 2^40 becomes 2147483647,
// while a bare cast would keep the low 32 bits, which are all 0.
int NarrowedDepth(std::int64_t depth) {
  if (depth > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (depth < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(depth);
}

}  // namespace

// Starts from a default session, so a field that is not assigned below keeps its default value.
user::SessionState OrvSessionState(const wire::SessionState& s) {
  user::SessionState session;
  session.LastCheck = s.last_check();
  session.Allowance = s.allowance();
  session.Rate = s.rate();
  session.Per = s.per();
  session.Expires = s.expires();
  session.QuotaMax = s.quota_max();
  session.QuotaRenews = s.quota_renews();
  session.QuotaRemaining = s.quota_remaining();
  session.QuotaRenewalRate = s.quota_renewal_rate();
  for (const auto& [api_id, access] : s.access_rights()) {
    session.AccessRights[api_id] = AccessFromWire(access);
  }
  session.OrgID = s.org_id();
  session.OauthClientID = s.oauth_client_id();
  for (const auto& [client, token] : s.oauth_keys()) session.OauthKeys[client] = token;
  // Protobuf returns a default message for a part that is not set, so an absent basic_auth_data or
  // jwt_data reads as empty text and needs no presence check.
  session.BasicAuthData.Password = s.basic_auth_data().password();
  session.BasicAuthData.Hash = s.basic_auth_data().hash();
  session.JWTData.Secret = s.jwt_data().secret();
  session.HMACEnabled = s.hmac_enabled();
  session.HmacSecret = s.hmac_secret();
  session.IsInactive = s.is_inactive();
  session.ApplyPolicyID = s.apply_policy_id();
  session.DataExpires = s.data_expires();
  for (double limit : s.monitor().trigger_limits()) session.Monitor.TriggerLimits.push_back(limit);
  session.EnableDetailedRecording = s.enable_detailed_recording();
  // Made an object before the loop, so a session without meta data gets {} and not a JSON null.
  session.MetaData = record::Json::object();
  // Each value is stored as a JSON string: a number sent out as 42 returns as the text "42".
  for (const auto& [name, value] : s.metadata()) session.MetaData[name] = value;
  session.Tags = TextList(s.tags());
  session.Alias = s.alias();
  session.LastUpdated = s.last_updated();
  session.IdExtractorDeadline = s.id_extractor_deadline();
  session.SessionLifetime = s.session_lifetime();
  session.ApplyPolicies = TextList(s.apply_policies());
  session.Certificate = s.certificate();
  session.MaxQueryDepth = NarrowedDepth(s.max_query_depth());
  return session;
}

// Builds the message from an empty one; a field that is not set below stays at its protobuf
// default.
wire::SessionState ProtoSessionState(const user::SessionState& session) {
  wire::SessionState s;
  s.set_last_check(session.LastCheck);
  s.set_allowance(session.Allowance);
  s.set_rate(session.Rate);
  s.set_per(session.Per);
  s.set_expires(session.Expires);
  s.set_quota_max(session.QuotaMax);
  s.set_quota_renews(session.QuotaRenews);
  s.set_quota_remaining(session.QuotaRemaining);
  s.set_quota_renewal_rate(session.QuotaRenewalRate);
  for (const auto& [api_id, access] : session.AccessRights) {
    (*s.mutable_access_rights())[api_id] = AccessToWire(access);
  }
  s.set_org_id(session.OrgID);
  s.set_oauth_client_id(session.OauthClientID);
  for (const auto& [client, token] : session.OauthKeys) (*s.mutable_oauth_keys())[client] = token;
  // The mutable_ calls create the nested message, so basic_auth_data and jwt_data are present even
  // when their texts are empty.
  s.mutable_basic_auth_data()->set_password(session.BasicAuthData.Password);
  s.mutable_basic_auth_data()->set_hash(session.BasicAuthData.Hash);
  s.mutable_jwt_data()->set_secret(session.JWTData.Secret);
  s.set_hmac_enabled(session.HMACEnabled);
  s.set_hmac_secret(session.HmacSecret);
  s.set_is_inactive(session.IsInactive);
  s.set_apply_policy_id(session.ApplyPolicyID);
  s.set_data_expires(session.DataExpires);
  // Taken outside the loop so that the monitor is present even with no trigger limits.
  auto* monitor = s.mutable_monitor();
  for (double limit : session.Monitor.TriggerLimits) monitor->add_trigger_limits(limit);
  // Either flag turns recording on. OrvSessionState sets only EnableDetailedRecording, so which of
  // the two was set is not kept over a round trip.
  s.set_enable_detailed_recording(session.EnableDetailedRecording ||
                                  session.EnableDetailRecording);
  auto* metadata = s.mutable_metadata();
  // Iterating over an array would give its indexes as names, so meta data that is not an object is
  // sent as an empty map.
  if (session.MetaData.is_object()) {
    for (const auto& [name, value] : session.MetaData.items()) {
      // Text is copied as it is, since dump() would put it in quotes.
      if (value.is_string()) {
        (*metadata)[name] = value.get<std::string>();
        continue;
      }
      // dump() throws on text that is not valid UTF-8. Catching inside the loop loses that one
      // value and keeps the rest; the right side is evaluated before the map entry is made, so no
      // empty entry is left behind.
      try {
        (*metadata)[name] = value.dump();
      } catch (const std::exception& e) {
        log::Get()
            .WithField("prefix", "coprocess")
            .WithError(e.what())
            .Error("Couldn't encode session metadata");
      }
    }
  }
  CopyTexts(session.Tags, s.mutable_tags());
  s.set_alias(session.Alias);
  s.set_last_updated(session.LastUpdated);
  s.set_id_extractor_deadline(session.IdExtractorDeadline);
  s.set_session_lifetime(session.SessionLifetime);
  CopyTexts(session.ApplyPolicies, s.mutable_apply_policies());
  return s;
}

}  // namespace orv::gatewaylib::coprocess
