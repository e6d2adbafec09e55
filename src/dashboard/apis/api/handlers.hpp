#pragma once
// The management-API handlers of stored API definitions, the admin API's route reload, and the
// shared steps the import endpoints also use.
#include <memory>
#include <string>
#include <string_view>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::apis::api {

using web::AdminContext;
using web::APIContext;

// Registers every handler of this folder (definitions, webhooks, designer helpers, imports,
// portal generation) under its route-table name.
void RegisterHandlers(web::Registry& registry);

void GetAPIList(APIContext& ctx);
void GetSmallAPIList(APIContext& ctx);
void APISearch(APIContext& ctx);
void APIGroups(APIContext& ctx);
void GetAPIDetail(APIContext& ctx);
// GetAPIDetail's check on the I/O thread: its answer when it is kept and the stored definition
// is read there without waiting, held for GetAPIDetail to write; else null (a worker answers).
std::shared_ptr<const platform::http::Prepared> KeptAPIDetail(
    const platform::http::Request& request, const web::UserSession& session);
void GetAPIUrl(APIContext& ctx);
void ExportAPIDetail(APIContext& ctx);
void AddAPI(APIContext& ctx);
void UpdateAPIDetail(APIContext& ctx);
void RemoveAPI(APIContext& ctx);
void ReloadURLs(AdminContext& ctx);
// The version lists offered as analytics filters.
void GetApiNamesAndVersions(APIContext& ctx);
void GetRegisteredApiNamesAndVersions(APIContext& ctx);

// ---- shared steps ----------------------------------------------------------------------

// Checks the raw "api_definition" text against the embedded schema; on failure answers 400
// itself and gives false.
bool ValidateAPIObject(web::Context& ctx, std::string_view raw);

// No other API of the caller's organisation may have the definition's computed URL (unless
// enable_duplicate_slugs is on); the refusal's text otherwise.
Status CheckAPISlugsForDupes(const web::Context& ctx, const apidef::APIDefinition& def);

// Letters, digits, "-", "_", "/" and "." kept; runs of two or more "/" removed; "/" trimmed.
std::string CleanSlug(std::string_view slug);

// Puts the API under its current name into the caller's organisation's register.
bool UpdateAPIRegisterWithAPIDefinition(const web::Context& ctx, const apidef::APIDefinition& def);

}  // namespace orv::dashboard::apis::api
