#include "gatewaylib/analytics/geo_network.hpp"

namespace orv::gatewaylib::analytics {

NetworkStats NetworkCounters::Flush() {
  // exchange reads and clears in one step, so no change is lost between the two.
  return NetworkStats{OpenConnections.exchange(0), ClosedConnection.exchange(0),
                      BytesIn.exchange(0), BytesOut.exchange(0)};
}

}  // namespace orv::gatewaylib::analytics
