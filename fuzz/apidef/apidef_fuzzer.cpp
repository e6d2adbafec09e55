// libFuzzer target: an input is read as a JSON body of an API definition and as a stored
// definition (BSON bytes), through the decoded document and straight from the bytes as the
// server reads it. Decoding, the database codec and encoding must never crash or hang, what the
// codec writes must read back, and both reads of a document as the writer stores it give the
// same definition and the same first error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/common/big_stack_runner.hpp"
#include "gatewaylib/apidef/api_definition.hpp"
#include "platform/docstore/bson.hpp"
#include "platform/docstore/record_bson.hpp"
#include "platform/docstore/record_codec.hpp"

namespace {

namespace docstore = orv::platform::docstore;
using orv::gatewaylib::apidef::APIDefinition;

std::string Outcome(const orv::Status& status, const APIDefinition& read) {
  return (status ? std::string("ok") : status.error().message) + "\n" + orv::record::ToJson(read);
}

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

  APIDefinition in_place;
  auto in_place_status = docstore::FromBsonBytes(input, in_place);
  if (auto doc = docstore::DecodeBson(input)) {
    APIDefinition read;
    auto read_status = docstore::FromDocument(*doc, read);
    if (docstore::EncodeBson(*doc) == input &&
        Outcome(in_place_status, in_place) != Outcome(read_status, read)) {
      __builtin_trap();
    }
    read.DecodeFromDB();
    (void)orv::record::ToJson(read);
  }
  in_place.DecodeFromDB();
  (void)orv::record::ToJson(in_place);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* runner = new orv::fuzz::BigStackRunner(&Check);
  runner->Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
