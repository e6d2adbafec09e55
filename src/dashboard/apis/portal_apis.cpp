#include "dashboard/apis/portal_apis.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace orv::dashboard::apis {

Result<gatewaylib::apidef::APIDefinition> DecodeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  std::string text;
  char chunk[16384];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, in.gcount());
  if (in.bad()) return Fail("read " + path + ": " + std::strerror(errno));
  gatewaylib::apidef::APIDefinition def;
  if (auto st = record::FromJson(text, def); !st) return std::unexpected(st.error());
  return def;
}

}  // namespace orv::dashboard::apis
