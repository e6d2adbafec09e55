#pragma once
// The API designer's helpers: the body-transform template test, the debug and cache
// forwarders to the gateway, and the sample definition a new API starts from.
#include <string>

#include "dashboard/web/context.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::apis::api {

using web::APIContext;

// The body and the answer of the template test; Template, Input and Output are Base64.
struct TemplateTestObject {
  std::string Type;  // "json" or "xml"
  std::string Template;
  std::string Input;
  std::string Output;
};
ORV_RECORD(TemplateTestObject, (Type, "Type"), (Template, "Template"), (Input, "Input"),
           (Output, "Output"));

void TestTemplate(APIContext& ctx);
void DebugRequest(APIContext& ctx);
void InvalidateCacheProxy(APIContext& ctx);
void GetDummyAPI(APIContext& ctx);

}  // namespace orv::dashboard::apis::api
