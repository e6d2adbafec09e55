// The portal's key-request pages: a request for one policy, for several policies, and a change
// of the policies of one of the developer's keys.
#include <algorithm>

#include "config/global.hpp"
#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/keys/key_data.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/api/portal_pages.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portalkeys/key_request_helper.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "gatewaylib/certs/certificate.hpp"

namespace orv::dashboard::portal::api {

namespace {

using portalkeys::ApiCatalogue;
using portalkeys::KeyRequest;
using portalkeys::KeyRequestHelper;

// Shared by the three handlers below: a missing catalogue, an unpublished policy and a policy
// without an entry all get this same text.
inline constexpr std::string_view kNoCatalogue = "Can't find API catalogue";

// A failure page: the message, the refusal mark and the form's template, nothing else.
struct PageFailure {
  std::string message;
};
using Step = std::expected<void, PageFailure>;
// Yields the bare std::unexpected, so a function returning Step can write `return Refuse(...)` and
// let it convert.
std::unexpected<PageFailure> Refuse(std::string message) {
  return std::unexpected(PageFailure{std::move(message)});
}

// The page also receives whatever the handler put into ctx before it failed. Both values must be
// set before rendering, and the caller has to return straight afterwards because the response is
// then written.
void RenderFailure(PortalContext& ctx, std::string_view page, const PageFailure& failure) {
  SetData(ctx, "Error", Json(failure.message));
  SetData(ctx, "DenyRequest", Json(true));
  RenderPortalPage(ctx, page);
}

// Adds use_certificate by hand from the entry's flag, so that flag must already be filled from the
// policy, as MarkCertificateEntries does.
Json EntryJson(const APIDescription& entry) {
  Json out = record::ToJsonValue(entry);
  out["use_certificate"] = entry.UseCertificate;
  return out;
}
// Starts from an explicit array so that an empty list comes out as [].
Json EntriesJson(const std::vector<APIDescription>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(EntryJson(e));
  return out;
}

// Any lookup that does not succeed gives nullopt, so callers cannot tell an absent catalogue from
// a failed read and answer both with kNoCatalogue.
std::optional<ApiCatalogue> LoadCatalogue(std::string_view org_id) {
  auto catalogue = ApiCatalogue::New();
  if (!PortalDBHandler{}.GetOneBySearchParam({{"org_id", std::string(org_id)}}, catalogue)) {
    return std::nullopt;
  }
  return catalogue;
}

// Whether the policy is offered by a published entry of the organisation's catalogue and
// belongs to the organisation: only such policies may enter a request or a key.
bool IsPublishedPolicy(const ApiCatalogue& catalogue, std::string_view policy_id,
                       std::string_view org_id) {
  // Show and the policy id must match on the same entry. A hidden entry does not count, but
  // another visible entry for the same policy does. Doing this first spares the policy lookup for
  // ids the catalogue does not offer.
  bool shown = std::ranges::any_of(catalogue.APIS, [&](const APIDescription& e) {
    return e.Show && e.PolicyID == policy_id;
  });
  if (!shown) return false;
  // An entry only names a policy id, so the policy's own organisation is compared too. A policy
  // that cannot be found counts as not published.
  auto policy = KeyRequestHelper{}.GetPolicyIfExists(policy_id);
  return policy && policy->OrgID == org_id;
}

// Whether the policy asks for client certificates.
bool PolicyUsesCertificate(std::string_view policy_id) {
  // A policy that cannot be found counts as needing no certificate.
  auto policy = KeyRequestHelper{}.GetPolicyIfExists(policy_id);
  return policy && policy->UseCertificate();
}

// Marks every entry of the catalogue whose policy asks for client certificates.
void MarkCertificateEntries(ApiCatalogue& catalogue) {
  // Changes the caller's copy in memory and saves nothing. Handlers call this before turning
  // entries into JSON or picking one out, since the flag travels with the entry.
  for (auto& entry : catalogue.APIS) {
    keys::Policy policy;
    // One lookup per entry. A policy that fails to load is logged and skipped: its entry keeps the
    // flag it had and the rest are still marked.
    if (auto st = PortalDBHandler{}.GetById(entry.PolicyID, policy); !st) {
      PortalLog().Error("Couldn't load policy: " + st.error().message);
      continue;
    }
    entry.UseCertificate = policy.UseCertificate();
  }
}

// Registers the form's certificate with the gateways; its id.
Result<std::string> RegisterCertificate(const FormValues& form, std::string_view org_id) {
  std::string pem = form.First("certificate");
  // Takes unsigned char because std::isspace is undefined for negative values, which a plain char
  // may hold.
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!pem.empty() && blank(pem.back())) pem.pop_back();
  // Together with the loop above this trims both ends, so a certificate pasted with extra blank
  // lines is sent, and hashed below, as the same text as one without. A field of blanks only is
  // already empty here and the erase does nothing.
  pem.erase(pem.begin(), std::ranges::find_if_not(pem, blank));
  if (pem.empty()) {
    PortalLog().Error("please provide your certificate");
    return Fail("Please provide your certificate");
  }
  auto created = keys::Orv().CreateCertificate(pem, org_id);
  if (!created) {
    // A certificate that is already registered is reused, not refused: its id is rebuilt as the
    // organisation id followed directly by the hash of the trimmed text. The case is recognised by
    // the wording of the error, so a change in that wording would turn reuse into a failure.
    if (created.error().message.find("already exists") != std::string::npos) {
      return std::string(org_id) + gatewaylib::certs::HexSHA256(pem);
    }
    PortalLog().Error(created.error().message);
    return Fail("Could not create certificate: " + created.error().message);
  }
  auto answer = record::ParseJson(*created);
  // The object test must come before the lookup by key, which is not valid on other kinds of JSON
  // value. A missing id fails the string test just as one of the wrong type does.
  if (!answer || !answer->is_object() || !(*answer)["id"].is_string()) {
    PortalLog().Error("Could not decode the certificate answer: " + *created);
    return Fail("Could not get certificate ID");
  }
  return (*answer)["id"].get<std::string>();
}

// The effective request settings: an overriding entry's in place of the portal's.
void ApplyOverride(PortalModelPortalConfig& conf, const APIDescription& entry,
                   bool with_approval) {
  // The override is taken whole: an empty field list or address in the entry replaces the
  // portal's, with no merging.
  if (!entry.Config.Override) return;
  conf.KeyRequestFields = entry.Config.KeyRequestFields;
  conf.RedirectOnKeyRequest = entry.Config.RedirectOnKeyRequest;
  conf.RedirectTo = entry.Config.RedirectTo;
  // The single-policy page passes true, so the entry decides. The two multi-policy handlers pass
  // false because they work out approval from all the policies concerned, with the portal's
  // setting as the fallback.
  if (with_approval) conf.RequireKeyApproval = entry.Config.RequireKeyApproval;
}

// Fills only what the three handlers share. Policies, certificate, JWT secret and key id are left
// to the caller, and conf must already have been through ApplyOverride, since its field list
// decides which form values are copied.
KeyRequest NewRequest(const PortalContext& ctx, const PortalDeveloper& developer,
                      const PortalModelPortalConfig& conf, const FormValues& form) {
  KeyRequest request = KeyRequest::New();
  // Only configured names are copied, so extra fields in a post never reach the stored request.
  for (const auto& name : conf.KeyRequestFields) request.Fields[name] = form.First(name);
  request.OrgId = ctx.OrgId;
  request.ByUser = developer.Id.Hex();
  request.DateCreated = record::Time::Now();
  request.Version = "v2";
  return request;
}

// Hands the emitter its own copy, because the caller goes on using the request afterwards.
void EmitSubmitted(const KeyRequest& request) {
  services::Emitter().Emit(portalkeys::kKeyRequestEvent, KeyRequest(request),
                           std::string("submitted"));
}

// Makes the key of an accepted request and puts its credentials into the page.
Step GenerateKey(PortalContext& ctx, KeyRequest& request, const PortalDeveloper& developer) {
  // Nothing is put into the page until the key has been made and saved, so a refused request shows
  // no credentials.
  KeyRequestHelper helper;
  auto key = helper.GenerateAndSaveToken(request);
  if (!key) {
    // This case is recognised by the error's text and gets a fixed message; other errors are
    // passed on in their own words.
    if (key.error().message.find("Key with given certificate already found") !=
        std::string::npos) {
      return Refuse("Key with given certificate already found.\nPlease contact your administrator.");
    }
    return Refuse(key.error().message + "\nPlease contact your administrator.");
  }
  SetData(ctx, "Approved", Json(true));
  // A non-empty user name marks a basic-auth key, which is shown as a user name and password. Any
  // other key is shown by its id under NewKey, so the page gets one form or the other.
  if (auto user = helper.GetBAUSername(*key, developer.OrgId); !user.empty()) {
    SetData(ctx, "username", Json(user));
    SetData(ctx, "password", Json(key->Data.BasicAuthData.Password));
    SetData(ctx, "isBA", Json(true));
  } else {
    SetData(ctx, "NewKey", Json(key->KeyId));
  }
  // A failed lookup becomes an empty string, so HMACSecret is present in the page data either way.
  auto hmac = portalkeys::GetHMACSecretForNewKey(key->KeyId);
  SetData(ctx, "HMACSecret", Json(hmac ? *hmac : std::string()));
  helper.NotifyParties(*key, developer, request);
  return {};
}

// Stores the request, announces it, makes the key when no approval is needed; true when the
// answer became the configured redirect.
Result<bool> SubmitRequest(PortalContext& ctx, KeyRequest& request,
                           const PortalDeveloper& developer, const PortalModelPortalConfig& conf,
                           bool approval_required, Step& generated) {
  // Storing comes first: if it fails, no event is emitted and no key is made. The returned id is
  // also needed for the redirect.
  auto id = PortalDBHandler{}.Insert(request);
  if (!id) return Fail("Failure saving key request, please contact your administrator");
  EmitSubmitted(request);
  if (!approval_required) {
    // A failure here travels through the generated argument, not the result, and the false
    // returned with it only means that no redirect was written. Callers must therefore test
    // generated before they treat false as success.
    generated = GenerateKey(ctx, request, developer);
    if (!generated) return false;
  }
  if (conf.RedirectOnKeyRequest) {
    // With RedirectTo "/thanks" and id "5f" the address is "/thanks?orv_key_request_id=5f". The
    // header has to be set before WriteHeader sends the status.
    ctx.Response().Header().Set("Location", conf.RedirectTo + "?orv_key_request_id=" + *id);
    ctx.Response().WriteHeader(301);
    return true;
  }
  return false;
}

// Uses the session only for the developer's id and looks the record up again within the portal's
// organisation, so the handlers work on the record's Keys and Subscriptions. A session whose
// record is not found counts as not signed in.
std::optional<PortalDeveloper> SignedInRecord(const PortalContext& ctx) {
  const auto* dev = SignedInDeveloper(ctx);
  if (!dev) return std::nullopt;
  auto [developer, found] = KeyRequestHelper{}.GetDeveloperIfExists(ctx.OrgId, dev->Id.Hex());
  if (!found) return std::nullopt;
  return developer;
}

// The form of a POST after the CSRF check; a failure has been answered.
std::optional<FormValues> CheckedForm(PortalContext& ctx, std::string_view page) {
  auto form = ReadForm(ctx.Request());
  if (!form) {
    RenderFailure(ctx, page, {"Failed to read the form: " + form.error().message});
    return std::nullopt;
  }
  // Answered as a plain 400, not with the form page. In both failure cases the caller must simply
  // return and write nothing more.
  if (auto st = VerifyCsrfValue(ctx.Request(), form->First("csrf_token")); !st) {
    web::PlainTextError(ctx.Response(), st.error().message, 400);
    return std::nullopt;
  }
  return std::move(*form);
}

// The certificate step of a submission; the id, empty when no chosen policy needs one.
Result<std::string> CertificateFor(const FormValues& form, bool needed, std::string_view org_id) {
  // When no certificate is needed the form's field is not even read, so one sent anyway is
  // ignored.
  if (!needed) return std::string();
  return RegisterCertificate(form, org_id);
}

}  // namespace

