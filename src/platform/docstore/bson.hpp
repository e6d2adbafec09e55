#pragma once
// BSON bytes of documents, as the store keeps them. Decoding checks the bytes and refuses
// element types the store does not work with, naming the type.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

std::string EncodeBson(const Document& doc);
Result<Document> DecodeBson(std::string_view bytes);

// Decodes only the named top-level members (the others are skipped unread); used where a
// query or pipeline needs a few members of large documents.
Result<Document> DecodeBsonMembers(std::string_view bytes, const std::vector<std::string>& names);
// The first member of each name only, the walk ending once every name is found: what a
// reader that looks a member up by its name (Document::Get, the first of the name) sees of
// DecodeBsonMembers, without reading the rest of a large document.
Result<Document> DecodeFirstBsonMembers(std::string_view bytes,
                                        const std::vector<std::string>& names);

// The named top-level members of a stored document as a document of their own, their bytes
// copied as stored and in stored order; the others are skipped unread. Where the bytes stop
// reading as members the copy ends, as the readers of BsonView stop there.
Result<std::string> KeepBsonMembers(std::string_view bytes, const std::vector<std::string>& names);

// Top-level member names made once for many documents, each marked by the list it came in
// (kFirst, kSecond, or both): a name is looked for only among those of its length.
class BsonMemberNames {
 public:
  static constexpr unsigned kFirst = 1, kSecond = 2;
  explicit BsonMemberNames(const std::vector<std::string>& first,
                           const std::vector<std::string>& second = {});
  // The marks of a name; 0 when it is in neither list.
  unsigned Marks(std::string_view key) const;
  bool Has(std::string_view key) const { return Marks(key) != 0; }

 private:
  static constexpr std::size_t kShort = 64;  // names of up to this length are found by slot
  struct Slot {
    std::uint16_t first = 0;  // into names_
    std::uint16_t count = 0;
  };
  std::vector<std::string> names_;   // by length, then by their bytes
  std::vector<std::uint8_t> marks_;  // of each of names_
  std::array<Slot, kShort> slots_{};
  std::uint64_t lengths_ = 0;  // bit n: a name of length n (of the short ones) is in the set
  std::size_t long_from_ = 0;  // names_ from here are longer than kShort - 1
};

// DecodeBsonMembers and KeepBsonMembers in one walk over the members: those of the first list
// of `names` appended to `decoded`, and the bytes of those of the second made a document of
// their own in `kept` (whose earlier content is replaced). A member decode refuses fails the
// split, as it fails DecodeBsonMembers.
Status SplitBsonMembers(std::string_view bytes, const BsonMemberNames& names, Document& decoded,
                        std::string& kept);

}  // namespace orv::platform::docstore
