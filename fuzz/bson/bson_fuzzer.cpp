// libFuzzer target: any bytes given to the BSON readers are refused or read, never a crash:
// the decoder, the in-place member readers (a few members decoded, a few members' bytes kept)
// and a record read straight from the bytes. What decodes encodes to bytes that decode to an
// equal document. Where the bytes are those the writer gives for what they decode to (so a
// document as the store holds it), the in-place readers give what the decoder gives: the same
// members, the same record, the same first error.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/docstore/bson.hpp"
#include "platform/docstore/record_bson.hpp"
#include "platform/docstore/record_codec.hpp"

namespace {

using namespace orv::platform::docstore;
using orv::record::ObjectId;
using orv::record::Time;

struct Leaf {
  std::string Name;
  int Count = 0;
  std::vector<std::string> Tags;
};
ORV_RECORD(Leaf, (Name, "name"), (Count, "count"), (Tags, "tags"));

struct Side {
  std::string Owner;
  std::string Note;
};
ORV_RECORD(Side, (Owner, "owner"), (Note, "note"));

// Every kind of member a stored record has; "owner" is read both inline and on its own.
struct Holder {
  ObjectId Id;
  std::string Name;
  std::int64_t Hits = 0;
  std::uint16_t Port = 0;
  bool Active = false;
  double Ratio = 0;
  Time Created;
  std::vector<std::string> Tags;
  std::vector<Leaf> Items;
  std::map<std::string, Leaf> ByName;
  std::optional<Leaf> Maybe;
  std::optional<std::string> MaybeText;
  orv::record::NullableList<std::string> List;
  orv::record::NullableMap<int> Counts;
  Leaf Nested;
  Side Inlined;
  std::string Owner;
  orv::record::Json Config;
  orv::record::RawJson Raw;
  std::chrono::nanoseconds Wait{0};
};
ORV_RECORD(Holder, (Id, "id", Bson("_id")), (Name, "name"), (Hits, "hits"), (Port, "port"),
           (Active, "active"), (Ratio, "ratio"), (Created, "created"), (Tags, "tags"),
           (Items, "items"), (ByName, "by_name"), (Maybe, "maybe"), (MaybeText, "maybe_text"),
           (List, "list"), (Counts, "counts"), (Nested, "nested"), (Inlined, "side", Inline()),
           (Owner, "owner"), (Config, "config"), (Raw, "raw"), (Wait, "wait"));

Document Only(const Document& doc, const std::vector<std::string>& names) {
  Document out;
  for (const auto& f : doc) {
    for (const auto& n : names) {
      if (f.key == n) {
        out.Append(f.key, f.value);
        break;
      }
    }
  }
  return out;
}

std::string Outcome(const orv::Status& status, const Holder& read) {
  return (status ? std::string("ok") : status.error().message) + "\n" + orv::record::ToJson(read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> kNames = {"_id", "a", "name", "items"};
  static const std::vector<std::string> kStored = [] {
    std::vector<std::string> names;
    for (const auto& f : StoredMembersOf<Holder>()) names.push_back(f.key);
    return names;
  }();

  auto members = DecodeBsonMembers(bytes, kNames);
  auto kept = KeepBsonMembers(bytes, kNames);
  Holder in_place;
  auto in_place_status = FromBsonBytes(bytes, in_place);
  auto kept_stored = KeepBsonMembers(bytes, kStored);
  // Both in one walk, as the store reads: the same members, the same failure.
  static const BsonMemberNames kSplit(kNames, kStored);
  Document split_decoded;
  std::string split_kept = "left over";
  auto split = SplitBsonMembers(bytes, kSplit, split_decoded, split_kept);
  if (split.has_value() != members.has_value()) __builtin_trap();
  if (split && (!(split_decoded == *members) || !kept_stored || split_kept != *kept_stored)) {
    __builtin_trap();
  }

  auto doc = DecodeBson(bytes);
  if (!doc) return 0;
  const std::string written = EncodeBson(*doc);
  auto again = DecodeBson(written);
  if (!again || !(*again == *doc)) __builtin_trap();
  if (written != bytes) return 0;

  const Document wanted = Only(*doc, kNames);
  if (!members || !(*members == wanted)) __builtin_trap();
  auto kept_doc = DecodeBson(*kept);
  if (!kept_doc || !(*kept_doc == wanted)) __builtin_trap();

  Holder decoded;
  auto decoded_status = FromDocument(*doc, decoded);
  const std::string expected = Outcome(decoded_status, decoded);
  if (Outcome(in_place_status, in_place) != expected) __builtin_trap();
  // A read of the stored members only gives the same record.
  Holder trimmed;
  if (!kept_stored) __builtin_trap();
  auto trimmed_status = FromBsonBytes(*kept_stored, trimmed);
  if (Outcome(trimmed_status, trimmed) != expected) __builtin_trap();
  return 0;
}
