/*
 * Maps a command to the cluster slot of its keys. CommandSlot asks KeyPositions which arguments
 * are keys, hashes each with KeySlot and insists that they agree; KeySlot narrows the key to its
 * hash tag and takes Crc16 of the rest. KeyPositions relies on a table from upper-case command
 * names to key layouts, built on first use and only read afterwards. A command that the table
 * lacks is treated as having one key, right after its name.
 */
#include "platform/redis/slots.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "platform/redis/errors.hpp"

namespace orv::platform::redis {

namespace {

// Entry i is the remainder left by byte i placed in the high half and shifted out bit by bit. For
// i = 1 the set bit reaches the top after seven shifts, and the eighth leaves 0x1021.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

// Where the keys of a command are: from `first` to `last` (negative: counted from the end,
// -1 = the last argument) every `step`; or, with `numkeys_at`, a key count at that position
// followed by that many keys.
struct KeySpec {
  // These defaults describe a command such as GET and also serve for names not in the table.
  int first = 1;
  int last = 1;
  int step = 1;
  // Zero means no count argument; position 0 is the command name, so it is free for this.
  int numkeys_at = 0;
  bool keyless = false;
};

// The map is never deleted, so it remains usable while other static objects are being destroyed.
const std::unordered_map<std::string, KeySpec>& Specs() {
  static const auto* specs = [] {
    auto* m = new std::unordered_map<std::string, KeySpec>;
    const KeySpec none{.keyless = true};
    for (const char* name :
         {"PING",       "ECHO",         "INFO",    "PUBLISH",   "SUBSCRIBE", "UNSUBSCRIBE",
          "PSUBSCRIBE", "PUNSUBSCRIBE", "CLUSTER", "COMMAND",   "CONFIG",    "DBSIZE",
          "FLUSHDB",    "FLUSHALL",     "KEYS",    "SCAN",      "RANDOMKEY", "TIME",
          "SCRIPT",     "MULTI",        "EXEC",    "DISCARD",   "AUTH",      "SELECT",
          "READONLY",   "READWRITE",    "ASKING",  "ROLE",      "CLIENT",    "SLOWLOG",
          "LASTSAVE",   "SAVE",         "BGSAVE",  "WAIT",      "FUNCTION",  "HELLO",
          "QUIT",       "UNWATCH",      "PUBSUB",  "LATENCY",   "MEMORY",    "MODULE",
          "DEBUG",      "SHUTDOWN",     "SWAPDB",  "REPLICAOF", "SLAVEOF",   "MONITOR"}) {
      (*m)[name] = none;
    }
    // Some of these names get a narrower range below; those assignments must come after this loop,
    // or it would overwrite them.
    const KeySpec all{.first = 1, .last = -1};
    for (const char* name :
         {"DEL",     "UNLINK",  "EXISTS",     "TOUCH",       "MGET",        "WATCH",
          "SINTER",  "SUNION",  "SDIFF",      "SINTERSTORE", "SUNIONSTORE", "SDIFFSTORE",
          "PFCOUNT", "PFMERGE", "RENAME",     "RENAMENX",    "RPOPLPUSH",   "SMOVE",
          "LMOVE",   "BLMOVE",  "BRPOPLPUSH", "COPY",        "SINTERCARD"}) {
      (*m)[name] = all;
    }
    // Commands with options after their keys: only the key range counts.
    (*m)["SMOVE"] = {.first = 1, .last = 2};
    (*m)["LMOVE"] = {.first = 1, .last = 2};
    (*m)["BLMOVE"] = {.first = 1, .last = 2};
    (*m)["BRPOPLPUSH"] = {.first = 1, .last = 2};
    (*m)["COPY"] = {.first = 1, .last = 2};
    (*m)["SINTERCARD"] = {.first = 0, .numkeys_at = 1};
    (*m)["MSET"] = {.first = 1, .last = -1, .step = 2};
    (*m)["MSETNX"] = {.first = 1, .last = -1, .step = 2};
    // The last argument is the timeout, so the range stops one before it.
    for (const char* name : {"BLPOP", "BRPOP", "BZPOPMIN", "BZPOPMAX"}) {
      (*m)[name] = {.first = 1, .last = -2};
    }
    // A `first` of 0 says that no key precedes the count.
    for (const char* name : {"EVAL", "EVALSHA", "EVAL_RO", "EVALSHA_RO", "FCALL", "FCALL_RO"}) {
      (*m)[name] = {.first = 0, .numkeys_at = 2};
    }
    for (const char* name : {"ZUNION", "ZINTER", "ZDIFF", "ZINTERCARD", "LMPOP", "ZMPOP"}) {
      (*m)[name] = {.first = 0, .numkeys_at = 1};
    }
    // Here `first` is the destination key, reported in addition to the counted ones.
    for (const char* name : {"ZUNIONSTORE", "ZINTERSTORE", "ZDIFFSTORE"}) {
      (*m)[name] = {.first = 1, .last = 1, .numkeys_at = 2};
    }
    (*m)["BITOP"] = {.first = 2, .last = -1};
    (*m)["OBJECT"] = {.first = 2, .last = 2};
    (*m)["XREAD"] = {.keyless = true};  // streams are not used here
    return m;
  }();
  return *specs;
}

// Lets "set" find the entry "SET"; the table holds upper-case names only.
std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

}  // namespace

std::uint16_t Crc16(std::string_view data) {
  std::uint16_t crc = 0;
  for (unsigned char c : data) {
    // The top byte of the remainder, combined with the next input byte, selects the entry, which
    // stands for eight single-bit steps.
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ c) & 0xff]);
  }
  return crc;
}

