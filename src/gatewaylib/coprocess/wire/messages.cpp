/*
 * Turns a hook type number into text, checking it before the cast so that unnamed numbers still
 * print.
 */
#include "gatewaylib/coprocess/wire/messages.hpp"

namespace orv::gatewaylib::coprocess::wire {

std::string HookTypeText(int value) {
  if (::coprocess::HookType_IsValid(value)) {
    return ::coprocess::HookType_Name(static_cast<HookType>(value));
  }
  return std::to_string(value);
}

}  // namespace orv::gatewaylib::coprocess::wire
