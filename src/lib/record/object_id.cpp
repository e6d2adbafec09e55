/*
 * Makes, reads and prints 12-byte ids. New joins the current second, random bytes fixed for the
 * process and a shared counter, while FromHex and FromBytes rebuild an id from a written form.
 * These makers set set_, by which Hex tells a real id from the unset one.
 */
#include "lib/record/object_id.hpp"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>

#include "lib/percent/percent.hpp"

namespace orv::record {
namespace {

struct ProcessUnique {
  std::array<std::uint8_t, 5> random{};
  std::atomic<std::uint32_t> counter{0};
  ProcessUnique() {
    std::array<std::uint8_t, 4> seed{};
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    RAND_bytes(seed.data(), static_cast<int>(seed.size()));
    counter = (seed[0] << 16) | (seed[1] << 8) | seed[2];
  }
};

ProcessUnique& Unique() {
  // Built on the first call, and once even when threads race for it, so ids made by this process
  // share the random bytes.
  static ProcessUnique unique;
  return unique;
}

}  // namespace

ObjectId ObjectId::New() {
  auto& u = Unique();
  std::uint32_t secs = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The atomic add hands each caller its own value; the mask keeps the low 3 bytes, so 0xFFFFFF is
  // followed by 0.
  std::uint32_t count = u.counter.fetch_add(1) & 0xFFFFFF;
  ObjectId id;
  // Highest byte first, so comparing the bytes orders ids by second before anything else.
  id.bytes_ = {static_cast<std::uint8_t>(secs >> 24), static_cast<std::uint8_t>(secs >> 16),
               static_cast<std::uint8_t>(secs >> 8),  static_cast<std::uint8_t>(secs),
               u.random[0], u.random[1], u.random[2], u.random[3], u.random[4],
               static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 8),
               static_cast<std::uint8_t>(count)};
  id.set_ = true;
  return id;
}

bool ObjectId::IsHex(std::string_view text) {
  if (text.size() != 24) return false;
  for (char c : text) {
    if (percent::HexValue(c) < 0) return false;
  }
  return true;
}

std::optional<ObjectId> ObjectId::FromHex(std::string_view hex) {
  if (hex.size() != 24) return std::nullopt;
  ObjectId id;
  // Each digit read once: a digit that is not hex ends it.
  for (std::size_t i = 0; i < 12; ++i) {
    const int high = percent::HexValue(hex[2 * i]);
    const int low = percent::HexValue(hex[2 * i + 1]);
    // One negative value makes the OR negative, so a single test covers both digits.
    if ((high | low) < 0) return std::nullopt;
    id.bytes_[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  id.set_ = true;
  return id;
}

ObjectId ObjectId::FromBytes(const std::array<std::uint8_t, 12>& bytes) {
  ObjectId id;
  id.bytes_ = bytes;
  // Twelve zero bytes make a set id too, which compares unequal to the unset one.
  id.set_ = true;
  return id;
}

std::string ObjectId::Hex() const {
  if (!set_) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(24, '0');
  for (std::size_t i = 0; i < 12; ++i) {
    out[2 * i] = kDigits[bytes_[i] >> 4];
    out[2 * i + 1] = kDigits[bytes_[i] & 15];
  }
  return out;
}

std::int64_t ObjectId::UnixSeconds() const {
  // The first byte is widened before its shift: in a 32-bit int, 0x80 or more would reach the sign
  // bit.
  return (static_cast<std::int64_t>(bytes_[0]) << 24) | (bytes_[1] << 16) | (bytes_[2] << 8) | bytes_[3];
}

}  // namespace orv::record
