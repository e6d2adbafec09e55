/*
 * Chooses the listen path to store; hiding wins over a path of its own, so "/pets/" becomes "/a1/"
 * for API a1.
 */
#include "gatewaylib/apidef/listen_path.hpp"

namespace orv::gatewaylib::apidef {

std::string DefaultListenPath(std::string_view api_id, std::string_view own, bool hide,
                              EmptyListenPath when_empty) {
  if (hide || (own.empty() && when_empty == EmptyListenPath::kApiId)) {
    return "/" + std::string(api_id) + "/";
  }
  return std::string(own);
}

}  // namespace orv::gatewaylib::apidef
