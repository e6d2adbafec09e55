// libFuzzer target: any text read as a WSDL document is refused or imported, never a crash or a
// hang; what imports encodes to JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gatewaylib/apidef/importer/wsdl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::gatewaylib::apidef::importer;
  WSDLDef doc;
  if (!doc.LoadFromString(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  if (auto version = doc.ConvertIntoApiVersion(false)) (void)orv::record::ToJson(*version);
  doc.SetServicePortMapping({{"Service", "Port2"}});
  if (auto def = doc.ToAPIDefinition("org", "http://upstream", false)) {
    (void)orv::record::ToJson(*def);
  }
  return 0;
}
