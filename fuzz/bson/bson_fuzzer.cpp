// libFuzzer target: any bytes given to the BSON decoder are refused or decoded, never a crash;
// what decodes encodes to bytes that decode to an equal document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/docstore/bson.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::platform::docstore;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)DecodeBsonMembers(bytes, {"_id", "a"});
  auto doc = DecodeBson(bytes);
  if (!doc) return 0;
  auto again = DecodeBson(EncodeBson(*doc));
  if (!again || !(*again == *doc)) __builtin_trap();
  return 0;
}
