/*
 * Turns a sequence of calls into Thrift bytes, appended to one buffer, in either of two encodings.
 * The compact writer packs integers as varints and field ids as steps, so it keeps a stack of last
 * ids for the open structs and holds back a flag field's header until its value is known. The
 * binary writer keeps no such state and writes fixed-width big-endian numbers. Both rely on the
 * caller for order: a header before its value or elements, and a StructEnd for each StructBegin.
 */
#include "platform/thrift/writer.hpp"

#include <bit>
#include <cstring>

namespace orv::platform::thrift {
namespace {

// Type codes of the compact protocol; a flag field carries its value in the code.
constexpr std::uint8_t kCompactTrue = 1;
constexpr std::uint8_t kCompactFalse = 2;

std::uint8_t CompactCode(Type type) {
  switch (type) {
    case Type::kBool:
      return kCompactTrue;
    case Type::kByte:
      return 3;
    case Type::kI16:
      return 4;
    case Type::kI32:
      return 5;
    case Type::kI64:
      return 6;
    case Type::kDouble:
      return 7;
    case Type::kString:
      return 8;
    case Type::kList:
      return 9;
    case Type::kStruct:
      return 12;
  }
  return 0;
}

// Numbered apart from the compact codes: a list is 15 here but 9 there.
std::uint8_t BinaryCode(Type type) {
  switch (type) {
    case Type::kBool:
      return 2;
    case Type::kByte:
      return 3;
    case Type::kDouble:
      return 4;
    case Type::kI16:
      return 6;
    case Type::kI32:
      return 8;
    case Type::kI64:
      return 10;
    case Type::kString:
      return 11;
    case Type::kStruct:
      return 12;
    case Type::kList:
      return 15;
  }
  return 0;
}

// Folds the sign into the lowest bit so that small negative numbers stay short as varints: -5
// becomes 9 and 5 becomes 10. For a negative value the right shift gives all ones, which flips the
// doubled bits.
std::uint64_t ZigZag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

constexpr std::uint8_t kCompactProtocolId = 0x82;
constexpr std::uint8_t kCompactVersion = 1;
constexpr std::uint32_t kBinaryVersion1 = 0x80010000;

}  // namespace

// Compact protocol.

void CompactWriter::Varint(std::uint64_t value) {
  // Seven bits go into each byte, lowest first, and the high bit says that more follow: 300
  // becomes 0xAC 0x02.
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

void CompactWriter::MessageBegin(std::string_view name, MessageType type, std::int32_t seqid) {
  out_.push_back(static_cast<char>(kCompactProtocolId));
  // The type takes the top three bits and the version the low five, so a one-way call gives 0x81.
  out_.push_back(static_cast<char>((static_cast<std::uint8_t>(type) << 5) | kCompactVersion));
  // Going through 32 unsigned bits keeps a negative id to five bytes instead of ten.
  Varint(static_cast<std::uint32_t>(seqid));
  String(name);
}

void CompactWriter::StructBegin() { last_ids_.push_back(0); }

void CompactWriter::StructEnd() {
  out_.push_back(0);
  if (!last_ids_.empty()) last_ids_.pop_back();
}

// A step of 1 to 15 shares a byte with the type: I32 field 1 at the start of a struct is 0x15.
// Other steps, such as 1 to 40, write the type alone and then the full id. The id stack must not
// be empty, which FieldBegin ensures.
void CompactWriter::FieldHeader(std::uint8_t compact_type, std::int16_t id) {
  std::int16_t& last = last_ids_.back();
  const int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | compact_type));
  } else {
    out_.push_back(static_cast<char>(compact_type));
    Varint(ZigZag(id));
  }
  last = id;
}

void CompactWriter::FieldBegin(Type type, std::int16_t id) {
  if (last_ids_.empty()) last_ids_.push_back(0);
  if (type == Type::kBool) {
    pending_bool_id_ = id;  // the header is written with the value
    return;
  }
  FieldHeader(CompactCode(type), id);
}

void CompactWriter::ListBegin(Type element, std::int32_t size) {
  const std::uint8_t code = CompactCode(element);
  // Sizes up to 14 fit beside the element code; 15 in the upper half says that the size follows,
  // so 20 I32 elements start with 0xF5 0x14.
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | code));
  } else {
    out_.push_back(static_cast<char>(0xf0 | code));
    Varint(static_cast<std::uint32_t>(size));
  }
}

void CompactWriter::Bool(bool value) {
  const std::uint8_t code = value ? kCompactTrue : kCompactFalse;
  if (pending_bool_id_ >= 0) {
    FieldHeader(code, pending_bool_id_);
    // Without this reset a later list element would be taken for a field's value and get a header.
    pending_bool_id_ = -1;
    return;
  }
  out_.push_back(static_cast<char>(code));  // a list element
}

void CompactWriter::I16(std::int16_t value) { Varint(ZigZag(value)); }
void CompactWriter::I32(std::int32_t value) { Varint(ZigZag(value)); }
void CompactWriter::I64(std::int64_t value) { Varint(ZigZag(value)); }

void CompactWriter::Double(double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  // Low byte first, the reverse of the binary writer's order.
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

void CompactWriter::String(std::string_view value) {
  Varint(value.size());
  out_.append(value);
}

// Binary protocol.

void BinaryWriter::BigEndian(std::uint64_t value, int bytes) {
  // Writes the low `bytes` bytes, highest first: 300 in two bytes is 0x01 0x2C.
  for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void BinaryWriter::MessageBegin(std::string_view name, MessageType type, std::int32_t seqid) {
  BigEndian(kBinaryVersion1 | static_cast<std::uint8_t>(type), 4);
  String(name);
  I32(seqid);
}

// A zero stands where the next field's type code would be, which ends the struct.
void BinaryWriter::StructEnd() { out_.push_back(0); }

void BinaryWriter::FieldBegin(Type type, std::int16_t id) {
  out_.push_back(static_cast<char>(BinaryCode(type)));
  I16(id);
}

void BinaryWriter::ListBegin(Type element, std::int32_t size) {
  out_.push_back(static_cast<char>(BinaryCode(element)));
  I32(size);
}

void BinaryWriter::Bool(bool value) { out_.push_back(value ? 1 : 0); }
void BinaryWriter::I16(std::int16_t value) { BigEndian(static_cast<std::uint16_t>(value), 2); }
void BinaryWriter::I32(std::int32_t value) { BigEndian(static_cast<std::uint32_t>(value), 4); }
void BinaryWriter::I64(std::int64_t value) { BigEndian(static_cast<std::uint64_t>(value), 8); }
void BinaryWriter::Double(double value) { BigEndian(std::bit_cast<std::uint64_t>(value), 8); }

void BinaryWriter::String(std::string_view value) {
  I32(static_cast<std::int32_t>(value.size()));
  out_.append(value);
}

}  // namespace orv::platform::thrift
