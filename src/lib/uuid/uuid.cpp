#include "lib/uuid/uuid.hpp"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <array>
#include <cerrno>

namespace orv::uuid {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Offsets of the 16 hex pairs within the 36-character form.
constexpr std::array<int, 16> kPairOffsets = {0,  2,  4,  6,  9,  11, 14, 16,
                                              19, 21, 24, 26, 28, 30, 32, 34};
// 100-nanosecond intervals from 15 October 1582 to 1 January 1970.
constexpr std::int64_t kGregorianToUnix = 122192928000000000;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

Uuid Constant(std::string_view text) { return *Parse(text); }

// A random (version 4) id: 122 bits from the kernel's random source, the one libuuid reads
// too, in one system call. libuuid's generators follow that read with a reseed of the C
// library's random() from the clock and the process ids (five more system calls and some
// thousands of instructions per id) whose output they mix in; they stand in when the kernel
// source cannot answer at once (no getrandom, or its pool not yet ready at boot).
void NewRandomBytes(uuid_t raw) {
  std::size_t got = 0;
  while (got < sizeof(uuid_t)) {
    const ssize_t n = ::getrandom(raw + got, sizeof(uuid_t) - got, GRND_NONBLOCK);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      uuid_generate_random(raw);
      return;
    }
  }
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
}

}  // namespace

std::string NewV4() {
  uuid_t raw;
  NewRandomBytes(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

Uuid NewRandom() {
  uuid_t raw;
  NewRandomBytes(raw);
  return Uuid{std::vector<std::uint8_t>(raw, raw + 16)};
}

std::optional<Uuid> Parse(std::string_view text) {
  if (text.size() == 36 + kUrnPrefix.size()) {
    if (!EqualsIgnoringCase(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) return std::nullopt;
    text.remove_prefix(kUrnPrefix.size());
  }
  if (text.size() != 36) return std::nullopt;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  Uuid id;
  id.bytes.resize(16);
  for (std::size_t i = 0; i < kPairOffsets.size(); ++i) {
    int high = HexValue(text[kPairOffsets[i]]);
    int low = HexValue(text[kPairOffsets[i] + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return id;
}

std::string Uuid::String() const {
  if (!Valid()) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(36, '-');
  for (std::size_t i = 0; i < kPairOffsets.size(); ++i) {
    text[kPairOffsets[i]] = kHex[bytes[i] >> 4];
    text[kPairOffsets[i] + 1] = kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string Uuid::URN() const {
  if (!Valid()) return {};
  return std::string(kUrnPrefix) + String();
}

Field<std::uint8_t> Uuid::VersionNumber() const {
  if (!Valid()) return {};
  return {static_cast<std::uint8_t>(bytes[6] >> 4), true};
}

Variant Uuid::GetVariant() const {
  if (!Valid()) return Variant::kInvalid;
  std::uint8_t b = bytes[8];
  if ((b & 0xC0) == 0x80) return Variant::kRfc4122;
  if ((b & 0xE0) == 0xC0) return Variant::kMicrosoft;
  if ((b & 0xE0) == 0xE0) return Variant::kFuture;
  return Variant::kReserved;
}

Field<std::int64_t> Uuid::GetTime() const {
  if (!Valid()) return {};
  std::int64_t low = std::int64_t{bytes[0]} << 24 | std::int64_t{bytes[1]} << 16 |
                     std::int64_t{bytes[2]} << 8 | std::int64_t{bytes[3]};
  std::int64_t mid = std::int64_t{bytes[4]} << 8 | std::int64_t{bytes[5]};
  std::int64_t high = (std::int64_t{bytes[6]} << 8 | std::int64_t{bytes[7]}) & 0x0FFF;
  return {low | mid << 32 | high << 48, true};
}

Field<std::uint16_t> Uuid::ClockSequence() const {
  if (!Valid()) return {};
  return {static_cast<std::uint16_t>((bytes[8] << 8 | bytes[9]) & 0x3FFF), true};
}

std::vector<std::uint8_t> Uuid::NodeID() const {
  if (!Valid()) return {};
  return {bytes.begin() + 10, bytes.end()};
}

Field<std::uint8_t> Uuid::GetDomain() const {
  if (VersionNumber().value != 2 || !Valid()) return {};
  return {bytes[9], true};
}

Field<std::uint32_t> Uuid::Id() const {
  if (VersionNumber().value != 2 || !Valid()) return {};
  return {std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
              std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]},
          true};
}

std::string Uuid::MarshalJSON() const {
  std::string json = String();
  json.insert(json.begin(), '"');
  json.push_back('"');
  return json;
}

Status Uuid::UnmarshalJSON(std::string_view json) {
  if (json.empty() || json == "\"\"") return Ok();
  if (json.size() >= 2 && json.front() == '"' && json.back() == '"') {
    if (auto parsed = Parse(json.substr(1, json.size() - 2))) {
      *this = std::move(*parsed);
      return Ok();
    }
  }
  return Fail("invalid UUID format", ErrorKind::kInvalidArgument);
}

std::string Version::String() const {
  return (value < 16 ? "VERSION_" : "BAD_VERSION_") + std::to_string(value);
}

std::string VariantName(std::uint8_t variant) {
  switch (variant) {
    case 0:
      return "Invalid";
    case 1:
      return "RFC4122";
    case 2:
      return "Reserved";
    case 3:
      return "Microsoft";
    case 4:
      return "Future";
    default:
      return "BadVariant" + std::to_string(variant);
  }
}

std::string Domain::String() const {
  switch (value) {
    case 0:
      return "Person";
    case 1:
      return "Group";
    case 2:
      return "Org";
    default:
      return "Domain" + std::to_string(value);
  }
}

std::pair<std::int64_t, std::int64_t> Time::UnixTime() const {
  std::int64_t d = value - kGregorianToUnix;
  return {d / 10000000, (d % 10000000) * 100};
}

const Uuid& NameSpaceDNS() {
  static const Uuid id = Constant("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  return id;
}
const Uuid& NameSpaceURL() {
  static const Uuid id = Constant("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  return id;
}
const Uuid& NameSpaceOID() {
  static const Uuid id = Constant("6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  return id;
}
const Uuid& NameSpaceX500() {
  static const Uuid id = Constant("6ba7b814-9dad-11d1-80b4-00c04fd430c8");
  return id;
}
const Uuid& Nil() {
  static const Uuid id = Constant("00000000-0000-0000-0000-000000000000");
  return id;
}

}  // namespace orv::uuid
