/*
 * Generates API definitions by filling in copies of the dummy definition and encoding each as
 * JSON. Every varying value is derived from the index, so the same count gives the same texts on
 * each run. Versions are copied from the dummy's "Default" version, given path rules and stored
 * beside it.
 */
#include "bench/record/sample_definitions.hpp"

#include <fmt/format.h>

#include "gatewaylib/apidef/dummy_api.hpp"

namespace orv::bench {

using namespace gatewaylib::apidef;

std::vector<std::string> SampleDefinitionTexts(int count) {
  std::vector<std::string> texts;
  texts.reserve(count);
  for (int i = 0; i < count; ++i) {
    APIDefinition def = DummyAPI();
    // Sixteen fixed hex digits and eight from the index make the 24 an ObjectId needs; i = 255
    // ends in 000000ff.
    def.Id = *record::ObjectId::FromHex(fmt::format("5e9f1c2b3a4d5e6f{:08x}", i));
    def.Name = fmt::format("Orders service {} #shop #team{}", i, i % 7);
    def.Slug = fmt::format("orders-{}", i);
    // The unsigned product wraps from i = 4 on, which is harmless here; the upper 16 digits stay
    // zero.
    def.APIID = fmt::format("{:032x}", 0x3f1c2b3a4d5e6f70ull * (i + 1));
    def.OrgID = "5e9d9544a1dcd60001d0ed20";
    def.Active = i % 5 != 0;
    def.UseStandardAuth = true;
    def.Auth.AuthHeaderName = "Authorization";
    def.AuthConfigs["authToken"] = def.Auth;
    def.Proxy.ListenPath = fmt::format("/orders-{}/", i);
    def.Proxy.TargetURL = fmt::format("http://orders-{}.internal:8080/", i);
    def.Proxy.StripListenPath = true;
    def.Tags = {"shop", fmt::format("team-{}", i % 7)};
    def.CORS.AllowedOrigins = {"https://app.example.com"};
    def.CORS.AllowedMethods = {"GET", "POST", "PUT", "DELETE"};
    def.ConfigData = {{"feature", {{"enabled", true}, {"ratio", 0.25}}}};
    VersionInfo base = def.VersionData.Versions.at("Default");
    // One to three versions: i = 0 gives v1, i = 2 gives v1 to v3.
    for (int v = 1; v <= 1 + i % 3; ++v) {
      VersionInfo version = base;
      version.Name = fmt::format("v{}", v);
      version.Expires = "2030-12-31 23:59";
      version.GlobalHeaders = {{"X-Version", version.Name}};
      for (int p = 0; p < 4; ++p) {
        HardTimeoutMeta timeout;
        // Doubled braces are fmt's escape: p = 2 gives "/orders/2/{id}".
        timeout.Path = fmt::format("/orders/{}/{{id}}", p);
        timeout.Method = "GET";
        timeout.TimeOut = 30;
        version.ExtendedPaths.HardTimeouts.push_back(timeout);
      }
      ValidatePathMeta validate;
      validate.Path = "/orders";
      validate.Method = "POST";
      validate.Schema = record::Json::parse(
          R"({"type":"object","required":["id","lines"],"properties":{"id":{"type":"string"},)"
          R"("lines":{"type":"array","items":{"type":"object"}}}})");
      version.ExtendedPaths.ValidateJSON = {validate};
      def.VersionData.Versions[version.Name] = version;
    }
    def.VersionData.DefaultVersion = "v1";
    texts.push_back(record::ToJson(def));
  }
  return texts;
}

}  // namespace orv::bench