// Every request passes the same account and catalogue checks, so a POST is tested again against
// the current state and does not rely on an earlier view of the form. Only a POST then reads the
// form, registers a certificate if needed and submits the request.
void PortalKeyRequestHandlerV2(PortalContext& ctx) {
  constexpr std::string_view kPage = "requestKey";
  auto fail = [&](std::string message) { RenderFailure(ctx, kPage, {std::move(message)}); };
  std::string policy_id(ctx.Param("policyId"));
  if (policy_id.empty()) return fail("No policy specified");
  auto developer = SignedInRecord(ctx);
  if (!developer) return fail("User profile not found");
  KeyRequestHelper helper;
  // Either sign is enough to refuse: a subscription recorded on the developer, or a key the helper
  // finds for this policy.
  if (developer->Subscriptions.contains(policy_id) ||
      helper.KeyForPolicyAlreadyExistsForUser(policy_id, *developer)) {
    return fail("There is already an API key for this Plan associated with this account");
  }
  if (helper.KeyForPolicyAlreadyRequestedForUser(*developer, policy_id)) {
    return fail("Already requested, waiting for approval");
  }
  std::string auth_type;
  // A policy without a known auth type is logged but does not stop the request. The type stays
  // empty, so the JWT secret further down is not read.
  if (auto type = portalkeys::GetAuthMethodFromCatalogueEntries(policy_id)) {
    auth_type = *type;
  } else {
    PortalLog().Error("Trying to create token from catalogue with no auth types! " +
                      type.error().message);
  }
  SetData(ctx, "AuthType", Json(auth_type));
  auto catalogue = LoadCatalogue(ctx.OrgId);
  if (!catalogue || !IsPublishedPolicy(*catalogue, policy_id, ctx.OrgId)) {
    return fail(std::string(kNoCatalogue));
  }
  auto entry = catalogue->APIDescriptionByPolicy(policy_id);
  if (!entry) return fail(std::string(kNoCatalogue));
  auto policy = helper.GetPolicyIfExists(policy_id);
  if (!policy) {
    PortalLog().Error("Can't find API catalogue policy " + policy_id);
    return fail("Can't find API catalogue policy");
  }
  // The policy decides, whatever the catalogue entry held. The same flag drives both the form and
  // the certificate step of the POST.
  entry->UseCertificate = policy->UseCertificate();
  SetData(ctx, "UseCertificate", Json(entry->UseCertificate));
  if (ctx.Request().method != "POST") {
    SetData(ctx, "Token", Json(CsrfToken(ctx.Request())));
    RenderPortalPage(ctx, kPage);
    return;
  }
  auto form = CheckedForm(ctx, kPage);
  if (!form) return;
  auto certificate = CertificateFor(*form, entry->UseCertificate, ctx.OrgId);
  if (!certificate) return fail(certificate.error().message);
  auto conf = portalkeys::KeyRequestHelper{}.GetPortalIfExists(ctx.OrgId);
  if (!conf) return fail("Portal not configured, please contact admin");
  // Must run before NewRequest, which copies the configured fields, and before RequireKeyApproval
  // is handed to SubmitRequest.
  ApplyOverride(*conf, *entry, /*with_approval=*/true);
  if (policy->AccessRights.empty()) return fail("This policy is not valid");

  KeyRequest request = NewRequest(ctx, *developer, *conf, *form);
  request.ApplyPolicies = {policy_id};
  request.Certificate = *certificate;
  if (auth_type == "jwt") request.JWTSecret = form->First("jwt_secret");
  Step generated;
  auto redirected =
      SubmitRequest(ctx, request, *developer, *conf, conf->RequireKeyApproval, generated);
  // The order matters: first a failure to store, then a failure to make the key, and only then the
  // redirect. After a redirect the response is already written, so no page may follow.
  if (!redirected) return fail(redirected.error().message);
  if (!generated) return fail(generated.error().message);
  if (*redirected) return;
  SetData(ctx, "Submitted", Json(true));
  SetData(ctx, "Token", Json(CsrfToken(ctx.Request())));
  RenderPortalPage(ctx, "requestKeySuccess");
}

