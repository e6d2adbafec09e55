// The copy, move and destruction of the long records of this folder, compiled once here.
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::user {

ORV_COPY_MOVE_HERE(SessionState)

}  // namespace orv::gatewaylib::user
