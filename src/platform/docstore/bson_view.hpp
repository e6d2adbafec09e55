#pragma once
// The members of stored BSON bytes read in place, one after another, without building a
// Document (members are found by their lengths, as libbson's iterator finds them): for readers that
// want a few members of a large document, or decode it straight into a record (record_bson.hpp).
// Values are read the way DecodeBson reads them (the same types, the same depth limit and errors),
// but only those that are asked for.
//
//   auto view = BsonView::Of(bytes);
//   if (!view) return std::unexpected(view.error());
//   while (view->Next()) if (view->key() == "name") name = view->String();
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

namespace bson_view_detail {

// The decoder's type of each stored type byte, and whether the store works with it.
struct StoredType {
  Type type = Type::kNull;
  bool supported = false;
};
inline constexpr std::array<StoredType, 256> kStoredTypes = [] {
  std::array<StoredType, 256> types{};
  types[0x01] = {Type::kDouble, true};
  types[0x02] = {Type::kString, true};
  types[0x03] = {Type::kDocument, true};
  types[0x04] = {Type::kArray, true};
  types[0x05] = {Type::kBinary, true};
  types[0x06] = {Type::kNull, true};  // undefined
  types[0x07] = {Type::kObjectId, true};
  types[0x08] = {Type::kBool, true};
  types[0x09] = {Type::kDateTime, true};
  types[0x0a] = {Type::kNull, true};
  types[0x0b] = {Type::kRegex, true};
  types[0x0e] = {Type::kString, true};  // symbol
  types[0x10] = {Type::kInt32, true};
  types[0x12] = {Type::kInt64, true};
  return types;
}();

}  // namespace bson_view_detail

class BsonView {
 public:
  // The top-level members of a stored document; "corrupt BSON document" when the bytes do not
  // hold one. The bytes must outlive the view and every view made from it.
  static Result<BsonView> Of(std::string_view bytes);

  // Moves to the next member; false after the last one (or where the bytes stop making sense,
  // as the decoder stops there too). Members of the common types are stepped over here, the
  // others by NextOfAnyType.
  [[gnu::always_inline]] bool Next() {
    const std::uint32_t end = size_ - 1;  // the last byte ends the document
    const std::uint32_t at = next_;
    if (at >= end) return false;
    const auto type = static_cast<std::uint8_t>(doc_[at]);
    const char* key = doc_ + at + 1;
    const auto* nul = static_cast<const char*>(std::memchr(key, 0, end - (at + 1)));
    if (type == 0 || nul == nullptr) return Stop();
    const auto key_size = static_cast<std::uint32_t>(nul - key);
    const std::uint32_t value = at + 2 + key_size;  // at most `end`: the key ends before it
    const std::uint32_t room = end - value;
    std::uint32_t n = 0;
    switch (type) {
      case 0x01:  // double
      case 0x09:  // date
      case 0x12:  // int64
        n = 8;
        break;
      case 0x10:  // int32
        n = 4;
        break;
      case 0x07:  // object id
        n = 12;
        break;
      case 0x0a:  // null
        break;
      case 0x08:  // bool: 0 or 1 (the byte read is at most the document's last one)
        if (static_cast<std::uint8_t>(doc_[value]) > 1) return Stop();
        n = 1;
        break;
      case 0x02: {  // string: its length (with the NUL), its bytes, the NUL
        if (room < 4) return Stop();
        const std::uint32_t length = ReadUint32(doc_ + value);
        if (length < 1 || length > room - 4 || doc_[value + 4 + length - 1] != 0) return Stop();
        n = 4 + length;
        break;
      }
      case 0x03:    // document
      case 0x04: {  // array
        if (room < 4) return Stop();
        n = ReadUint32(doc_ + value);
        if (n < 5 || n > room || doc_[value + n - 1] != 0) return Stop();
        break;
      }
      default:
        return NextOfAnyType();
    }
    if (n > room) return Stop();
    return StandAt(at, value, type, std::string_view(key, key_size), n);
  }

  // The member the view stands at.
  std::string_view key() const { return key_; }
  // Its type as the decoder gives it (null and undefined: kNull; symbol: kString); false from
  // Supported() for types the store does not work with, which ToValue() refuses.
  Type type() const { return bson_view_detail::kStoredTypes[type_].type; }
  bool Supported() const { return bson_view_detail::kStoredTypes[type_].supported; }
  std::string_view String() const;  // kString only
  // The value of a kBool, kInt32, kInt64 or kDouble member, read from its bytes (the member
  // must have that type).
  bool Bool() const { return doc_[value_] != 0; }
  std::int32_t Int32() const { return Read<std::int32_t>(); }
  std::int64_t Int64() const { return Read<std::int64_t>(); }
  double Double() const { return Read<double>(); }
  // The member as the decoder would give it.
  Result<Value> ToValue() const;
  // The members of a kDocument or kArray member, one level deeper.
  Result<BsonView> Children() const;
  // The member's stored bytes: its type, its name and its value.
  std::string_view bytes() const { return {doc_ + at_, next_ - at_}; }

 private:
  BsonView() = default;
  bool NextOfAnyType();  // Next for a member of any type
  // The view stands at the member of `type` and `key` that begins at `at`, whose value of `n`
  // bytes begins at `value`.
  bool StandAt(std::uint32_t at, std::uint32_t value, std::uint8_t type, std::string_view key,
               std::uint32_t n) {
    at_ = at;
    value_ = value;
    type_ = type;
    key_ = key;
    next_ = value + n;
    return true;
  }
  bool Stop() {          // where the bytes stop making sense: no member after this
    next_ = size_ - 1;
    return false;
  }
  static std::uint32_t ReadUint32(const char* at) {
    std::uint32_t n;
    std::memcpy(&n, at, 4);  // little-endian, as the hosts we build for
    return n;
  }
  template <class N>
  N Read() const {
    N n;
    std::memcpy(&n, doc_ + value_, sizeof n);  // little-endian, as the hosts we build for
    return n;
  }
  const char* doc_ = nullptr;  // the document's bytes, from its length on
  std::uint32_t size_ = 0;     // their number
  std::uint32_t next_ = 4;     // where the next member begins
  std::uint32_t at_ = 0;       // where the member the view stands at begins (its type)
  std::uint32_t value_ = 0;    // where its value begins
  std::uint8_t type_ = 0;      // its type as stored
  std::string_view key_;
  int depth_ = 1;  // documents and arrays around the members
};

}  // namespace orv::platform::docstore
