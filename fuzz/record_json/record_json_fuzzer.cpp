// libFuzzer target: any text given to the record JSON decoder is refused or decoded, never a
// crash; what decodes encodes to JSON that decodes to the same encoding again.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record/json.hpp"

namespace {

using namespace orv::record;

struct Leaf {
  std::string Name;
  int Count = 0;
  double Ratio = 0;
};
ORV_RECORD(Leaf, (Name, "name"), (Count, "count"), (Ratio, "ratio"));

struct Holder {
  ObjectId Id;
  std::string Text;
  bool Flag = false;
  std::int16_t Small = 0;
  std::uint64_t Big = 0;
  std::vector<std::string> Tags;
  std::map<std::string, Leaf> Leaves;
  std::optional<Leaf> Maybe;
  Time When;
  Json Anything;
  std::map<std::string, Json> Meta;
};
ORV_RECORD(Holder, (Id, "id"), (Text, "text"), (Flag, "flag"), (Small, "small"), (Big, "big"),
           (Tags, "tags"), (Leaves, "leaves"), (Maybe, "maybe"), (When, "when"),
           (Anything, "anything"), (Meta, "meta", OmitEmpty()));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ParseJson(text);
  Holder first;
  if (!FromJson(text, first)) return 0;
  std::string encoded = ToJson(first);
  Holder second;
  if (!FromJson(encoded, second)) __builtin_trap();
  if (ToJson(second) != encoded) __builtin_trap();
  (void)ToIndentedJson(second);
  return 0;
}
