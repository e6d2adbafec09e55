// The construction, copy, move and destruction of the long records of this folder, compiled
// once here.
#include "gatewaylib/config/config.hpp"

namespace orv::gatewaylib::config {

ORV_CONSTRUCT_COPY_MOVE_HERE(Config)

}  // namespace orv::gatewaylib::config
