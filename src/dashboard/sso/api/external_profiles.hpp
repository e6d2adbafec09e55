#pragma once
// The profile API served by an external identity broker (identity_broker.host): each request
// is forwarded to the broker's REST API, with this server's rules on top (the caller's
// organisation stamped on new and changed profiles, other organisations' profiles hidden,
// lists paged here, the audit difference recorded, secrets shown hidden).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/web/context.hpp"

namespace orv::dashboard::sso::api {

// Every call to the external broker is bounded by these.
inline constexpr std::chrono::milliseconds kOIBConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kOIBCallTimeout{20000};

inline constexpr std::string_view kOIBRequestFailed = "OIB: Request failed.";
inline constexpr std::string_view kOIBRequestCreationFailed = "OIB: Request creation failed.";
inline constexpr std::string_view kOIBRequestDecodingFailed = "OIB: Request decoding failed.";
inline constexpr std::string_view kIDsDoNotMatch = "IDs do not match";

// identity_broker.host.connection_string followed by the elements joined with "/".
std::string getOIBURL(const std::vector<std::string>& elements);

void OIBSave(web::APIContext& ctx);
void GetProfileDetail(web::APIContext& ctx);
void UpdateProfile(web::APIContext& ctx);
void AddProfile(web::APIContext& ctx);
void DeleteProfile(web::APIContext& ctx);
void GetProfiles(web::APIContext& ctx);

}  // namespace orv::dashboard::sso::api
