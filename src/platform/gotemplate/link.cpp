#include "platform/gotemplate/link.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace orv::platform::gotemplate {
namespace {

// A link's payload: the linked node's address and that address mixed with this process's
// own random word, which data from outside cannot know.
constexpr std::uint8_t kLinkSubtype = 0x8c;
constexpr std::size_t kLinkSize = 2 * sizeof(std::uint64_t);

std::uint64_t ProcessWord() {
  static const std::uint64_t word = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return word;
}

std::uint64_t Seal(std::uint64_t address) { return (address * 0x9e3779b97f4a7c15ULL) ^ ProcessWord(); }

}  // namespace

nlohmann::json Link(const nlohmann::json& target) {
  const nlohmann::json& to = Resolve(target);
  const auto address = reinterpret_cast<std::uint64_t>(&to);
  const std::uint64_t words[2] = {address, Seal(address)};
  std::vector<std::uint8_t> payload(kLinkSize);
  std::memcpy(payload.data(), words, kLinkSize);
  return nlohmann::json::binary(std::move(payload), kLinkSubtype);
}

namespace link_detail {

const nlohmann::json& Follow(const nlohmann::json& binary) {
  const auto& payload = binary.get_binary();
  if (!payload.has_subtype() || payload.subtype() != kLinkSubtype || payload.size() != kLinkSize)
    return binary;
  std::uint64_t words[2];
  std::memcpy(words, payload.data(), kLinkSize);
  if (Seal(words[0]) != words[1]) return binary;
  // Link() resolved its target, so a link never leads to another.
  return *reinterpret_cast<const nlohmann::json*>(words[0]);
}

}  // namespace link_detail
}  // namespace orv::platform::gotemplate
