/*
 * Builds the log entry on the first call, which C++ makes thread-safe, and returns that same
 * object afterwards.
 */
#include "emaildriver/log.hpp"

namespace orv::emaildriver {

const orv::log::Entry& Log() {
  static const orv::log::Entry entry = orv::log::Get().WithField("prefix", "email");
  return entry;
}

}  // namespace orv::emaildriver
