// Steps shared by the create, update and import handlers.
#include <fmt/format.h>

#include <algorithm>

#include "config/global.hpp"
#include "dashboard/apis/api/definition_schema.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/org_ownership.hpp"
#include "dashboard/web/urls.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::apis::api {
namespace {

auto SharedStepsLog() { return orv::log::Get().WithField("prefix", "apis"); }

// The two overloads reduce a full definition and a listed entry to the same fields, so that both
// addresses are built by the same rules and can be compared as text.
web::ApiAddressFields AddressOf(const apidef::APIDefinition& def) {
  return {.listen_path = def.Proxy.ListenPath, .slug = def.Slug, .domain = def.Domain};
}
web::ApiAddressFields AddressOf(const ListedApi& api) {
  return {.listen_path = api.Proxy.ListenPath, .slug = api.Slug, .domain = api.Domain};
}

web::ApiURL URLOf(const web::ApiAddressFields& api, const users::OrganisationDocument& org) {
  const std::string id_hex = org.Id.Hex();
  return web::GetAPIURL(api, {.id_hex = id_hex,
                              .owner_slug = org.OwnerSlug,
                              .cname_enabled = org.CNAMEEnabled,
                              .cname = org.CNAME});
}

}  // namespace

// Returns true when the check ran and found nothing. Otherwise the 400 is already written and the
// caller must just return: with the error texts when the schema was broken, with an empty list
// when the check itself could not be done, as for text that is not JSON.
bool ValidateAPIObject(web::Context& ctx, std::string_view raw) {
  auto errors = APIDefinitionErrors(raw);
  if (errors && errors->empty()) return true;
  ctx.HandleValidationError("API object validation failed.", 400,
                            errors ? *errors : std::vector<std::string>{});
  return false;
}

Status CheckAPISlugsForDupes(const web::Context& ctx, const apidef::APIDefinition& def) {
  if (config::Global()->EnableDuplicateSlugs) return Ok();
  const users::User* caller = ctx.Session ? &ctx.Session->UserData : nullptr;
  auto apis = ListOrgApis(caller, web::CallerOrgID(ctx), "", "");
  // A list that cannot be read ends the check with Ok.
  if (!apis) return Ok();
  users::OrganisationDocument org;
  if (!org.GetById(def.OrgID)) {
    return Fail("invalid org_id : organisation with org_id=" + def.OrgID + " not found ");
  }
  // Both sides of the comparison use the organisation named in the definition, so a difference can
  // come from the path, slug or domain alone.
  const std::string url = URLOf(AddressOf(def), org).url;
  SharedStepsLog().Debug("Api url:" + url);
  for (const ListedApi* other : apis->entries) {
    // The definition's own stored entry is passed over; otherwise an update that keeps its address
    // would clash with itself.
    if (other->APIID == def.APIID) continue;
    if (URLOf(AddressOf(*other), org).url == url) {
      return Fail("Found API with same url: " + other->Name + " - " + url);
    }
  }
  return Ok();
}

// Works in three steps: "/my api//v1/" loses its space, then the double slash, giving "/myapiv1/",
// and last the outer slashes, giving "myapiv1".
std::string CleanSlug(std::string_view slug) {
  std::string kept;
  for (char c : slug) {
    // Tests single bytes against ASCII, so each byte of a multi-byte UTF-8 character is dropped.
    // This comes before the slash step, because dropping can create a run: "a/ /b" becomes "a//b"
    // and then "ab".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '/' || c == '.') {
      kept.push_back(c);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size();) {
    std::size_t run = 0;
    while (i + run < kept.size() && kept[i + run] == '/') ++run;
    // A run of two or more is removed whole, not shortened to one: "a/b///c" gives "a/bc".
    if (run >= 2) {
      i += run;
    } else if (run == 1) {
      out.push_back('/');
      ++i;
    } else {
      out.push_back(kept[i++]);
    }
  }
  const auto first = out.find_first_not_of('/');
  if (first == std::string::npos) return "";
  // For "/myapiv1/" first is 1 and the last non-slash is 7, so 7 characters are kept.
  return out.substr(first, out.find_last_not_of('/') - first + 1);
}

bool UpdateAPIRegisterWithAPIDefinition(const web::Context& ctx, const apidef::APIDefinition& def) {
  const std::string org_id(web::CallerOrgID(ctx));
  // A caller without an organisation has no register to keep up to date, which counts as success.
  if (org_id.empty()) return true;
  users::OrganisationDocument org;
  if (!org.GetById(org_id)) {
    SharedStepsLog().Error("Couldn't retrieve organisation!");
    return false;
  }
  // Looked up before RegisterApi changes the register; it only chooses the wording of the log
  // message.
  const bool known = std::ranges::any_of(
      org.Apis, [&](const users::ApiDocument& entry) { return entry.APIID == def.APIID; });
  if (auto saved = org.RegisterApi({.ApiHumanName = def.Name, .APIID = def.APIID}); !saved) {
    SharedStepsLog().Error((known ? "Failed to update API name in Org record: "
                                  : "Failed to add new API to Org record: ") +
                           saved.error().message);
    return false;
  }
  return true;
}

}  // namespace orv::dashboard::apis::api
