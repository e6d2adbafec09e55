#pragma once
// A key-value service that holds secrets: one read by key.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::storage::kv {

// The error of a key the store does not hold (kind kNotFound).
inline constexpr std::string_view kKeyNotFound = "key not found";
Error KeyNotFoundError();

class Store {
 public:
  virtual ~Store() = default;
  // The value stored under `key`; KeyNotFoundError() when there is none, the service's own
  // error when it cannot be read. Safe to call from several threads at once.
  virtual Result<std::string> Get(std::string_view key) const = 0;
};

}  // namespace orv::gatewaylib::storage::kv
