/*
 * Lower-cases an address, drops its spaces and returns the result only if one pattern, compiled
 * once, matches it whole.
 */
#include "lib/emailaddr/normalize.hpp"

#include <re2/re2.h>

#include <cctype>

#include "lib/log/logger.hpp"

namespace orv::emailaddr {
namespace {

const RE2& EmailPattern() {
  static const RE2 rx(R"(\A[^\.]+[a-z0-9\_\-\+.]+@[a-z0-9\-]+(\.[a-z0-9\-]+)*\.[a-z]+\z)");
  return rx;
}

}  // namespace

std::string NormalizeEmail(std::string_view address) {
  std::string normal;
  normal.reserve(address.size());
  for (char c : address) {
    if (c == ' ') continue;
    normal.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (RE2::FullMatch(normal, EmailPattern())) return normal;
  orv::log::Get().Info("Email format is invalid (" + std::string(address) + ")");
  return "";
}

}  // namespace orv::emailaddr
