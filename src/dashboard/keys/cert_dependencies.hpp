#pragma once
// Where a certificate is used: the stored API definitions of an organisation that name it,
// and the key bound to it; and the removal of the certificate from those definitions.
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/apis/api_definition.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/record.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::keys {

struct CertificateDependencies {
  std::string CertID;
  std::string KeyCert;  // the key bound to the certificate: organisation id + certificate id
  std::vector<std::string> ClientCertApis;
  std::vector<std::string> UpstreamCertApis;
  std::vector<std::string> ClientCertApiNames;
  std::vector<std::string> UpstreamCertApiNames;
};
ORV_RECORD(CertificateDependencies, (CertID, "certID"), (KeyCert, "key_cert"),
           (ClientCertApis, "client_cert_apis", record::NullWhenEmpty()),
           (UpstreamCertApis, "upstream_cert_apis", record::NullWhenEmpty()),
           (ClientCertApiNames, "client_cert_api_names", record::NullWhenEmpty()),
           (UpstreamCertApiNames, "upstream_cert_api_names", record::NullWhenEmpty()));

// The organisation's stored API definitions, in API form; logged and empty when they cannot
// be read.
std::vector<apis::ApiDefinition> OrgApisForCertificates(std::string_view org_id, bool log_failure);

// The uses of the certificate among the definitions: an API is listed once per entry that
// names it.
CertificateDependencies GetCertDependencies(std::string_view org_id, std::string_view cert_id,
                                            const std::vector<apis::ApiDefinition>& apis);

// Removes the certificate from a definition's client certificates, upstream certificates and
// own server certificates (pinned public keys stay); true when anything was removed.
bool RemoveCertificate(gatewaylib::apidef::APIDefinition& def, std::string_view cert_id);

struct CertificateRemoval {
  std::vector<std::string> written;  // api ids of the definitions stored without the certificate
  Status status;                     // the failure of the write, if any
};

// Removes the certificate from every definition that names it and writes the changed ones back
// whole, in one ordered bulk write. When the write fails part-way, `written` holds the
// definitions that were stored before the failure.
CertificateRemoval RemoveCertificateFromApis(platform::docstore::Collection& apis_collection,
                                             std::vector<apis::ApiDefinition> apis,
                                             std::string_view cert_id);

}  // namespace orv::dashboard::keys
