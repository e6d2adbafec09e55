#pragma once
// What the two kinds of profile handlers share: the reply envelopes, the writer, profile ids,
// the ownership rule and the hiding of the secrets a profile holds.
#include <cstdint>
#include <string>
#include <string_view>

#include "dashboard/web/context.hpp"
#include "identitybroker/quelp/profile.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::sso::api {

// The head of every profile reply, with "Data" (and "pages" for lists) after it.
struct APIMessage_Standard {
  std::string Status;
  std::string ID;
  record::Json Data;
};
ORV_RECORD(APIMessage_Standard, (Status, "Status"), (ID, "ID"), (Data, "Data"));

struct APIMessage_Profiles {
  std::string Status;
  std::string ID;
  record::Json Data;  // a list of profiles, or null
  std::int64_t pages = 0;
};
ORV_RECORD(APIMessage_Profiles, (Status, "Status"), (ID, "ID"), (Data, "Data"), (pages, "pages"));

struct APIMessage_Profile {
  std::string Status;
  std::string ID;
  record::Json Data;
};
ORV_RECORD(APIMessage_Profile, (Status, "Status"), (ID, "ID"), (Data, "Data"));

inline constexpr std::string_view kAccessDenied = "Access denied";
inline constexpr std::string_view kMarshalFailed = "Failed to marshal OIB data";
inline constexpr std::string_view kHiddenSecret = "<hidden>";

// The reply as JSON with "Content-Type: application/json" and 200, or 500 kMarshalFailed.
template <class T>
void respondOIB(web::Context& ctx, const T& value);
void respondOIBText(web::Context& ctx, Result<std::string> encoded);
template <class T>
void respondOIB(web::Context& ctx, const T& value) {
  Result<std::string> encoded;
  try {
    encoded = record::ToJson(value);
  } catch (const record::Json::exception& e) {
    encoded = Fail(e.what());
  }
  respondOIBText(ctx, std::move(encoded));
}

// Base64 (standard, padded) of a new version-4 UUID's text: always 48 characters.
std::string NewProfileID();

// The caller's organisation id and API access key (empty without a session).
std::string CallerOrgID(const web::Context& ctx);
std::string CallerAccessKey(const web::Context& ctx);

// A profile belongs to a caller of no organisation, and to one of its own organisation.
bool OwnedByCaller(std::string_view caller_org, std::string_view profile_org);

// The profile as replies and audit records show it: the dashboard credential, every provider
// secret, the directory's admin password and the OAuth client secret as kHiddenSecret.
record::Json ShownProfile(const identitybroker::quelp::Profile& profile);
// A list of profiles, each shown so.
record::Json ShownProfiles(const std::vector<identitybroker::quelp::Profile>& profiles);

// The audit difference of a profile change (`before` null for a new one), as shown.
void RecordAuditDiff(web::Context& ctx, const record::Json* before, const record::Json& after);

// An update's secrets: the stored dashboard credential always, and every other secret that
// the body gives as kHiddenSecret (read back from a reply) taken from the stored profile.
void KeepStoredSecrets(identitybroker::quelp::Profile& update,
                       const identitybroker::quelp::Profile& stored);

}  // namespace orv::dashboard::sso::api
