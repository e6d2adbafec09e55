// Uploaded API documentation on the portal admin API: the upload (Blueprint rendered to HTML)
// and the deletion, each only for documentation of the caller's organisation.
#include <algorithm>

#include "dashboard/blueprint/aglio.hpp"
#include "dashboard/portal/api/admin_generic.hpp"
#include "dashboard/portal/api/admin_handlers.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "lib/base64/base64.hpp"

namespace orv::dashboard::portal::api {
namespace {

// Whether the caller's organisation owns the documentation: it names that organisation, or,
// stored before documentation kept its organisation, the caller's catalogue refers to it.
bool DocumentationOwnedBy(const users::User& caller, const APIDocumentation& doc) {
  // An organisation on the document decides alone, and the catalogue is read only when there is
  // none. Catalogue entries refer to documentation by its hexadecimal id, hence the comparison of
  // texts; when the catalogue cannot be read the answer is no.
  if (!doc.OrgId.empty()) return doc.OrgId == caller.OrgID;
  auto catalogue = LoadCatalogueRecord(caller.OrgID);
  return catalogue && std::ranges::any_of(catalogue->APIS, [&](const APIDescription& entry) {
           return entry.Documentation == doc.Id.Hex();
         });
}

// Renders a Base64 API Blueprint to Base64 HTML; answers the failure and gives false.
bool RenderBlueprint(APIContext& ctx, APIDocumentation& doc) {
  PortalAdminLog().Warning("BLUEPRINT PREPROCESSOR IS EXPERIMENTAL!");
  PortalAdminLog().Debug("Decoding blueprint");
  auto blueprint = base64::StdDecode(doc.Documentation);
  if (!blueprint) {
    PortalAdminLog().Error("Base64 Decode failed!");
    ctx.HandleError("Base64 Decode failed", 403);
    return false;
  }
  auto html = blueprint::GenerateFromAglio(*blueprint);
  // Invalid input is the caller's to correct, so it gets the converter's own message with 400.
  // This test must come first, since the next one takes every other failure, logs the detail and
  // answers only a general 500.
  if (!html && html.error().Is(ErrorKind::kInvalidArgument)) {
    ctx.HandleError(html.error().message, 400);
    return false;
  }
  if (!html) {
    PortalAdminLog().Error("Blueprint conversion failed: " + html.error().message);
    ctx.HandleError("Blueprint conversion failed!", 500);
    return false;
  }
  // The source text is overwritten only after a successful conversion.
  doc.Documentation = base64::StdEncode(*html);
  return true;
}

}  // namespace

void UploadDocumentation(APIContext& ctx) {
  const users::User& caller = AdminCaller(ctx);
  auto body = ParseAdminBody(ctx);
  if (!body) return;
  auto doc = APIDocumentation::New();
  if (auto decoded = DecodeDocument(*body, doc); !decoded) {
    return AnswerMalformedAdminBody(ctx, decoded.error());
  }
  // A body without an organisation is accepted and takes the caller's below; only a different one
  // is refused.
  if (!doc.OrgId.empty() && doc.OrgId != caller.OrgID) {
    return ctx.HandleError(kNotOwnedByOrganisation, 403);
  }
  doc.OrgId = caller.OrgID;

  auto catalogue = portalkeys::ApiCatalogue::New();
  // Needed even when the body brings its own text: without a readable catalogue the upload ends
  // here with 403.
  if (auto read = PortalDBHandler{}.GetOneBySearchParam({{"org_id", caller.OrgID}}, catalogue);
      !read) {
    PortalAdminLog().Warning("Catalogue entry not found: " + read.error().message);
    return ctx.HandleError("Catalgoue entry not found", 403);
  }
  bool replace_stored = false;
  for (const auto& entry : portalkeys::FilterCatalogueEntries(catalogue.APIS, caller)) {
    // Only an upload without text looks for stored documentation, through the entry whose PolicyID
    // equals the body's APIID. Once a stored text is taken over, doc.Documentation is no longer
    // empty and the remaining entries are skipped.
    if (!doc.Documentation.empty() || doc.APIID != entry.PolicyID) continue;
    APIDocumentation stored;
    if (auto read = PortalDBHandler{}.GetById(entry.Documentation, stored); !read) {
      PortalAdminLog().Error("Cannot fetch api documentation: " + read.error().message);
      return ctx.HandleError("Cannot retrieve documentation", 500);
    }
    if (!stored.OrgId.empty() && stored.OrgId != caller.OrgID) {
      return ctx.HandleError(kNotOwnedByOrganisation, 403);
    }
    doc.Documentation = stored.Documentation;
    // Taking over the stored id, together with replace_stored, turns the write below into an
    // update of that document instead of an insert.
    doc.Id = stored.Id;
    replace_stored = true;
  }
  // Placed after the loop so that it renders uploaded and stored text alike, and before the write
  // so that a failed conversion stores nothing.
  if (doc.DocumentationType == "blueprint" && !RenderBlueprint(ctx, doc)) return;

  std::string id;
  if (replace_stored) {
    if (!PortalDBHandler{}.Update(doc)) return ctx.HandleError(kFailureCreatingData, 500);
    id = doc.Id.Hex();
  } else {
    auto inserted = PortalDBHandler{}.Insert(doc);
    if (!inserted) return ctx.HandleError(kFailureCreatingData, 500);
    id = *inserted;
  }
  RecordAdminAudit(ctx, "null", EncodeDocument(doc));
  ctx.HandleOK(id);
}

void DeleteDocumentation(APIContext& ctx) {
  auto doc = APIDocumentation::New();
  // The default test needs the document to name the caller's organisation exactly and would refuse
  // documents stored without one; DocumentationOwnedBy lets the catalogue decide for those.
  GenericItemDeleter(ctx, doc, &DocumentationOwnedBy);
}

}  // namespace orv::dashboard::portal::api
