#pragma once
// The request ownership checks of policies and portal developers (VerifyRequestOwnership).
namespace orv::dashboard::keys::api {

// A request naming a "policyId" needs a stored policy the user may see; one naming a
// "developerId" a stored developer the user may act on (through its subscribed policies).
void InstallOwnershipChecks();

}  // namespace orv::dashboard::keys::api