// The policy in the query selects the entry that supplies the form's settings, while a POST may
// name several policies in apply_policies[]. All of them go into one request and, if no approval
// is needed, one key.
void PortalKeyRequestHandler(PortalContext& ctx) {
  constexpr std::string_view kPage = "requestMultiKey";
  auto fail = [&](std::string message) { RenderFailure(ctx, kPage, {std::move(message)}); };
  std::string policy_id = ctx.Request().Query("policy_id");
  auto developer = SignedInRecord(ctx);
  if (!developer) return fail("User profile not found");
  auto catalogue = LoadCatalogue(ctx.OrgId);
  if (!catalogue || !IsPublishedPolicy(*catalogue, policy_id, ctx.OrgId)) {
    return fail(std::string(kNoCatalogue));
  }
  // Has to come before the entry is picked out, since EntryJson and the certificate flag below
  // read the mark from it.
  MarkCertificateEntries(*catalogue);
  auto entry = catalogue->APIDescriptionByPolicy(policy_id);
  if (!entry) return fail(std::string(kNoCatalogue));
  auto auth_type = portalkeys::GetAuthMethodFromCatalogueEntries(entry->PolicyID);
  // Without a known type this is empty, and the JWT secret is not read from the form.
  entry->AuthType = auth_type ? *auth_type : std::string();
  SetData(ctx, "Catalogue", EntryJson(*entry));
  SetData(ctx, "Catalogues", EntriesJson({*entry}));
  SetData(ctx, "UseCertificate", Json(entry->UseCertificate));
  if (ctx.Request().method != "POST") {
    SetData(ctx, "Token", Json(CsrfToken(ctx.Request())));
    RenderPortalPage(ctx, kPage);
    return;
  }
  auto form = CheckedForm(ctx, kPage);
  if (!form) return;
  std::vector<std::string> policies = form->All("apply_policies[]");
  if (policies.empty()) policies = {policy_id};
  // The ids come from the client, so each is checked, not just the one in the query. One that is
  // not offered refuses the whole request; the others are not submitted without it.
  for (const auto& id : policies) {
    if (!IsPublishedPolicy(*catalogue, id, ctx.OrgId)) return fail(std::string(kNoCatalogue));
  }
  bool needs_certificate = std::ranges::any_of(form->All("apply_policies[]"),
                                               [](const auto& id) { return PolicyUsesCertificate(id); });
  auto certificate = CertificateFor(*form, needs_certificate, ctx.OrgId);
  if (!certificate) return fail(certificate.error().message);
  auto conf = KeyRequestHelper{}.GetPortalIfExists(ctx.OrgId);
  if (!conf) return fail("Portal not configured, please contact admin");
  const bool portal_approval = conf->RequireKeyApproval;
  ApplyOverride(*conf, *entry, /*with_approval=*/false);

  KeyRequest request = NewRequest(ctx, *developer, *conf, *form);
  request.ApplyPolicies = policies;
  request.Certificate = *certificate;
  if (entry->AuthType == "jwt") request.JWTSecret = form->First("jwt_secret");
  // One answer covers the whole selection, because SubmitRequest either makes the key at once with
  // all the policies or leaves the entire request waiting.
  bool approval = portalkeys::IsKeyApprovalRequiredForMultiSelection(portal_approval, *catalogue,
                                                                     request.ApplyPolicies);
  Step generated;
  auto redirected = SubmitRequest(ctx, request, *developer, *conf, approval, generated);
  if (!redirected) return fail(redirected.error().message);
  if (!generated) return fail(generated.error().message);
  if (*redirected) return;
  SetData(ctx, "Submitted", Json(true));
  SetData(ctx, "Token", Json(CsrfToken(ctx.Request())));
  RenderPortalPage(ctx, "requestMultiKeySuccess");
}

