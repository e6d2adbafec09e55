/*
 * Holds the process's one instrumentation stream, built on first use.
 */
#include "gatewaylib/systemapi/instrumentation.hpp"

namespace orv::gatewaylib::systemapi {

instrument::Stream& Instrumentation() {
  static instrument::Stream stream;
  return stream;
}

}  // namespace orv::gatewaylib::systemapi
