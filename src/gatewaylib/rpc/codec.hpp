#pragma once
// The record codec of the RPC link: one stream of messages in each direction, each message a
// length (unsigned varint) and a payload, the payload the definitions of record types that are
// new on this stream followed by one value.
//
// A record type is defined once per stream (a number, its registered name and its field names)
// and its values refer to it by number; every value carries its kind, so a decoder matches
// fields by name and sees a wrong kind for what it is. The encoder refuses a record whose type
// is not registered, the decoder a definition under a name not registered.
//
// Payload bytes: 0x00 nil, 0x01 false, 0x02 true, 0x03 int (zigzag varint), 0x04 uint (varint),
// 0x05 float (8 bytes, IEEE 754, little endian), 0x06 text (varint length, bytes), 0x07 list
// (varint count, values), 0x08 map (varint count, then text key without tag and value each),
// 0x09 record (varint type number, then the values of its fields in definition order),
// 0x10 definition (varint type number, name, varint field count, field names; names as text
// without tag).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gatewaylib/rpc/value.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::rpc {

inline constexpr std::size_t kDefaultMaxMessage = std::size_t{64} << 20;

class Encoder {
 public:
  // Appends one message to `out`; nothing is appended on failure.
  Status Encode(const Value& value, std::string& out);

 private:
  Status Put(const Value& value, std::string& defs, std::string& body, int depth);
  std::unordered_map<std::string, std::uint64_t> types_;  // name and fields -> number
};

class Decoder {
 public:
  Decoder() = default;
  explicit Decoder(std::size_t max_message) : max_message_(max_message) {}

  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // Bytes fed and not yet taken by whole messages.
  std::size_t Buffered() const { return buffer_.size() - at_; }
  // The next whole message; nothing while its bytes are still incomplete; an error for a
  // stream that cannot be read on (the decoder is not usable after it).
  Result<std::optional<Value>> Next();

 private:
  struct Definition {
    std::string name;
    std::vector<std::string> fields;
  };
  class Reader;
  Result<Value> Get(Reader& in, int depth);

  std::size_t max_message_ = kDefaultMaxMessage;
  std::string buffer_;
  std::size_t at_ = 0;
  std::unordered_map<std::uint64_t, Definition> types_;
};

// The varint of `v` appended to `out` (7 bits a byte, low first).
void PutUvarint(std::string& out, std::uint64_t v);

}  // namespace orv::gatewaylib::rpc
