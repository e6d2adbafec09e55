#include "emaildriver/log.hpp"

namespace orv::emaildriver {

const gatewaylib::log::Entry& Log() {
  static const gatewaylib::log::Entry entry = gatewaylib::log::Get().WithField("prefix", "email");
  return entry;
}

}  // namespace orv::emaildriver
