#pragma once
// The certificate store of the node ("/certs", "/certs/{certID}"): add PEM uploads, list an
// organisation's ids, read one or several certificates' details, remove.
#include "gatewaylib/controlapi/services.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

struct APIAllCertificates {
  record::NullableList<std::string> CertIDs;
};
ORV_RECORD(APIAllCertificates, (CertIDs, "certs"));

struct APICertificateStatusMessage {
  std::string CertID;
  std::string Status;
  std::string Message;
};
ORV_RECORD(APICertificateStatusMessage, (CertID, "id"), (Status, "status"), (Message, "message"));

void CertHandler(const NodeServices& services, platform::http::Request& request,
                 platform::http::Response& response);

}  // namespace orv::gatewaylib::controlapi
