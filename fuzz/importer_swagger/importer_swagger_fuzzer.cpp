// libFuzzer target: any text read as a Swagger document is refused or imported, never a crash;
// what imports encodes to JSON.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "gatewaylib/apidef/importer/swagger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::gatewaylib::apidef::importer;
  SwaggerAST doc;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  if (!doc.LoadFrom(in)) return 0;
  if (auto version = doc.ConvertIntoApiVersion(false)) (void)orv::record::ToJson(*version);
  if (auto def = doc.ToAPIDefinition("org", "http://upstream", true)) {
    (void)orv::record::ToJson(*def);
  }
  return 0;
}
