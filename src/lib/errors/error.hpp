#pragma once
// Errors as values: every fallible operation returns std::expected<T, Error>.
#include <expected>
#include <string>
#include <utility>

namespace orv {

struct Error {
  std::string message;
  // Optional machine-readable kind for callers that branch on it (e.g. "not_found").
  std::string kind;

  Error() = default;
  explicit Error(std::string msg, std::string k = {}) : message(std::move(msg)), kind(std::move(k)) {}
  const std::string& what() const { return message; }
  bool Is(std::string_view k) const { return kind == k; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, std::string kind = {}) {
  return std::unexpected<Error>(Error(std::move(message), std::move(kind)));
}
inline Status Ok() { return {}; }

}  // namespace orv