int KeySlot(std::string_view key) {
  if (auto open = key.find('{'); open != std::string_view::npos) {
    // An empty tag leaves the key whole, and later braces are not tried. In "{user1000}.following"
    // the braces are at 0 and 9, so the 8 characters from 1 are kept.
    if (auto close = key.find('}', open + 1); close != std::string_view::npos && close > open + 1) {
      key = key.substr(open + 1, close - open - 1);
    }
  }
  return Crc16(key) % kSlotCount;
}

std::vector<std::size_t> KeyPositions(const Command& command) {
  std::vector<std::size_t> positions;
  if (command.size() < 2) return positions;
  const auto& specs = Specs();
  KeySpec spec;
  if (auto it = specs.find(Upper(command[0])); it != specs.end()) spec = it->second;
  if (spec.keyless) return positions;
  // Signed, so that a negative `last` can be added to it.
  const long n = static_cast<long>(command.size());
  if (spec.numkeys_at > 0) {
    // An optional leading key (the destination of *STORE), then numkeys keys after the count.
    if (spec.first > 0) positions.push_back(static_cast<std::size_t>(spec.first));
    // The count is absent; a destination, if any, has already been reported.
    if (spec.numkeys_at >= n) return positions;
    // Text that is not a number gives 0 and so no counted keys. A count larger than the arguments
    // that follow is cut off by `i < n` below.
    long count = std::strtol(command[spec.numkeys_at].c_str(), nullptr, 10);
    for (long i = spec.numkeys_at + 1; i < n && count > 0; ++i, --count) {
      positions.push_back(static_cast<std::size_t>(i));
    }
    return positions;
  }
  // For MSET with two pairs n is 5, so -1 becomes 4 and step 2 gives positions 1 and 3. For BLPOP
  // with two keys n is 4, and -2 becomes 2.
  long last = spec.last < 0 ? n + spec.last : spec.last;
  for (long i = spec.first; i <= last && i < n; i += spec.step) {
    positions.push_back(static_cast<std::size_t>(i));
  }
  return positions;
}

Result<std::optional<int>> CommandSlot(const Command& command) {
  std::optional<int> slot;
  for (std::size_t pos : KeyPositions(command)) {
    int s = KeySlot(command[pos]);
    // The first key sets the slot; any later key that differs ends the search with an error.
    if (slot && *slot != s) {
      return Fail("CROSSSLOT Keys in request don't hash to the same slot",
                  ErrorKind::kInvalidArgument);
    }
    slot = s;
  }
  return slot;
}

}  // namespace orv::platform::redis
