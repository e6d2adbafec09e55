// libFuzzer target: an input is read as a JSON body of an API definition and as a stored
// definition (BSON bytes). Decoding, the database codec and encoding must never crash or hang,
// and what the codec writes must read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/common/big_stack_runner.hpp"
#include "gatewaylib/apidef/api_definition.hpp"
#include "platform/docstore/bson.hpp"
#include "platform/docstore/record_codec.hpp"

namespace {

namespace docstore = orv::platform::docstore;
using orv::gatewaylib::apidef::APIDefinition;

void Check(std::string_view input) {
  APIDefinition def;
  (void)orv::record::FromJson(input, def);  // a wrong member still leaves the others applied
  if (!orv::record::ParseJson(orv::record::ToJson(def))) __builtin_trap();

  def.EncodeForDB();
  auto stored = docstore::DecodeBson(docstore::EncodeBson(docstore::ToDocument(def)));
  if (!stored) __builtin_trap();
  APIDefinition back;
  if (!docstore::FromDocument(*stored, back)) __builtin_trap();
  back.DecodeFromDB();
  (void)orv::record::ToJson(back);

  if (auto doc = docstore::DecodeBson(input)) {
    APIDefinition read;
    (void)docstore::FromDocument(*doc, read);
    read.DecodeFromDB();
    (void)orv::record::ToJson(read);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* runner = new orv::fuzz::BigStackRunner(&Check);
  runner->Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
