/*
 * Keeps the text and kind of the not-found error in one place.
 */
#include "gatewaylib/storage/kv/store.hpp"

namespace orv::gatewaylib::storage::kv {

Error KeyNotFoundError() { return Error(std::string(kKeyNotFound), ErrorKind::kNotFound); }

}  // namespace orv::gatewaylib::storage::kv
