// The certificate operations of the control-API client.
#include "dashboard/keys/gateway_client_api.hpp"
#include "lib/percent/percent.hpp"

namespace orv::dashboard::keys {
namespace {

// The shape of the gateway's id listing: the ids sit under "certs" rather than in a bare array.
struct CertificateIDs {
  std::vector<std::string> Certs;
};
ORV_RECORD(CertificateIDs, (Certs, "certs"));

// Gives back the text it logs, so a decoding failure reads the same in the log and to the caller.
Error Logged(std::string text) {
  GatewayLog().Error(text);
  return Error(std::move(text));
}

}  // namespace

// The PEM text is the request body as it stands, and `form` stays false, so no Content-Type is
// sent. The reply body is returned undecoded.
Result<std::string> OrvApi::CreateCertificate(std::string_view pem, std::string_view org_id) {
  auto reply = SendMessage({.method = "POST",
                            .path = "certs/",
                            .query = QueryMember("org_id", org_id),
                            .body = std::string(pem)},
                           "Failed to create certificate", "could not read response body");
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

Result<std::vector<std::string>> OrvApi::GetCertificatesIDs(std::string_view org_id) {
  auto reply =
      SendMessage({.method = "GET", .path = "certs/", .query = QueryMember("org_id", org_id)},
                  "Failed to get certificates");
  if (!reply) return std::unexpected(reply.error());
  CertificateIDs ids;
  if (auto decoded = record::FromJson(reply->body, ids); !decoded)
    return std::unexpected(Logged("Failed to unmarshal cert IDs: " + decoded.error().message));
  return std::move(ids.Certs);
}

Result<std::vector<CertificateEntry>> OrvApi::GetCertificates(
    std::string_view org_id, const std::vector<std::string>& cert_ids) {
  // Without ids the path would be plain "certs/", which is the id listing of GetCertificatesIDs.
  if (cert_ids.empty()) return std::vector<CertificateEntry>{};
  std::string joined;
  for (const auto& id : cert_ids) {
    // Each id is escaped on its own and the commas are added afterwards, so they remain
    // separators: "a" and "b" ask for "certs/a,b".
    if (!joined.empty()) joined += ",";
    joined += percent::PathSegmentEscape(id);
  }
  auto reply = SendMessage(
      {.method = "GET", .path = "certs/" + joined, .query = QueryMember("org_id", org_id)},
      "Failed to get certificates");
  if (!reply) return std::unexpected(reply.error());
  std::vector<CertificateEntry> certs;
  Status decoded;
  // For a single id the reply is read as one object, not an array, and wrapped into a list of one.
  // For two or more it is read as an array whose entries may be empty.
  if (cert_ids.size() == 1) {
    CertificateMeta one;
    decoded = record::FromJson(reply->body, one);
    if (decoded) certs.emplace_back(std::move(one));
  } else {
    decoded = record::FromJson(reply->body, certs);
  }
  if (!decoded)
    return std::unexpected(Logged("Failed to unmarshal certs data: " + decoded.error().message));
  return certs;
}

// Escaping keeps the id within one path segment: "a/b" is sent as "a%2Fb". The body is passed on
// as received, for the caller to interpret.
Result<std::string> OrvApi::GetCertificate(std::string_view cert_id) {
  auto reply =
      SendMessage({.method = "GET", .path = "certs/" + percent::PathSegmentEscape(cert_id)},
                  "Failed to get certificate");
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

// Success hands back the gateway's reply text; a failure status gives its "message" instead.
Result<std::string> OrvApi::DeleteCertificate(std::string_view cert_id) {
  auto reply =
      SendMessage({.method = "DELETE", .path = "certs/" + percent::PathSegmentEscape(cert_id)},
                  "Failed to delete certificate");
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

}  // namespace orv::dashboard::keys
