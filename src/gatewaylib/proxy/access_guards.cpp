#include "gatewaylib/proxy/access_guards.hpp"

namespace orv::gatewaylib::proxy {

bool GuardsAccess(const PlannedStep& step) {
  switch (step.number) {
    case 5:   // IP white list
    case 6:   // IP black list
    case 7:   // client certificate check
    case 8:   // organisation quotas
    case 13:  // the authentication steps, the custom key check among them
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 22:  // key expiry
    case 23:  // access rights
    case 24:  // granular access
    case 25:  // the key's rate limit and quota
    case 26:  // the API's rate limit
      return true;
    default:
      return false;
  }
}

}  // namespace orv::gatewaylib::proxy
