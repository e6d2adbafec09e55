// libFuzzer target: an input is a schema text and a document text separated by a NUL byte.
// Parsing either, validating, and rendering every error must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/common/big_stack_runner.hpp"
#include "jsonschema/loader.hpp"
#include "jsonschema/schema.hpp"

namespace {

void Check(std::string_view input) {
  auto split = input.find('\0');
  std::string_view schema_text = input.substr(0, split);
  std::string_view document_text = split == std::string_view::npos ? "{}" : input.substr(split + 1);

  using namespace orv::jsonschema;
  auto schema = Schema::New(*NewStringLoader(std::string(schema_text)));
  if (!schema) return;
  auto result = (*schema)->Validate(*NewStringLoader(std::string(document_text)));
  if (!result) return;
  for (const auto& e : result->Errors()) {
    if (e.String().empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* runner = new orv::fuzz::BigStackRunner(&Check);
  runner->Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
