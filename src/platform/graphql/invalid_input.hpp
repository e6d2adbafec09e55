#pragma once
// The error of input the engine refuses (schema text, documents, values, configurations).
#include <string>
#include <utility>

#include "lib/errors/error.hpp"

namespace orv::platform::graphql {

inline Error InvalidInput(std::string message) {
  return Error(std::move(message), ErrorKind::kInvalidArgument);
}

}  // namespace orv::platform::graphql
