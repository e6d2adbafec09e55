/*
 * Answers the certificate routes from the node's certificate manager. CertHandler picks the
 * operation by method; a GET with an id goes on to ReadCertificates, which takes a comma-separated
 * list, and a GET without one lists the organisation's ids. A single id gives one object or 404,
 * while several give an array with status 200 whatever was found.
 */
#include "gatewaylib/controlapi/certificates.hpp"

#include "gatewaylib/certs/certificate.hpp"
#include "gatewaylib/controlapi/reply.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

constexpr std::size_t kFingerprintLength = 64;

// Keeps empty parts, so the result has at least one item: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty id.
std::vector<std::string> SplitIds(const std::string& text) {
  std::vector<std::string> ids;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = text.find(',', from);
    ids.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return ids;
    from = comma + 1;
  }
}

Answer ReadCertificates(certs::CertificateManager& manager, const std::string& id_text) {
  auto ids = SplitIds(id_text);
  // Ids from the path name items of the store, never files.
  auto found = manager.List(ids, certs::kCertificateAny, certs::IdSource::kOutside);
  if (ids.size() == 1) {
    if (found.empty() || !found.front()) {
      return ErrorAnswer(404, "Certificate with given SHA256 fingerprint not found");
    }
    return Reply(200, certs::ExtractCertificateMeta(*found.front(), ids.front()));
  }
  std::string out = "[";
  // Pairs results with ids by position and relies on List keeping their order. An id without a
  // certificate becomes null, so "a,b" with only b found gives null and then b's details.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ",";
    const auto* certificate = i < found.size() ? found[i].get() : nullptr;
    out +=
        certificate ? record::ToJson(certs::ExtractCertificateMeta(*certificate, ids[i])) : "null";
  }
  return Answer{200, out + "]"};
}

}  // namespace

void CertHandler(const NodeServices& services, platform::http::Request& request,
                 platform::http::Response& response) {
  auto& manager = *services.certs;
  std::string cert_id(request.Param("certID"));
  std::string org_id = request.Query("org_id");
  Answer answer;
  if (request.method == "GET") {
    if (!cert_id.empty()) {
      answer = ReadCertificates(manager, cert_id);
    } else {
      APIAllCertificates all;
      if (auto ids = manager.ListAllIds(org_id); ids && !ids->empty()) {
        all.CertIDs = record::NullableList<std::string>(std::move(*ids));
      }
      answer = Reply(200, all);
    }
  } else if (request.method == "POST") {
    auto added = manager.Add(request.body, org_id);
    answer = added ? Reply(200, APICertificateStatusMessage{*added, "ok", "Certificate added"})
                   : ErrorAnswer(403, added.error().message);
  } else if (request.method == "DELETE") {
    // An id is read as the organisation's id followed by a fingerprint of 64 characters: one of 70
    // characters gives its first 6, one of exactly 64 an empty organisation. The length test keeps
    // the subtraction from wrapping around.
    if (org_id.empty() && cert_id.size() >= kFingerprintLength) {
      org_id = cert_id.substr(0, cert_id.size() - kFingerprintLength);
    }
    (void)manager.Delete(cert_id, org_id);
    answer = OkAnswer("removed");
  } else {
    return MethodNotAllowedHandler(response);
  }
  DoJSONWrite(response, answer);
}

}  // namespace orv::gatewaylib::controlapi
