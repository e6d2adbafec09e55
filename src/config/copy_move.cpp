// The copy, move and destruction of the long records of this folder, compiled once here.
#include "config/config.hpp"

namespace orv::config {

ORV_COPY_MOVE_HERE(Config)

}  // namespace orv::config
