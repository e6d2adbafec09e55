/*
 * Turns the portal's template files into stored API definitions of one organisation. All templates
 * are decoded before the first is stored, then each gets its domain, organisation, target and sort
 * order, with the decoded list and the template table walked by the same index.
 */
#include "dashboard/apis/portal_apis.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"

namespace orv::dashboard::apis {

Result<gatewaylib::apidef::APIDefinition> DecodeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  std::string text;
  // The last read usually falls short and fails, yet gcount still counts its bytes: 20000 bytes
  // arrive as 16384, then 3616, and a read of none ends the loop.
  char chunk[16384];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, in.gcount());
  // Reaching the end sets only the eof and fail bits, so bad() singles out real read errors.
  if (in.bad()) return Fail("read " + path + ": " + std::strerror(errno));
  gatewaylib::apidef::APIDefinition def;
  if (auto st = record::FromJson(text, def); !st) return std::unexpected(st.error());
  return def;
}

Status GeneratePortalAsAPIs(std::string_view domain, std::string_view org_id) {
  const auto conf = config::Global();
  const auto dir = std::filesystem::path(conf->HomeDir) / "install" / "data";
  std::vector<gatewaylib::apidef::APIDefinition> defs;
  for (const auto& tmpl : kPortalTemplates) {
    auto def = DecodeFile((dir / tmpl.file).string());
    if (!def) return std::unexpected(def.error());
    defs.push_back(std::move(*def));
  }

  const std::string local = "http://localhost:" + std::to_string(conf->ListenPort) + "/";
  for (std::size_t i = 0; i < defs.size(); ++i) {
    auto& def = defs[i];
    def.Domain = std::string(domain);
    def.OrgID = std::string(org_id);
    def.Proxy.TargetURL = local;
    if (kPortalTemplates[i].is_portal) {
      def.Proxy.TargetURL += std::string(org_id) + "/portal/";
      const std::string& root = conf->HostConfig.PortalRootPath;
      if (!root.empty() && root != "/") def.Proxy.ListenPath = root + "/";
    }
    ApiDefinition api;
    api.APIDefinition = std::move(def);
    api.IsSite = true;
    api.SortBy = kPortalTemplates[i].sort_by;
    if (auto added = api.Add(true); !added) return std::unexpected(added.error());
  }
  return Ok();
}

}  // namespace orv::dashboard::apis
