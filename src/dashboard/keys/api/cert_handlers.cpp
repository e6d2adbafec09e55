// Certificates of the caller's organisation, kept by the gateways: list, details, upload, read
// and delete through the control-API client, and the stored APIs and key that use one.
#include "dashboard/gatewaylink/notifier.hpp"
#include "dashboard/keys/api/oauth_certs_handlers.hpp"
#include "dashboard/keys/cert_dependencies.hpp"
#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/web/pagination.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/multipart.hpp"

namespace orv::dashboard::keys::api {
namespace {

constexpr std::string_view kNotOwned = "Attempted access to non-owned certificate";
// SHA-256 gives 32 bytes, written as two hex digits each.
constexpr std::size_t kCertificateHashLength = 64;

orv::log::Entry CertHandlersLog() {
  return orv::log::Get().WithField("prefix", "certs");
}

struct CertificateList {
  std::vector<std::string> Certs;
  std::int64_t Pages = 0;
};
ORV_RECORD(CertificateList, (Certs, "certs"), (Pages, "pages"));

// Pages is filled in even when the page itself holds no certificates.
struct CertificateDetailedList {
  std::vector<CertificateEntry> Certificates;
  std::int64_t Pages = 0;
};
ORV_RECORD(CertificateDetailedList, (Certificates, "certificates"), (Pages, "pages"));

// Upper-case digits are refused, and an empty text passes, so the caller has to check the length
// itself.
bool IsLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A certificate id is the organisation id followed by the certificate's hex SHA-256.
bool IsCertificateOwnedByUserOrg(const web::Context& ctx, std::string_view cert_id) {
  // Ids too short to hold a hash are refused here without the mismatch warning.
  if (cert_id.size() < kCertificateHashLength) return false;
  const std::string& org_id = Caller(ctx).OrgID;
  // The exact length is tested first, which keeps substr within range and leaves exactly the hash
  // after the prefix. With a 24-character organisation id, only an 88-character id can match.
  if (cert_id.size() == org_id.size() + kCertificateHashLength && cert_id.starts_with(org_id) &&
      IsLowerHex(cert_id.substr(org_id.size()))) {
    return true;
  }
  CertHandlersLog().Warning("Org ID did not match");
  return false;
}

// On false the 400 answer has already been written, so the handler must return without writing
// anything more.
bool CheckOwnership(APIContext& ctx, std::string_view cert_id) {
  if (IsCertificateOwnedByUserOrg(ctx, cert_id)) return true;
  CertHandlersLog().Error(kNotOwned);
  ctx.HandleError(kNotOwned, 400);
  return false;
}

// The organisation's certificate ids and the page of them the request asks for.
std::optional<std::pair<std::vector<std::string>, std::int64_t>> PageOfIds(APIContext& ctx) {
  auto ids = Orv().GetCertificatesIDs(Caller(ctx).OrgID);
  if (!ids) {
    ctx.HandleError("Could not retrieve certs", 400);
    return std::nullopt;
  }
  // Start and end go straight into iterator arithmetic, so they must lie within the id list, with
  // start not beyond end; that is why the list's size is passed in.
  auto page = web::GetPageData(ctx, static_cast<std::int64_t>(ids->size()));
  std::vector<std::string> cut(ids->begin() + page.start, ids->begin() + page.end);
  return std::make_pair(std::move(cut), page.pages);
}

}  // namespace

void GetCertificateList(APIContext& ctx) {
  auto page = PageOfIds(ctx);
  if (!page) return;
  WriteJson(ctx, record::ToJson(CertificateList{std::move(page->first), page->second}));
}

void GetCertificateDetailedList(APIContext& ctx) {
  auto page = PageOfIds(ctx);
  if (!page) return;
  CertificateDetailedList list{.Pages = page->second};
  // An empty page is answered as an empty list with its page count, without asking the gateway for
  // the details of no ids.
  if (!page->first.empty()) {
    auto details = Orv().GetCertificates(Caller(ctx).OrgID, page->first);
    if (!details) return ctx.HandleError("Could not retrieve certs details", 400);
    list.Certificates = std::move(*details);
  }
  WriteJson(ctx, record::ToJson(list));
}

void CreateCertificate(APIContext& ctx) {
  auto file = platform::http::OneMultipartFile(ctx.Request());
  if (!file) {
    CertHandlersLog().WithError(file.error().message).Error("Could not read request body");
    return ctx.HandleError("Failed to read response body, body empty", 500);
  }
  // There is no id to check for ownership yet; the new certificate is tied to the caller by
  // passing the organisation id along.
  auto created = Orv().CreateCertificate(*file, Caller(ctx).OrgID);
  if (!created)
    return ctx.HandleError("Could not create certificate: " + created.error().message, 404);
  WriteJson(ctx, *created);
}

void GetCertificate(APIContext& ctx) {
  std::string cert_id(ctx.Param("certId"));
  // GetCertificate is given the id alone, without an organisation, so this check is what confines
  // the read to the caller's own certificates. It has to come before the gateway call.
  if (!CheckOwnership(ctx, cert_id)) return;
  auto certificate = Orv().GetCertificate(cert_id);
  if (!certificate) {
    return ctx.HandleError("Could not retrieve certificate details: " + certificate.error().message,
                           404);
  }
  WriteJson(ctx, *certificate);
}

// Ownership is settled before anything is deleted. Stored APIs and the key that use the
// certificate are not touched by this handler; DeleteCertificateDependencies deals with them.
void DeleteCertificate(APIContext& ctx) {
  std::string cert_id(ctx.Param("certId"));
  if (!CheckOwnership(ctx, cert_id)) return;
  auto deleted = Orv().DeleteCertificate(cert_id);
  if (!deleted)
    return ctx.HandleError("Could not delete certificate:" + deleted.error().message, 404);
  WriteJson(ctx, *deleted);
}

void GetCertificateDependencies(APIContext& ctx) {
  const std::string& org_id = Caller(ctx).OrgID;
  std::string cert_id(ctx.Param("certId"));
  auto deps = GetCertDependencies(org_id, cert_id, OrgApisForCertificates(org_id, true));
  WriteJson(ctx, record::ToJson(deps));
}

void DeleteCertificateDependencies(APIContext& ctx) {
  const std::string& org_id = Caller(ctx).OrgID;
  std::string cert_id(ctx.Param("certId"));
  // The key's id is the organisation id directly followed by the id from the route: "org1" and
  // "ab" give "org1ab". A failure is merely logged, since a certificate need not have a key, and
  // the APIs still have to be updated.
  if (auto deleted = Orv().DeleteKey({.KeyID = org_id + cert_id, .OrgID = org_id}); !deleted) {
    CertHandlersLog().Debug("No certificate dependent key to delete.");
  }
  auto apis = OrgApisForCertificates(org_id, false);
  auto coll = services::OpenCollection(apis::kApisCollection);
  if (!coll) {
    CertHandlersLog()
        .WithError(coll.error().message)
        .Error("Update failed for API in Certificate deletion");
    return ctx.HandleError("Update failed for API in Certificate deletion", 500);
  }
  auto removal = RemoveCertificateFromApis(**coll, std::move(apis), cert_id);
  // Notifications go out before the status is examined. If the removal fails partway, the APIs
  // already written have changed in the store, and the gateways must hear of them even though the
  // request ends in a 500.
  for (const auto& api_id : removal.written) {
    gatewaylink::MainNotifier().Notify(
        {.Command = std::string(gatewaylink::kApiUpdated), .Payload = api_id});
  }
  if (!removal.status) {
    CertHandlersLog()
        .WithError(removal.status.error().message)
        .Error("Update failed for API in Certificate deletion");
    return ctx.HandleError("Update failed for API in Certificate deletion", 500);
  }
  ctx.HandleOK("Certificate dependencies deletion successfully attemped");
}

}  // namespace orv::dashboard::keys::api
