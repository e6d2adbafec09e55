// /api/designer/test, /api/debug, /api/cache/:apiId and /api/apis/new.
#include "dashboard/apis/api/designer_handlers.hpp"

#include <fmt/format.h>

#include "config/global.hpp"
#include "dashboard/apis/api/gateway_forward.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/web/org_ownership.hpp"
#include "gatewaylib/apidef/dummy_api.hpp"
#include "gatewaylib/apidef/template.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "platform/xml/charset.hpp"
#include "platform/xml/xml_map.hpp"

namespace orv::dashboard::apis::api {
namespace {

// Every line logged by the handlers here carries the "designer" prefix.
auto DesignerHandlersLog() { return orv::log::Get().WithField("prefix", "designer"); }

std::string Lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, so a byte above 127 has to pass through
  // unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The encoding named by the document's XML declaration; "" when it names none.
std::string DeclaredEncoding(std::string_view document) {
  if (!document.starts_with("<?xml")) return "";
  auto end = document.find("?>");
  // With no closing "?>", end is npos and substr takes the rest of the document, so the search
  // still works on a truncated declaration.
  std::string_view decl = document.substr(0, end);
  auto at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  // The value ends at the same kind of quote that opened it: encoding='ISO-8859-1' gives
  // "iso-8859-1", while a missing closing quote counts as no encoding.
  auto quote = decl.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return "";
  auto close = decl.find(decl[quote], quote + 1);
  if (close == std::string_view::npos) return "";
  return Lower(decl.substr(quote + 1, close - quote - 1));
}

// An XML input as the template's data: a nested map. What was read before a fault is kept.
record::Json XmlData(std::string_view input) {
  std::string text;
  std::string encoding = DeclaredEncoding(input);
  // Text that declares UTF-8 or nothing is parsed as it stands; only another declared encoding
  // goes through the charset reader.
  if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8") {
    text = platform::xml::WrappedCharsetReader(input);
  } else {
    text.assign(input);
  }
  auto converted = platform::xml::XmlToMap(text);
  // A parse fault is logged but not passed on, so TestTemplate still runs the template on the
  // partial map.
  if (!converted.status) {
    DesignerHandlersLog().Error("Error unmarshalling XML: " + converted.status.error().message);
  }
  return std::move(converted.map);
}

}  // namespace

// Decodes the template and input, builds the data by Type, runs the template and sends the request
// object back with Output filled in. Undecodable requests or input get 500, and runs past a limit
// get 400.
void TestTemplate(APIContext& ctx) {
  TemplateTestObject test;
  if (auto st = record::FromJson(ctx.Request().body, test); !st) {
    DesignerHandlersLog().Error("Failed to unmarshal template object: " + st.error().message);
    return ctx.HandleError("Failed to unmarshal template object", 500);
  }
  DesignerHandlersLog().Debug(test.Template);
  DesignerHandlersLog().Debug("Decoding template");
  // A damaged template is tested with what decodes of it.
  std::string template_text = base64::StdDecodePrefix(test.Template);
  DesignerHandlersLog().Debug(template_text);
  DesignerHandlersLog().Debug("Decoding input");
  auto input = base64::StdDecode(test.Input);
  // Unlike the template, the input must decode completely, or the test stops here.
  if (!input) {
    DesignerHandlersLog().Error("Failed to decode template object input: illegal base64 data");
    return ctx.HandleError("Failed to decode template object input", 500);
  }
  DesignerHandlersLog().Debug(*input);

  // The match on Type is exact; for a value other than "json" or "xml", data stays
  // default-constructed and the template still runs.
  record::Json data;
  if (test.Type == "json") {
    auto parsed = record::ParseJson(*input);
    if (!parsed) {
      DesignerHandlersLog().Error("Failed to unmarshal template object: " + parsed.error().message);
      return ctx.HandleError("Failed to unmarshal template object", 500);
    }
    data = std::move(*parsed);
  } else if (test.Type == "xml") {
    data = XmlData(*input);
  }

  DesignerHandlersLog().Debug("Applying template");
  auto set = gatewaylib::apidef::Template().Fresh();
  std::string output;
  // Parse errors are a result of the test, not a failed request: their text becomes the output the
  // caller reads.
  if (auto parsed = set.Parse("test", template_text); !parsed) {
    output = parsed.error().message;
  } else if (auto ran = set.Execute(
                 "test", data, {},
                 {.max_output = kTemplateTestMaxOutput, .max_time = kTemplateTestMaxTime});
             !ran) {
    // The two limits are told apart from other run errors because they end the request with 400
    // and no Output.
    if (ran.error().kind == ErrorKind::kExhausted) {
      return ctx.HandleError(fmt::format("Template output is longer than the limit of {} bytes",
                                         kTemplateTestMaxOutput),
                             400);
    }
    if (ran.error().kind == ErrorKind::kTimeout) {
      return ctx.HandleError(
          fmt::format("Template execution took longer than the limit of {} seconds",
                      kTemplateTestMaxTime.count()),
          400);
    }
    // Other run errors are reported like parse errors, as output text.
    output = ran.error().message;
  } else {
    output = std::move(*ran);
  }
  DesignerHandlersLog().Debug(output);
  // Output is Base64 for results and error texts alike, so "ok" is sent as "b2s=". Type, Template
  // and Input go back as received.
  test.Output = base64::StdEncode(output);
  DesignerHandlersLog().Debug(test.Output);
  ctx.WriteJSON(record::ToJson(test));
}

void DebugRequest(APIContext& ctx) {
  // ForwardToGateway adds the final "/", so the target must be given without one.
  const auto gateway = config::Global()->OrvApi;
  ForwardToGateway(ctx, gateway, gateway.Host + ":" + gateway.Port + "/orv/debug");
}

void InvalidateCacheProxy(APIContext& ctx) {
  const std::string org_id(web::CallerOrgID(ctx));
  ApiDefinition api;
  // Without a stored API there is nothing to invalidate: no caller reaches "/orv/cache/" alone.
  bool found = static_cast<bool>(api.GetApiByID(org_id, ctx.Param("apiId")));
  // An empty caller organisation skips the ownership comparison, but the API must still be found.
  // Missing and foreign APIs get the same answer.
  if (!found || (!org_id.empty() && api.APIDefinition.OrgID != org_id)) {
    return ctx.HandleError("Update not allowed, API not owned by user", 400);
  }
  const auto gateway = config::Global()->OrvApi;
  // The path is built from the loaded definition's APIID rather than the request parameter: "abc"
  // ends up as "/orv/cache/abc/".
  ForwardToGateway(ctx, gateway,
                   gateway.Host + ":" + gateway.Port + "/orv/cache/" + api.APIDefinition.APIID);
}

// Nothing from the request goes into the sample, not even the caller's organisation.
void GetDummyAPI(APIContext& ctx) { ctx.WriteJSON(record::ToJson(gatewaylib::apidef::DummyAPI())); }

}  // namespace orv::dashboard::apis::api
