#pragma once
// The catalogue update of the portal admin API keeps the entries the administrator cannot see:
// they are not in what the web client sends back, and must not be lost.
#include "dashboard/portal/catalogue.hpp"

namespace orv::dashboard::portal {

// The entries of `from` for which `without` has no entry with the same name and the same
// policy id, in `from`'s order (duplicates kept).
APIDescriptionList difference(const APIDescriptionList& from, const APIDescriptionList& without);

// The entry list a catalogue update stores: the stored entries hidden from the administrator
// (`stored` less `visible`) in stored order, then the sent entries in their order.
APIDescriptionList MergeCatalogueEntries(const APIDescriptionList& stored,
                                         const APIDescriptionList& visible,
                                         const APIDescriptionList& sent);

}  // namespace orv::dashboard::portal
