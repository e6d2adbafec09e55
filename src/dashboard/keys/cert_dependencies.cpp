/*
 * Finds which of an organisation's API definitions use a certificate, and takes the certificate
 * out of them. A caller loads the definitions with OrgApisForCertificates and passes them either
 * to GetCertDependencies, which only reports, or to RemoveCertificateFromApis, which edits them
 * and writes the changed ones back. After a failed write, the stored documents are read again to
 * learn which changes took hold.
 */
#include "dashboard/keys/cert_dependencies.hpp"

#include "dashboard/apis/api_generation.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/users/store_access.hpp"  // the stored form of the schema marker
#include "lib/log/logger.hpp"

namespace orv::dashboard::keys {
namespace {

namespace docstore = platform::docstore;

orv::log::Entry CertDependenciesLog() {
  return orv::log::Get().WithField("prefix", "certs");
}

// Looks in the same three lists that RemoveCertificate clears. The two must stay in step, or
// StoredWithout would misjudge what was written.
bool NamesCertificate(const gatewaylib::apidef::APIDefinition& def, std::string_view cert_id) {
  auto equal = [&](const std::string& id) { return id == cert_id; };
  return std::any_of(def.ClientCertificates.begin(), def.ClientCertificates.end(), equal) ||
         std::any_of(def.Certificates.begin(), def.Certificates.end(), equal) ||
         std::any_of(def.UpstreamCertificates.begin(), def.UpstreamCertificates.end(),
                     [&](const auto& host) { return host.second == cert_id; });
}

// Whether the stored document of the definition no longer names the certificate.
bool StoredWithout(docstore::Collection& coll, const apis::ApiDefinition& api,
                   std::string_view cert_id) {
  auto doc = coll.FindOne(docstore::Document{{"_id", api.APIDefinition.Id}});
  // A document that is missing or cannot be read counts as not written, so a doubtful removal is
  // never reported as done.
  if (!doc) return false;
  apis::ApiDefinition stored;
  if (!services::LoadRecord(*doc, stored)) return false;
  // Documents are stored in the encoded form that EncodeForDB produces, so the definition is
  // decoded before its ids are compared.
  stored.APIDefinition.DecodeFromDB();
  return !NamesCertificate(stored.APIDefinition, cert_id);
}

}  // namespace

std::vector<apis::ApiDefinition> OrgApisForCertificates(std::string_view org_id, bool log_failure) {
  apis::ApiDefinitions list;
  if (!list.GetOrgApis(nullptr, org_id, "", "")) {
    if (log_failure)
      CertDependenciesLog().Error("error retrieving API list to check for certificates");
    // Callers get the same empty list for a failed read as for an organisation without APIs.
    return {};
  }
  return std::move(list.Apis);
}

CertificateDependencies GetCertDependencies(std::string_view org_id, std::string_view cert_id,
                                            const std::vector<apis::ApiDefinition>& apis) {
  // The organisation id is put in front of the certificate id even when that id already starts
  // with it: "o1" and "o1ab" give "o1o1ab".
  CertificateDependencies deps{.CertID = std::string(cert_id),
                               .KeyCert = std::string(org_id) + std::string(cert_id)};
  for (const auto& api : apis) {
    const auto& def = api.APIDefinition;
    // Ids and names are pushed together, so the same index in both lists means the same API.
    // Matches in def.Certificates are not reported.
    for (const auto& id : def.ClientCertificates) {
      if (id != cert_id) continue;
      deps.ClientCertApis.push_back(def.APIID);
      deps.ClientCertApiNames.push_back(def.Name);
    }
    for (const auto& [host, id] : def.UpstreamCertificates) {
      if (id != cert_id) continue;
      deps.UpstreamCertApis.push_back(def.APIID);
      deps.UpstreamCertApiNames.push_back(def.Name);
    }
  }
  return deps;
}

bool RemoveCertificate(gatewaylib::apidef::APIDefinition& def, std::string_view cert_id) {
  auto equal = [&](const std::string& id) { return id == cert_id; };
  // The counts are summed rather than joined with ||, which would stop at the first list with a
  // match and leave the others uncleared.
  std::size_t removed = std::erase_if(def.ClientCertificates, equal);
  removed += std::erase_if(def.Certificates, equal);
  removed += std::erase_if(def.UpstreamCertificates,
                           [&](const auto& host) { return host.second == cert_id; });
  return removed > 0;
}

CertificateRemoval RemoveCertificateFromApis(docstore::Collection& apis_collection,
                                             std::vector<apis::ApiDefinition> apis,
                                             std::string_view cert_id) {
  std::vector<docstore::WriteModel> writes;
  std::vector<apis::ApiDefinition> changed;
  for (auto& api : apis) {
    if (!RemoveCertificate(api.APIDefinition, cert_id)) continue;
    // The policy fix and the encoding work on a copy, so the definition kept in `changed` stays in
    // its decoded form.
    apis::ApiDefinition stored = api;
    stored.FixPolicyWrite();
    stored.APIDefinition.EncodeForDB();
    writes.push_back(docstore::WriteModel::ReplaceOne(
        docstore::Document{{"_id", stored.APIDefinition.Id}}, docstore::ToDocument(stored)));
    changed.push_back(std::move(api));
  }
  CertificateRemoval removal;
  // When no definition names the certificate, this is a success with nothing written, and the API
  // generation is not raised.
  if (writes.empty()) return removal;
  auto written = apis_collection.BulkWrite(writes);
  // Even a failed write may have stored its first replacements.
  (void)apis::RaiseApiGeneration();
  if (!written) {
    removal.status = std::unexpected(written.error());
    // The write is ordered and stops at the first failure: what came before it is stored.
    for (const auto& api : changed) {
      // With two replacements of which the second fails, the first document no longer names the
      // certificate and is listed, while the second still does and is left out.
      if (StoredWithout(apis_collection, api, cert_id)) {
        removal.written.push_back(api.APIDefinition.APIID);
      }
    }
    return removal;
  }
  for (const auto& api : changed) removal.written.push_back(api.APIDefinition.APIID);
  return removal;
}

}  // namespace orv::dashboard::keys
