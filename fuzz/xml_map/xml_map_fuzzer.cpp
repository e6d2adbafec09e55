// libFuzzer target: any bytes, decoded by the sniffing character-set reader and converted to a
// map, are refused or converted, never a crash; a converted map writes XML that reads again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/xml/charset.hpp"
#include "platform/xml/xml_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::platform::xml;
  auto text = WrappedCharsetReader(std::string_view(reinterpret_cast<const char*>(data), size));
  auto read = XmlToMap(text);
  if (!read.status) return 0;
  auto xml = MapToXml(read.map);
  if (!xml) __builtin_trap();
  if (!XmlToMap(*xml).status) __builtin_trap();
  return 0;
}
