#pragma once
// RFC 4122 UUIDs: random (version 4) ones, their text forms, and the fields of any UUID read
// from its 16 bytes. Only version 4 is ever generated.
//
//   std::string id = uuid::NewV4();                  // "f47ac10b-58cc-4372-a567-0e02b2c3d479"
//   uuid::Uuid u = uuid::NewRandom();                // the 16 bytes, for codes and tokens
//   auto parsed = uuid::Parse("urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8");
//   parsed->Version();                               // {1, true}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::uuid {

// 36 characters: lower-case hex digits in groups of 8, 4, 4, 4 and 12 joined by "-".
std::string NewV4();

// The 4-bit version number; its name is "VERSION_<n>" below 16, "BAD_VERSION_<n>" above.
struct Version {
  std::uint8_t value = 0;
  std::string String() const;
};

// 0 invalid, 1 RFC 4122, 2 reserved (NCS), 3 Microsoft, 4 future.
enum class Variant : std::uint8_t { kInvalid = 0, kRfc4122, kReserved, kMicrosoft, kFuture };
// "Invalid", "RFC4122", "Reserved", "Microsoft", "Future"; "BadVariant<n>" for any other value.
std::string VariantName(std::uint8_t variant);

// The DCE security domain of a version-2 UUID: 0 person, 1 group, 2 organisation.
struct Domain {
  std::uint8_t value = 0;
  std::string String() const;  // "Person", "Group", "Org", else "Domain<n>"
};

// 100-nanosecond intervals since 00:00:00 UTC, 15 October 1582.
struct Time {
  std::int64_t value = 0;
  // Seconds and nanoseconds since the Unix epoch (truncating division: both negative before).
  std::pair<std::int64_t, std::int64_t> UnixTime() const;
};

template <class T>
struct Field {
  T value{};
  bool ok = false;
  bool operator==(const Field&) const = default;
};

// A UUID as a list of bytes: 16 bytes in the RFC 4122 layout make a valid one; any other length
// (the empty list too) is invalid and every reader below answers accordingly.
struct Uuid {
  std::vector<std::uint8_t> bytes;

  bool Valid() const { return bytes.size() == 16; }
  // The canonical 36-character form; empty for an invalid UUID.
  std::string String() const;
  // "urn:uuid:" and the canonical form; empty for an invalid UUID.
  std::string URN() const;
  Field<std::uint8_t> VersionNumber() const;
  Variant GetVariant() const;
  Field<std::int64_t> GetTime() const;
  Field<std::uint16_t> ClockSequence() const;
  // The 6 node bytes; empty for an invalid UUID.
  std::vector<std::uint8_t> NodeID() const;
  // Only for version 2.
  Field<std::uint8_t> GetDomain() const;
  Field<std::uint32_t> Id() const;

  // The canonical form as a JSON string ("" for an invalid UUID).
  std::string MarshalJSON() const;
  // Empty input or an empty JSON string leave the UUID as it is; a JSON string Parse accepts
  // sets it; anything else fails with "invalid UUID format".
  Status UnmarshalJSON(std::string_view json);

  bool operator==(const Uuid&) const = default;
};

// A new random version-4 UUID from the operating system's secure source.
Uuid NewRandom();
// 36 characters (or 45 with a "urn:uuid:" prefix in any case), dashes at 8, 13, 18 and 23,
// hex digits of either case elsewhere; nullopt otherwise.
std::optional<Uuid> Parse(std::string_view text);

// The name-space ids of RFC 4122, appendix C, and the nil UUID.
const Uuid& NameSpaceDNS();
const Uuid& NameSpaceURL();
const Uuid& NameSpaceOID();
const Uuid& NameSpaceX500();
const Uuid& Nil();

}  // namespace orv::uuid
