#pragma once
// How a portal admin operation of this folder fails: the answer's status and the system's
// message, which the handler answers unchanged.
#include <expected>
#include <string>

namespace orv::dashboard::portalkeys {

struct AdminFailure {
  int status = 500;
  std::string message;
};

template <class T = void>
using AdminResult = std::expected<T, AdminFailure>;

inline std::unexpected<AdminFailure> Refuse(int status, std::string message) {
  return std::unexpected(AdminFailure{status, std::move(message)});
}

}  // namespace orv::dashboard::portalkeys
