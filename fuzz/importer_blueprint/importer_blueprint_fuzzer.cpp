// libFuzzer target: any text read as an API Blueprint syntax tree is refused or imported, with
// and without mocks, never a crash; what imports encodes to JSON.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "gatewaylib/apidef/importer/blueprint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::gatewaylib::apidef::importer;
  BluePrintAST doc;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  if (!doc.LoadFrom(in)) return 0;
  for (bool mock : {false, true}) {
    if (auto version = doc.ConvertIntoApiVersion(mock)) (void)orv::record::ToJson(*version);
  }
  if (auto def = doc.ToAPIDefinition("org", "http://upstream", true)) {
    (void)orv::record::ToJson(*def);
  }
  return 0;
}
