#pragma once
// /api/import/: new APIs, or new versions of stored APIs, from Swagger 2.0, API Blueprint and
// WSDL 1.1 documents sent as text inside a small JSON request.
#include <map>
#include <string>

#include "dashboard/web/context.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::apis::api {

using web::APIContext;

struct BluePrintFromAPI {
  std::string BluePrint;  // the blueprint's syntax tree as JSON text
  bool AsMock = false;
  bool InsertIntoAPI = false;
  std::string ApiID;
  std::string VersionName;
  std::string UpstreamURL;
};
ORV_RECORD(BluePrintFromAPI, (BluePrint, "blueprint"), (AsMock, "as_mock"),
           (InsertIntoAPI, "insert_into_api"), (ApiID, "api_id"), (VersionName, "version_name"),
           (UpstreamURL, "upstream_url"));

struct SwaggerFromAPI {
  std::string SwaggerData;  // the Swagger document as JSON text
  bool InsertIntoAPI = false;
  std::string ApiID;
  std::string VersionName;
  std::string UpstreamURL;
};
ORV_RECORD(SwaggerFromAPI, (SwaggerData, "swagger"), (InsertIntoAPI, "insert_into_api"),
           (ApiID, "api_id"), (VersionName, "version_name"), (UpstreamURL, "upstream_url"));

struct WSDLFromAPI {
  std::string WSDLData;  // the WSDL document as XML text
  bool InsertIntoAPI = false;
  std::string ApiID;
  std::string VersionName;
  std::string UpstreamURL;
  std::map<std::string, std::string> ServicePortNames;  // service name to port name
};
ORV_RECORD(WSDLFromAPI, (WSDLData, "wsdl"), (InsertIntoAPI, "insert_into_api"), (ApiID, "api_id"),
           (VersionName, "version_name"), (UpstreamURL, "upstream_url"),
           (ServicePortNames, "service_port_names"));

// The upstream of blueprint APIs imported as mocks: they answer themselves, and the reserved
// ".invalid" domain makes sure nothing is ever sent on.
inline constexpr const char* kMockUpstream = "http://mock.upstream.invalid/";

void ImportBlueprint(APIContext& ctx);
void ImportSwagger(APIContext& ctx);
void ImportWSDL(APIContext& ctx);

}  // namespace orv::dashboard::apis::api
