#pragma once
// The listen path an API definition is stored with when it does not keep its own.
#include <string>
#include <string_view>

namespace orv::gatewaylib::apidef {

// What a definition without a listen path of its own is given.
enum class EmptyListenPath {
  kStaysEmpty,  // stored without one
  kApiId,       // "/" + api id + "/"
};

// The listen path to store for the API `api_id` whose own listen path is `own`: "/" + api_id +
// "/" when listen paths are hidden (the server's `hide_listen_path`), or when `own` is empty and
// `when_empty` asks for the id; otherwise `own`.
std::string DefaultListenPath(std::string_view api_id, std::string_view own, bool hide,
                              EmptyListenPath when_empty);

}  // namespace orv::gatewaylib::apidef
