// The organisation's portal developers on the admin API: lists, reads, search, create,
// replace, delete (with the developer's keys) and the password.
#include <string>

#include "dashboard/portal/api/admin_generic.hpp"
#include "dashboard/portal/api/admin_handlers.hpp"
#include "dashboard/portal/search_text.hpp"
#include "dashboard/portalkeys/developer_keys.hpp"
#include "dashboard/portalkeys/developer_list.hpp"
#include "dashboard/web/api_model.hpp"
#include "dashboard/web/input_helpers.hpp"
#include "platform/http/message/url.hpp"

namespace orv::dashboard::portal::api {
namespace {

constexpr std::string_view kDeveloperSchema = "./schemas/developer.json";
constexpr std::string_view kDeveloperPasswordSchema = "./schemas/developer_password.json";
constexpr std::string_view kDeveloperBodyEmpty = "Failed to read request body, body empty";
constexpr std::string_view kDeveloperEmailInvalid = "Email is invalid";
constexpr std::string_view kAccountExists = "This account already exists in this organisation";
constexpr std::string_view kQuotaReached = "Developer quota for this Organisation has been reached";

// The path value decoded once more as a query component; nullopt (logged) when it cannot be.
std::optional<std::string> DecodeDeveloperPathValue(std::string_view value) {
  auto decoded = platform::http::PercentDecode(value, true);
  if (!decoded) PortalAdminLog().Error("Failed to decode string: invalid escape");
  return decoded;
}

// A path segment that names one member below a stored map: no dot, no "$", not empty.
bool IsPlainMemberName(std::string_view name) {
  // The name is spliced into a dotted field path such as "api_keys.abc", so a dot would reach into
  // a deeper member and a "$" could read as an operator: "abc" passes, "a.b" does not. The NUL has
  // its own test because the literal ".$" ends at its first NUL and could not carry one.
  return !name.empty() && name.find_first_of(".$") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Writes a default ReturnDataStruct, {"Data":null,"Pages":1}, without reading the store.
void AnswerNoDevelopers(APIContext& ctx) { ctx.WriteJSON(ReturnDataStruct{}.MarshalJSON()); }

// The generic getter writes the answer itself, a page or a 404, so the calling endpoints must not
// answer again.
void ListDevelopers(APIContext& ctx, const SearchParams& search) {
  portalkeys::PortalDeveloperList developers;
  GenericListGetter(ctx, developers, search);
}

// The body's text member `name`; nullopt when it holds something else than a text.
std::optional<std::string> DeveloperTextMember(const record::Json& body, std::string_view name) {
  auto it = body.find(std::string(name));
  // An absent or null member counts as empty text, which keeps nullopt for a wrong type alone: {}
  // gives "", {"password": 5} gives nullopt.
  if (it == body.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The e-mail normalised; answers 400 and gives false when it is invalid or another developer
// of the organisation has it.
bool AcceptEmail(APIContext& ctx, PortalDeveloper& developer, std::string_view org_id) {
  // Changed in place, so the lookup below and the later store call both use the normalised
  // spelling. An empty result stands for an invalid address.
  developer.Email = web::NormalizeEmail(developer.Email);
  if (developer.Email.empty()) {
    ctx.HandleError(kDeveloperEmailInvalid, 400);
    return false;
  }
  PortalDeveloper holder;
  // The id comparison lets a developer keep its own e-mail on a replace. It relies on the caller
  // having set Id first: to the path's id when replacing, to an empty id when creating, where any
  // holder is then a conflict.
  if (holder.GetByEmail(org_id, developer.Email) && holder.Id != developer.Id) {
    ctx.HandleError(kAccountExists, 400);
    return false;
  }
  return true;
}

// What the JSON form never carries comes from the stored record: the password hash, the
// password history and the OAuth clients' secrets (by client id).
void KeepStoredSecrets(const PortalDeveloper& stored, PortalDeveloper& replacing) {
  // Overwrites whatever decoding left there, so a replace cannot change the password; that goes
  // through ResetPortalDeveloperPassword.
  replacing.Password = stored.Password;
  replacing.PWHistory = stored.PWHistory;
  for (auto& [policy, clients] : replacing.OauthClients) {
    for (auto& client : clients) {
      // Clients are matched by client id alone, so one that the body files under another policy
      // still gets its secret back. A client id the stored record does not know is left as it was
      // decoded.
      auto [kept, filed_under, found] = stored.GetOAuthClient(client.ClientID);
      if (found) client.ClientSecret = kept.ClientSecret;
    }
  }
}

// Checks a developer body against the deployment's developer schema; answers 400 when it fails.
bool ValidatePortalDeveloperObject(APIContext& ctx, std::string_view body) {
  auto check = web::ApiModel{std::string(kDeveloperSchema)}.IsJsonValid(body);
  if (check.valid) return true;
  // A failed check without a list of errors has nothing to show the caller field by field, so it
  // gets the general text instead.
  if (!check.errors.empty()) {
    ctx.HandleValidationError("Developer object validation failed.", 400,
                              web::ErrorTexts(check.errors));
  } else {
    ctx.HandleError("Developer object validation failed, most likely malformed input", 400);
  }
  return false;
}

// Tests the plain password against the password schema only; reuse is a separate test,
// CheckDeveloperPasswordHistory. After false the answer is already written and the caller must
// just return.
bool ValidatePortalDeveloperPassword(APIContext& ctx, std::string_view password) {
  auto check = web::ValidatePassword(password, kDeveloperPasswordSchema);
  if (check.valid) return true;
  ctx.HandleValidationError("Developer password validation failed.", 400,
                            web::ErrorTexts(check.errors));
  return false;
}

}  // namespace

// ---- lists and reads -------------------------------------------------------------------------

void GetPortalDevelopers(APIContext& ctx) {
  ListDevelopers(ctx, SearchParams{{"org_id", AdminCaller(ctx).OrgID}});
}

void GetPortalDevelopersByAPIID(APIContext& ctx) {
  const std::string_view api_id = ctx.Param("apiID");
  // A name that cannot be put into the path gives an empty list with 200, not an error.
  if (!IsPlainMemberName(api_id)) return AnswerNoDevelopers(ctx);
  // Matches on the presence of the member, whatever it holds: for "abc" the condition is
  // {"api_keys.abc": {"$exists": true}}.
  ListDevelopers(ctx, SearchParams{{"org_id", AdminCaller(ctx).OrgID},
                                   {"api_keys." + std::string(api_id),
                                    docstore::Document{{"$exists", true}}}});
}

void GetPortalDevelopersByPolicyID(APIContext& ctx) {
  const std::string_view policy_id = ctx.Param("policyID");
  if (!IsPlainMemberName(policy_id)) return AnswerNoDevelopers(ctx);
  // The pattern "." needs at least one character, so a policy whose subscription is stored as
  // empty text does not match, which "$exists" would let through.
  ListDevelopers(ctx, SearchParams{{"org_id", AdminCaller(ctx).OrgID},
                                   {"subscriptions." + std::string(policy_id),
                                    docstore::Document{{"$regex", "."}}}});
}

void GetPortalDeveloper(APIContext& ctx) {
  auto developer = PortalDeveloper::New();
  // The organisation is part of the search, so another organisation's developer gives the same 404
  // as an unknown id.
  GenericItemGetter(ctx, developer, OrgAndIdSearch(AdminCaller(ctx), ctx.Param("Id")));
}

void GetPortalDeveloperByEmail(APIContext& ctx) {
  auto email = DecodeDeveloperPathValue(ctx.Param("email"));
  PortalDeveloper developer;
  if (!email || !developer.GetByEmail(AdminCaller(ctx).OrgID, *email)) {
    return ctx.HandleError(kCouldNotRetrievePortalObject, 404);
  }
  // The developer is already read, so no search is passed: the getter then only calculates the
  // fields, tests access and answers.
  GenericItemGetter(ctx, developer, std::nullopt);
}

void GetPortalDeveloperBySSOKey(APIContext& ctx) {
  auto sso_key = DecodeDeveloperPathValue(ctx.Param("ssokey"));
  if (!sso_key) return ctx.HandleError(kCouldNotRetrievePortalObject, 404);
  auto developer = PortalDeveloper::New();
  GenericItemGetter(ctx, developer,
                    SearchParams{{"org_id", AdminCaller(ctx).OrgID}, {"sso_key", *sso_key}});
}

void DeveloperSearch(APIContext& ctx) {
  // A "q" in the query string wins even when it is empty; the form value is read only when the
  // query string has none.
  std::string query =
      ctx.Request().HasQuery("q") ? ctx.Request().Query("q") : ctx.Request().FormValue("q");
  if (query.size() > kMaxSearchText) return ctx.HandleError(kSearchTextTooLong, 400);
  PortalDevelopers found;
  if (!found.Search(AdminCaller(ctx).OrgID, query)) {
    return ctx.HandleError("Could not search developers", 404);
  }
  // The search gives the full result and the page is cut from it here, so start and end are
  // indexes into found.Developers.
  const auto page = web::GetPageData(ctx, static_cast<std::int64_t>(found.Developers.size()));
  std::string out = R"({"developers":[)";
  for (auto i = page.start; i < page.end; ++i) {
    // Compared with page.start and not with 0, because the loop begins there: on a page starting
    // at 10, item 10 gets no comma and item 11 does.
    if (i > page.start) out += ',';
    out += found.Developers[i].MarshalJSON();
  }
  out += R"(],"pages":)" + std::to_string(page.pages) + "}";
  ctx.WriteJSON(out);
}

// ---- writes ----------------------------------------------------------------------------------

void CreatePortalDeveloper(APIContext& ctx) {
  const std::string org_id = AdminCaller(ctx).OrgID;
  const std::string_view body = ctx.Request().body;
  if (body.empty()) {
    PortalAdminLog().Error("Could not read request body: empty");
    return ctx.HandleError(kDeveloperBodyEmpty, 500);
  }
  // Runs on the raw text before parsing, and answers for itself when it fails.
  if (!ValidatePortalDeveloperObject(ctx, body)) return;
  auto parsed = ParseAdminBody(ctx);
  if (!parsed) return;
  auto developer = PortalDeveloper::New();
  if (auto decoded = DecodeDocument(*parsed, developer); !decoded) {
    return AnswerMalformedAdminBody(ctx, decoded.error());
  }
  // Taken from the parsed body because the developer's JSON form does not carry the password. A
  // missing one arrives here as empty text.
  auto password = DeveloperTextMember(*parsed, "password");
  if (!password) return AnswerMalformedAdminBody(ctx, Error{"password is no text"});
  // An id in the body is dropped before AcceptEmail compares ids; otherwise a body naming an
  // existing developer's id could take over that developer's e-mail.
  developer.Id = {};
  if (!AcceptEmail(ctx, developer, org_id)) return;
  // A refused password is answered here with the general 500, unlike the reset below, which tells
  // the caller the reason with 400.
  if (!developer.CheckDeveloperPasswordHistory(*password)) {
    PortalAdminLog().Error("Invalid Password");
    return ctx.HandleError(kFailureCreatingData, 500);
  }
  developer.DateCreated = record::Time::Now();
  if (!developer.SetEncryptedPassword(*password)) return ctx.HandleError(kFailureCreatingData, 500);
  // Set after decoding, so the caller's organisation replaces any the body named.
  developer.OrgId = org_id;
  // The place is reserved in one store operation, so that racing creations cannot pass the
  // quota; it is given back when the developer is not stored.
  if (!ReserveDeveloperPlace(org_id)) {
    PortalAdminLog().Error(std::string(kQuotaReached));
    return ctx.HandleError(kQuotaReached, 403);
  }
  auto id = PortalDBHandler{}.Insert(developer);
  if (!id) {
    DecrementDeveloperCount(org_id);
    return ctx.HandleError(kFailureCreatingData, 500);
  }
  // Needs the new id, so it can only follow the insert; the value is set on this copy and is not
  // written back to the store here.
  developer.PasswordMaxDays = CheckDeveloperPWExpiryDuration(*id);
  RecordAdminAudit(ctx, "null", record::ToJson(developer));
  ctx.HandleOK(*id);
}

void UpdatePortalDeveloper(APIContext& ctx) {
  const std::string org_id = AdminCaller(ctx).OrgID;
  const std::string_view body = ctx.Request().body;
  if (body.empty()) {
    PortalAdminLog().Error("Could not read request body: empty");
    return ctx.HandleError(kDeveloperBodyEmpty, 500);
  }
  if (!ValidatePortalDeveloperObject(ctx, body)) return;
  auto parsed = ParseAdminBody(ctx);
  if (!parsed) return;
  auto replacing = PortalDeveloper::New();
  if (auto decoded = DecodeDocument(*parsed, replacing); !decoded) {
    return AnswerMalformedAdminBody(ctx, decoded.error());
  }
  auto path_id = ObjectId::FromHex(ctx.Param("Id"));
  // The body may leave its id out, but one it does give must equal the path's. A path value that
  // is no object id fails in the same way.
  if (!path_id || (replacing.Id.Valid() && replacing.Id != *path_id)) {
    return ctx.HandleError(kInvalidIdValue, 400);
  }
  // Must come before AcceptEmail: with an empty id the developer would collide with its own stored
  // e-mail.
  replacing.Id = *path_id;
  PortalDeveloper stored;
  // An unknown id and another organisation's developer share one answer, so the caller cannot tell
  // them apart.
  if (!stored.GetById(path_id->Hex()) || stored.OrgId != org_id) {
    return ctx.HandleError(kNotOwnedByOrganisation, 403);
  }
  if (!AcceptEmail(ctx, replacing, org_id)) return;
  replacing.OrgId = stored.OrgId;
  // Update writes the replacing record, so without this step the stored password hash, its history
  // and the client secrets would be lost.
  KeepStoredSecrets(stored, replacing);
  if (!PortalDBHandler{}.Update(replacing)) return ctx.HandleError(kFailureSavingData, 500);
  RecordAdminAudit(ctx, record::ToJson(stored), record::ToJson(replacing));
  ctx.HandleOK(kDataUpdated);
}

void DeletePortalDeveloper(APIContext& ctx) {
  const std::string org_id = AdminCaller(ctx).OrgID;
  PortalDeveloper developer;
  if (!developer.GetById(ctx.Param("Id")) || developer.OrgId != org_id) {
    return ctx.HandleError(portalkeys::kCouldNotRetrieveDeveloper, 404);
  }
  // The keys go first: when this fails the developer is still stored and the deletion can be tried
  // again. The other order could leave keys behind with no developer record to find them by.
  if (!portalkeys::DestroyDeveloperKeys(developer, org_id)) {
    return ctx.HandleError(portalkeys::kFailureDeletingKey, 500);
  }
  if (!PortalDBHandler{}.Delete(developer)) return ctx.HandleError(kFailureDeletingData, 500);
  // Gives back the place that ReserveDeveloperPlace took at creation, and only once the record is
  // really gone, so that a failed deletion does not free a place.
  DecrementDeveloperCount(org_id);
  ctx.HandleOK(kDataDeleted);
}

void ResetPortalDeveloperPassword(APIContext& ctx) {
  PortalDeveloper developer;
  if (!PortalDBHandler{}.GetOneBySearchParam(OrgAndIdSearch(AdminCaller(ctx), ctx.Param("Id")),
                                             developer)) {
    return ctx.HandleError(portalkeys::kCouldNotRetrieveDeveloper, 404);
  }
  // The password is changed on `developer` in place, so the audit record needs a copy taken before
  // that.
  const PortalDeveloper before = developer.Clone();
  if (ctx.Request().body.empty()) {
    PortalAdminLog().Error("Could not read request body: empty");
    return ctx.HandleError(kDeveloperBodyEmpty, 500);
  }
  auto parsed = ParseAdminBody(ctx);
  if (!parsed) return;
  // No developer schema has run here, so the body may be any JSON value. One that is no object,
  // such as [1], is refused as malformed instead of being read as a missing password.
  auto password = parsed->is_object() ? DeveloperTextMember(*parsed, "password") : std::nullopt;
  if (!password) return AnswerMalformedAdminBody(ctx, Error{"password is no text"});
  if (!ValidatePortalDeveloperPassword(ctx, *password)) return;
  // This test and the schema check need the plain text and come before SetEncryptedPassword, so a
  // refused password leaves the record as it was read.
  if (!developer.CheckDeveloperPasswordHistory(*password)) {
    return ctx.HandleValidationError("Developer password validation failed.", 400,
                                     {"the password was used before"});
  }
  if (!developer.SetEncryptedPassword(*password)) return ctx.HandleError(kFailureSavingData, 500);
  if (!PortalDBHandler{}.Update(developer)) return ctx.HandleError(kFailureSavingData, 500);
  RecordAdminAudit(ctx, record::ToJson(before), record::ToJson(developer));
  ctx.HandleOK("Password changed");
}

}  // namespace orv::dashboard::portal::api
