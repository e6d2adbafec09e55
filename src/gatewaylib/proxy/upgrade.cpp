#include "gatewaylib/proxy/upgrade.hpp"

namespace orv::gatewaylib::proxy {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ListsUpgrade(const platform::http::Headers& headers) {
  for (std::string_view value : headers.Values("Connection")) {
    while (true) {
      auto comma = value.find(',');
      if (platform::http::EqualsIgnoreCase(Trimmed(value.substr(0, comma)), "upgrade")) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> UpgradeAsked(const platform::http::Request& request,
                                        const config::Config& conf) {
  if (!conf.HttpServerOptions.EnableWebSockets) return std::nullopt;
  std::string_view type = Trimmed(request.headers.Get("Upgrade"));
  if (type.empty() || !ListsUpgrade(request.headers)) return std::nullopt;
  std::string lower(type);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace orv::gatewaylib::proxy
