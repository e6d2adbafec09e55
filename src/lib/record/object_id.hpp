#pragma once
// The 12-byte document id of the store: 4 bytes of seconds, 5 random bytes, a 3-byte counter.
// Written in JSON as 24 lower-case hex digits; the unset id is written "".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::record {

class ObjectId {
 public:
  ObjectId() = default;  // unset
  static ObjectId New();
  static std::optional<ObjectId> FromHex(std::string_view hex);
  static ObjectId FromBytes(const std::array<std::uint8_t, 12>& bytes);
  static bool IsHex(std::string_view text);  // a valid 24-hex id

  bool Valid() const { return set_; }
  std::string Hex() const;  // "" when unset
  const std::array<std::uint8_t, 12>& Bytes() const { return bytes_; }
  std::int64_t UnixSeconds() const;

  bool operator==(const ObjectId&) const = default;
  auto operator<=>(const ObjectId&) const = default;

 private:
  std::array<std::uint8_t, 12> bytes_{};
  bool set_ = false;
};

}  // namespace orv::record
