#include "dashboard/sso/api/external_profiles.hpp"

#include <optional>

#include "config/global.hpp"
#include "dashboard/sso/api/oib_replies.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/request_body.hpp"
#include "lib/log/logger.hpp"
#include "lib/percent/percent.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::dashboard::sso::api {
namespace quelp = identitybroker::quelp;
namespace curl = platform::curl;
using record::Json;
namespace {

constexpr std::string_view kProfilesPath = "/api/profiles";
constexpr std::string_view kSavePath = "/api/profiles/save";

orv::log::Entry ProxyLog() { return orv::log::Shared().WithField("prefix", "sso"); }

// The address of the broker's profile `id` (one escaped path segment), or of the list.
std::string ProfileURL(std::string_view id = {}) {
  std::vector<std::string> elements{std::string(kProfilesPath)};
  if (!id.empty()) elements.push_back(percent::PathSegmentEscape(id));
  return getOIBURL(elements);
}

// completeRequestBuild: the broker's secret and the JSON content type, on every call.
void completeRequestBuild(curl::HttpRequest& request) {
  request.headers.push_back({"Authorization", config::Global()->OIB.Host.Secret});
  request.headers.push_back({"Content-Type", "application/json"});
}

// handleOIBRequestStatus: false (and the answer written) when the call failed or the broker
// answered another status than `expected`.
bool handleOIBRequestStatus(web::Context& ctx, const Result<curl::HttpResponse>& reply,
                            long expected) {
  if (!reply) {
    ProxyLog().Error("OIB: Request failed: " + reply.error().message);
    ctx.HandleError(kOIBRequestFailed, 500);
    return false;
  }
  if (reply->status != expected) {
    ProxyLog().Error("OIB: Request failed: Did not receive code:" + std::to_string(expected) +
                     " got: " + std::to_string(reply->status));
    ctx.HandleError(kOIBRequestFailed, 400);
    return false;
  }
  return true;
}

// One call to the broker; the reply when it came with the expected status, else nullopt with
// the answer written.
std::optional<curl::HttpResponse> CallBroker(web::Context& ctx, std::string method,
                                             std::string url, std::string body, long expected) {
  ProxyLog().Debug("Calling: " + url);
  curl::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.connect_timeout = kOIBConnectTimeout;
  request.timeout = kOIBCallTimeout;
  completeRequestBuild(request);
  auto reply = curl::Perform(request);
  if (!handleOIBRequestStatus(ctx, reply, expected)) return std::nullopt;
  return std::move(*reply);
}

// readAndDecodeOIBBody: false (and 500 written) when the reply is not the record.
template <class T>
bool readAndDecodeOIBBody(web::Context& ctx, const curl::HttpResponse& reply, T& target) {
  if (auto decoded = record::FromJson(reply.body, target); !decoded) {
    ProxyLog().Error("OIB: Request decoding failed: " + decoded.error().message);
    ctx.HandleError(kOIBRequestDecodingFailed, 500);
    return false;
  }
  return true;
}

// A reply whose "Data" must be one profile (or a list of them).
template <class Message, class Data>
bool DecodeReplyWithData(web::Context& ctx, const curl::HttpResponse& reply, Message& message,
                         Data& data) {
  if (!readAndDecodeOIBBody(ctx, reply, message)) return false;
  if (auto decoded = record::FromJsonValue(message.Data, data); !decoded) {
    ProxyLog().Error("OIB: Request decoding failed: " + decoded.error().message);
    ctx.HandleError(kOIBRequestDecodingFailed, 500);
    return false;
  }
  return true;
}

// The broker's reply "Data" as answers show it: a profile with its secrets hidden, anything
// else as it came.
Json ShownData(const Json& data) {
  quelp::Profile p;
  if (data.is_object() && record::FromJsonValue(data, p)) return ShownProfile(p);
  return data;
}

// Reads the path's profile from the broker; nullopt (answer written) when it cannot be read
// or belongs to another organisation.
std::optional<APIMessage_Profile> ReadOwned(web::Context& ctx, quelp::Profile& profile) {
  auto reply = CallBroker(ctx, "GET", ProfileURL(ctx.Param("id")), "", 200);
  if (!reply) return std::nullopt;
  APIMessage_Profile message;
  if (!DecodeReplyWithData(ctx, *reply, message, profile)) return std::nullopt;
  if (!OwnedByCaller(CallerOrgID(ctx), profile.OrgID)) {
    ProxyLog().Error("OIB: Requested non-owned profile!");
    ctx.HandleError(kAccessDenied, 403);
    return std::nullopt;
  }
  return message;
}

// The profile as JSON text for the broker; nullopt (answer written) when it cannot be written.
std::optional<std::string> EncodedOrAnswer(web::Context& ctx, const quelp::Profile& profile) {
  try {
    return record::ToJson(profile);
  } catch (const Json::exception& e) {
    ProxyLog().Error(std::string("OIB: Request creation failed: ") + e.what());
    ctx.HandleError(kOIBRequestCreationFailed, 500);
    return std::nullopt;
  }
}

}  // namespace

