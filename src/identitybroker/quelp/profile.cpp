/*
 * Converts a profile to its JSON text and back through its record description.
 */
#include "identitybroker/quelp/profile.hpp"

namespace orv::identitybroker::quelp {

std::string Profile::MarshalBinary() const { return record::ToJson(*this); }

Status Profile::UnmarshalBinary(std::string_view data) { return record::FromJson(data, *this); }

}  // namespace orv::identitybroker::quelp
