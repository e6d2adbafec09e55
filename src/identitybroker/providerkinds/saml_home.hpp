#pragma once
// The directory that a SAML profile's CertLocation must stay inside (the server's home_dir),
// set by the host at start; the process's working directory while it is empty.
#include <string>

namespace orv::identitybroker::providers {

void SetSAMLHomeDir(std::string dir);
std::string SAMLHomeDir();

}  // namespace orv::identitybroker::providers
