#pragma once
// The key endpoints of the management API: list, search, read, create (gateway-made id, chosen
// id, basic authentication), preview, update and delete the keys of the caller's organisation.
// The keys live in the gateways; every endpoint works through the key model.
#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::keys::api {

using web::APIContext;

void GetKeyDetail(APIContext& ctx);
void GetKeys(APIContext& ctx);
void SearchKeys(APIContext& ctx);
void GetKeysDetailed(APIContext& ctx);
void PreviewKey(APIContext& ctx);
void CreateKey(APIContext& ctx);
void CreateKeyWithBasicAuth(APIContext& ctx);
void CreateCustomKey(APIContext& ctx);
void UpdateKey(APIContext& ctx);
void DeleteKey(APIContext& ctx);

// Registers every handler of this folder (keys, OAuth clients and their tokens, certificates,
// organisation keys) under its route-table name.
void RegisterHandlers(web::Registry& registry);

}  // namespace orv::dashboard::keys::api
