/*
 * Keeps the process-wide pairing of record types and their names on the link, as two maps that
 * mirror each other under one lock, so that encoding can look up a name by type and decoding can
 * check a received name.
 */
#include "gatewaylib/rpc/records.hpp"

#include <mutex>

namespace orv::gatewaylib::rpc {

TypeRegistry& TypeRegistry::Global() {
  static TypeRegistry* registry = new TypeRegistry();
  return *registry;
}

// Both lookups come before either insertion, so a refused call leaves the two maps unchanged and
// in step.
Status TypeRegistry::Register(std::type_index type, const std::string& name) {
  std::unique_lock lock(mu_);
  auto taken = types_.find(name);
  if (taken != types_.end()) {
    if (taken->second == type) return {};
    return Fail("rpc: type name registered twice: " + name, ErrorKind::kAlreadyExists);
  }
  auto named = names_.find(type);
  if (named != names_.end()) {
    return Fail("rpc: type registered twice under " + named->second + " and " + name,
                ErrorKind::kAlreadyExists);
  }
  types_.emplace(name, type);
  names_.emplace(type, name);
  return {};
}

bool TypeRegistry::Known(std::string_view name) const {
  std::shared_lock lock(mu_);
  return types_.find(name) != types_.end();
}

std::string TypeRegistry::NameOf(std::type_index type) const {
  // Lookups share the lock; only Register takes it exclusively.
  std::shared_lock lock(mu_);
  auto it = names_.find(type);
  return it == names_.end() ? std::string() : it->second;
}

Error WrongKind(const Value& got, std::string_view want, std::string_view where) {
  return Error(
      "rpc: " + std::string(where) + ": expected " + std::string(want) + ", got " + KindName(got),
      ErrorKind::kInvalidArgument);
}

}  // namespace orv::gatewaylib::rpc
