/*
 * Holds one stream per process, built on the first call.
 */
#include "gatewaylib/middleware/instrumentation.hpp"

namespace orv::gatewaylib::middleware {

instrument::Stream& Instrumentation() {
  static instrument::Stream stream;
  return stream;
}

}  // namespace orv::gatewaylib::middleware
