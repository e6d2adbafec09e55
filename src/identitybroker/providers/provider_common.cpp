/*
 * Redirects a browser by setting the Location header before the status is written.
 */
#include "identitybroker/providers/provider_common.hpp"

namespace orv::identitybroker::providers {

void RedirectPermanently(platform::http::Response& w, std::string_view location) {
  w.Header().Set("Location", location);
  w.WriteHeader(301);
}

}  // namespace orv::identitybroker::providers
