#pragma once
// Each organisation's API register made to list the definitions stored for it, for the start:
// a stop between an API's insert (or delete) and its register write leaves the two apart.
#include "lib/errors/error.hpp"

namespace orv::dashboard::apis {

// Adds the register entries of stored definitions that are missing, corrects their names and
// removes the entries of definitions no longer stored; each correction is logged. The
// registers are read before the definitions, so that an API created meanwhile (stored first,
// registered after) is never taken out. The first store failure ends it and is returned.
Status ReconcileApiRegisters();

}  // namespace orv::dashboard::apis
