#pragma once
// Closing a connection off the caller's thread. Ending an LDAP session (the unbind request, the
// TCP shutdown and close, libldap's clean-up) takes as long as a small request; a caller that
// answers someone once the directory work is done hands the connection here and answers at
// once, while one thread of the process closes the connections handed to it, in order.
//
//   CloseInBackground(std::move(connection));   // closed shortly, never used again
#include <memory>

#include "platform/ldap/client.hpp"

namespace orv::platform::ldap {

// Closes the connection on the closing thread (started at the first call). Connections still
// waiting when the process ends are closed before it does.
void CloseInBackground(std::unique_ptr<Connection> connection);

}  // namespace orv::platform::ldap