std::string getOIBURL(const std::vector<std::string>& elements) {
  std::string url = config::Global()->OIB.Host.ConnectionString;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) url.push_back('/');
    url.append(elements[i]);
  }
  return url;
}

void GetProfiles(web::APIContext& ctx) {
  auto reply = CallBroker(ctx, "GET", ProfileURL(), "", 200);
  if (!reply) return;
  APIMessage_Profiles message;
  std::vector<quelp::Profile> listed;
  if (!DecodeReplyWithData(ctx, *reply, message, listed)) return;
  const std::string org = CallerOrgID(ctx);
  std::vector<quelp::Profile> owned;
  for (auto& p : listed) {
    ProxyLog().Debug(p.OrgID + " vs. " + org);
    if (OwnedByCaller(org, p.OrgID)) owned.push_back(std::move(p));
  }
  web::PageData page = web::GetPageData(ctx, static_cast<std::int64_t>(owned.size()));
  std::vector<quelp::Profile> shown(owned.begin() + page.start, owned.begin() + page.end);
  respondOIB(ctx, APIMessage_Profiles{"ok", "", ShownProfiles(shown), page.pages});
}

void GetProfileDetail(web::APIContext& ctx) {
  quelp::Profile profile;
  auto message = ReadOwned(ctx, profile);
  if (!message) return;
  message->Data = ShownProfile(profile);
  respondOIB(ctx, *message);
}

void DeleteProfile(web::APIContext& ctx) {
  quelp::Profile profile;
  if (!ReadOwned(ctx, profile)) return;
  const std::string id(ctx.Param("id"));
  if (!CallBroker(ctx, "DELETE", ProfileURL(id), "", 200)) return;
  respondOIB(ctx, APIMessage_Profiles{"deleted", id, Json(nullptr), 0});
}

void AddProfile(web::APIContext& ctx) {
  quelp::Profile profile;
  if (!web::ReadAndDecodeRequestBody(ctx, profile)) return;
  profile.ID = NewProfileID();
  profile.OrgID = CallerOrgID(ctx);
  auto body = EncodedOrAnswer(ctx, profile);
  if (!body) return;
  auto reply = CallBroker(ctx, "POST", ProfileURL(profile.ID), std::move(*body), 201);
  if (!reply) return;
  APIMessage_Standard message;
  if (!readAndDecodeOIBBody(ctx, *reply, message)) return;
  message.Data = ShownData(message.Data);
  RecordAuditDiff(ctx, nullptr, record::ToJsonValue(message));
  respondOIB(ctx, message);
}

void UpdateProfile(web::APIContext& ctx) {
  quelp::Profile stored;
  if (!ReadOwned(ctx, stored)) return;
  quelp::Profile profile;
  if (!web::ReadAndDecodeRequestBody(ctx, profile)) return;
  if (profile.ID != stored.ID) {
    ProxyLog().Error("OIB: IDs do not match!");
    return ctx.HandleError(kIDsDoNotMatch, 400);
  }
  const std::string org = CallerOrgID(ctx);
  // A caller of no organisation changes a profile without taking it out of its organisation.
  profile.OrgID = org.empty() ? stored.OrgID : org;
  profile.ID = stored.ID;
  KeepStoredSecrets(profile, stored);
  auto body = EncodedOrAnswer(ctx, profile);
  if (!body) return;
  auto reply = CallBroker(ctx, "PUT", ProfileURL(stored.ID), std::move(*body), 200);
  if (!reply) return;
  APIMessage_Standard message;
  if (!readAndDecodeOIBBody(ctx, *reply, message)) return;
  message.Data = ShownData(message.Data);
  Json before = ShownProfile(stored);
  RecordAuditDiff(ctx, &before, ShownProfile(profile));
  respondOIB(ctx, message);
}

void OIBSave(web::APIContext& ctx) {
  auto reply = CallBroker(ctx, "POST", getOIBURL({std::string(kSavePath)}), "", 200);
  if (!reply) return;
  APIMessage_Standard message;
  if (!readAndDecodeOIBBody(ctx, *reply, message)) return;
  message.Data = ShownData(message.Data);
  respondOIB(ctx, message);
}

}  // namespace orv::dashboard::sso::api