// Applies a change of policies in two parts: what needs no approval is written to the key at once,
// and what does is stored as a request. Unlike the other two handlers it makes no new key, so it
// does not go through SubmitRequest.
void PortalKeyHandler(PortalContext& ctx) {
  constexpr std::string_view kPage = "requestMultiKey";
  auto fail = [&](std::string message) { RenderFailure(ctx, kPage, {std::move(message)}); };
  const std::string key_id(ctx.Param("key"));
  SetData(ctx, "Key", Json(key_id));
  auto developer = SignedInRecord(ctx);
  if (!developer) return fail("User profile not found");
  auto catalogue = LoadCatalogue(ctx.OrgId);
  if (!catalogue) return fail(std::string(kNoCatalogue));
  // Ownership check: the key must be listed on the signed-in developer before it is loaded. Both
  // failures give the same message, so the answer does not reveal whether someone else's key
  // exists.
  auto held = developer->Keys.find(key_id);
  if (held == developer->Keys.end()) return fail("Can't find API key");
  // Read once so that loading and updating the key use the same setting.
  const bool hashed = config::BorrowGlobal().HashKeys;
  keys::KeyData key;
  if (!key.GetDetail({.KeyID = key_id, .HashKeys = hashed})) return fail("Can't find API key");
  MarkCertificateEntries(*catalogue);
  auto entries = portalkeys::PoliciesToCatalogues(*catalogue, held->second);
  // A key none of whose policies the catalogue offers has nothing to show or change here.
  if (entries.empty()) return fail(std::string(kNoCatalogue));
  SetData(ctx, "Catalogues", EntriesJson(entries));
  // The first entry stands for the whole key: its flag, its override and its auth type steer the
  // form and the request.
  SetData(ctx, "Catalogue", EntryJson(entries.front()));
  SetData(ctx, "UseCertificate", Json(entries.front().UseCertificate));
  if (ctx.Request().method != "POST") {
    SetData(ctx, "Token", Json(CsrfToken(ctx.Request())));
    RenderPortalPage(ctx, kPage);
    return;
  }
  auto form = CheckedForm(ctx, kPage);
  if (!form) return;
  const auto& chosen = form->All("apply_policies[]");
  // A reference into the key, not a copy. It and on_key see the old policies only until
  // key.Data.ApplyPolicies is assigned below, so all sorting into groups must be finished before
  // that.
  const auto& current = key.Data.ApplyPolicies;
  auto on_key = [&](const std::string& id) { return std::ranges::find(current, id) != current.end(); };
  for (const auto& id : chosen) {
    // A policy already on the key may stay even if the catalogue no longer offers it; only newly
    // added ones must be published.
    if (!on_key(id) && !IsPublishedPolicy(*catalogue, id, ctx.OrgId)) {
      return fail(std::string(kNoCatalogue));
    }
  }
  bool needs_certificate =
      std::ranges::any_of(chosen, [](const auto& id) { return PolicyUsesCertificate(id); });
  auto certificate = CertificateFor(*form, needs_certificate, ctx.OrgId);
  if (!certificate) return fail(certificate.error().message);
  auto conf = KeyRequestHelper{}.GetPortalIfExists(ctx.OrgId);
  if (!conf) return fail("Portal not configured, please contact admin");
  const bool portal_approval = conf->RequireKeyApproval;
  ApplyOverride(*conf, entries.front(), /*with_approval=*/false);

  KeyRequest request = NewRequest(ctx, *developer, *conf, *form);
  request.Key = key_id;
  request.Certificate = *certificate;
  if (entries.front().AuthType == "jwt") request.JWTSecret = form->First("jwt_secret");

  // Example: the key has p1 and p2, the form chooses p2, p3 and p4, and only p3 needs approval.
  // First kept is {p2} and added {p3, p4}; the last loop then gives kept {p2, p4} and approval
  // {p3}, with revoked {p1}.
  std::vector<std::string> kept, added, approval, revoked;
  for (const auto& id : chosen) (on_key(id) ? kept : added).push_back(id);
  // Whatever the form leaves out is revoked, so an empty choice revokes every policy on the key.
  for (const auto& id : current) {
    if (std::ranges::find(chosen, id) == chosen.end()) revoked.push_back(id);
  }
  for (const auto& id : added) {
    auto entry = catalogue->APIDescriptionByPolicy(id);
    // The entry's own rule counts only when it overrides; with no override, or no entry at all,
    // the portal's setting applies.
    bool needs = entry && entry->Config.Override ? entry->Config.RequireKeyApproval
                                                 : portal_approval;
    (needs ? approval : kept).push_back(id);
  }

  // Revoked policies leave the key here and now, while those awaiting approval are not yet on it.
  key.Data.ApplyPolicies = record::NullableList<std::string>(kept);
  // The secret and the certificate change only when the form brings them for a chosen policy
  // that uses them; otherwise the key keeps its own.
  const bool jwt_chosen = std::ranges::any_of(chosen, [](const auto& id) {
    auto type = portalkeys::GetAuthMethodFromCatalogueEntries(id);
    return type && *type == "jwt";
  });
  if (jwt_chosen && !request.JWTSecret.empty()) key.Data.JWTData.Secret = request.JWTSecret;
  if (needs_certificate && !request.Certificate.empty()) key.Data.Certificate = request.Certificate;
  const bool ba_user = !key.Data.BasicAuthData.Password.empty();
  if (!key.Update("", hashed, true, ba_user)) {
    return fail("Failure updating key, please contact your administrator");
  }
  // Done only after the key update succeeded, so that the developer's record lists the same
  // policies as the key.
  developer->Keys[key_id] = kept;
  (void)PortalDBHandler{}.Update(*developer);

  // The request carries only what still waits, plus the removals. It is stored only when something
  // needs approval, so a change made of removals or freely granted policies leaves no request
  // behind.
  request.ApplyPolicies = approval;
  request.RemovePolicies = revoked;
  if (!approval.empty()) {
    if (!PortalDBHandler{}.Insert(request)) {
      return fail("Failure saving key request, please contact your administrator");
    }
    EmitSubmitted(request);
    KeyRequestHelper{}.NotifyParties(key, *developer, request);
    if (conf->RedirectOnKeyRequest) {
      ctx.Response().Header().Set("Location",
                                  conf->RedirectTo + "?orv_key_request_id=" + request.Id.Hex());
      ctx.Response().WriteHeader(301);
      return;
    }
  }
  SetData(ctx, "Submitted", Json(true));
  auto named = [&](const std::vector<std::string>& ids, const char* data_key) {
    // An empty group sets no value at all, so the page gets only the groups that have entries.
    if (!ids.empty()) SetData(ctx, data_key, EntriesJson(portalkeys::PoliciesToCatalogues(*catalogue, ids)));
  };
  named(kept, "CataloguesApproved");
  named(approval, "CataloguesRequireApproval");
  named(revoked, "CataloguesRevoked");
  SetData(ctx, "Token", Json(CsrfToken(ctx.Request())));
  RenderPortalPage(ctx, "requestMultiKeySuccess");
}

}  // namespace orv::dashboard::portal::api
