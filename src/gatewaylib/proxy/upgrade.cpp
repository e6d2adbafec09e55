/*
 * Decides from the gateway's setting and the request's headers whether a protocol switch is asked
 * for, and hands back the protocol's name in lower case.
 */
#include "gatewaylib/proxy/upgrade.hpp"

#include "gatewaylib/request/field_lists.hpp"
#include "platform/http/message/blanks.hpp"

namespace orv::gatewaylib::proxy {
namespace {

bool ListsUpgrade(const platform::http::Headers& headers) {
  for (std::string_view item : request::ListedItems(headers, "Connection")) {
    if (platform::http::EqualsIgnoreCase(item, "upgrade")) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> UpgradeAsked(const platform::http::Request& request,
                                        const config::Config& conf) {
  if (!conf.HttpServerOptions.EnableWebSockets) return std::nullopt;
  std::string_view type = platform::http::detail::TrimBlanks(request.headers.Get("Upgrade"));
  if (type.empty() || !ListsUpgrade(request.headers)) return std::nullopt;
  std::string lower(type);
  // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
  // "WebSocket" comes back as "websocket".
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace orv::gatewaylib::proxy
