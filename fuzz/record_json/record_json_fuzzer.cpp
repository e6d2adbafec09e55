// libFuzzer target: any text given to the record JSON decoder is refused or decoded, never a
// crash; what decodes encodes to JSON that decodes to the same encoding again. The readers that
// scan request bodies without building a document (the re-encoder that masks members, the
// single string member, a member's raw text) agree with the parsed document.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record/json.hpp"
#include "lib/record/json_member.hpp"
#include "lib/record/json_reencode.hpp"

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

bool Masked(std::string_view name) { return name == "text" || name == "b" || name == ""; }
constexpr std::string_view kHidden = "<hidden>";

// What the re-encoder gives: the parsed document with every non-null member of a masked name
// replaced, at any depth.
void Mask(Json& j) {
  if (j.is_object()) {
    for (auto& [name, value] : j.items()) {
      if (Masked(name) && !value.is_null()) {
        value = kHidden;
      } else {
        Mask(value);
      }
    }
  } else if (j.is_array()) {
    for (auto& value : j) Mask(value);
  }
}

void CheckScanners(std::string_view text, const orv::Result<Json>& parsed) {
  auto plain = ReencodeJson(
      text, [](std::string_view) { return false; }, kHidden);
  auto masked = ReencodeJson(text, Masked, kHidden);
  if (plain.has_value() != parsed.has_value() || masked.has_value() != parsed.has_value()) {
    __builtin_trap();
  }
  if (parsed) {
    if (*plain != ToJson(*parsed)) __builtin_trap();
    Json expected = *parsed;
    Mask(expected);
    if (*masked != ToJson(expected)) __builtin_trap();
  }

  for (std::string_view name : {"text", "a"}) {
    std::string value;
    bool read = ReadStringMember(text, name, value);
    auto raw = RawMemberText(text, name);
    // The member reader checks numbers by their syntax only: it reads members of text the
    // parser refuses for a number out of its range.
    if (!parsed || !parsed->is_object()) continue;
    // The parser takes a NUL byte for the end of the text; the member reader reads all of it.
    if (text.find('\0') != std::string_view::npos) continue;
    auto member = parsed->find(name);
    if (member != parsed->end()) {
      // An exact match wins, and among equal names the parser keeps the last as the reader does.
      if (read != member->is_string()) __builtin_trap();
      if (read && value != member->get<std::string>()) __builtin_trap();
      // The raw text is that of the member the parser keeps.
      if (!raw) __builtin_trap();
      auto raw_value =
          member->is_string() ? ParseJson("\"" + std::string(*raw) + "\"") : ParseJson(*raw);
      if (!raw_value || *raw_value != *member) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseJson(text);
  CheckScanners(text, parsed);
  Holder first;
  if (!FromJson(text, first)) return 0;
  std::string encoded = ToJson(first);
  Holder second;
  if (!FromJson(encoded, second)) __builtin_trap();
  if (ToJson(second) != encoded) __builtin_trap();
  (void)ToIndentedJson(second);
  return 0;
}
