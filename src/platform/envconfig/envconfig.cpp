#include "platform/envconfig/envconfig.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "lib/quote/quote.hpp"

namespace orv::platform::envconfig {

std::optional<std::string> FromEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Error ConversionError(std::string_view variable, std::string_view field, std::string_view value,
                      bool show_value, std::string_view type, std::string_view detail) {
  std::string shown = show_value ? quote::Quoted(value) + " " : std::string();
  return Error(fmt::format("{}: cannot assign {}to field {} of type {}: {}", variable, shown, field,
                           type, detail),
               ErrorKind::kInvalidArgument);
}

}  // namespace orv::platform::envconfig
