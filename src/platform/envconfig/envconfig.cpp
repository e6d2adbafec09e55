#include "platform/envconfig/envconfig.hpp"

#include <fmt/format.h>

#include <algorithm>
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

std::vector<std::string> UnknownVariables(std::string_view prefix,
                                          const std::vector<std::string>& known,
                                          const char* const* environment) {
  const std::string start = UpperAscii(prefix) + "_";
  std::vector<std::string> unknown;
  for (auto entry = environment; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (!name.starts_with(start)) continue;
    if (std::find(known.begin(), known.end(), name) == known.end()) unknown.emplace_back(name);
  }
  return unknown;
}

}  // namespace orv::platform::envconfig
