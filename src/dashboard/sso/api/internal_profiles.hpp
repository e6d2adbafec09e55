#pragma once
// The profile API of the in-process broker: profiles in the broker's own store, each caller
// seeing and changing those of its organisation (a caller of none sees all).
#include "dashboard/web/context.hpp"

namespace orv::dashboard::sso::api {

void internalOibGetProfiles(web::APIContext& ctx);
void internalOibGetProfileDetail(web::APIContext& ctx);
void internalOibAddProfile(web::APIContext& ctx);
void internalOibUpdateProfile(web::APIContext& ctx);
void internalOibDeleteProfile(web::APIContext& ctx);
// Always 410 "endpoint deprecated".
void internalOibSave(web::APIContext& ctx);

}  // namespace orv::dashboard::sso::api
