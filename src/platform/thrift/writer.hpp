#pragma once
// Writes Thrift values in the compact or the binary protocol: structs of numbered fields,
// lists, strings, numbers and flags, and the envelope of a one-way call. The code that lays
// out a record is written once against `Writer` and serves both protocols.
//
//   CompactWriter out;
//   out.MessageBegin("emitBatch", MessageType::kOneway, 1);
//   out.StructBegin();                      // the call's arguments
//   out.FieldBegin(Type::kI64, 1);
//   out.I64(42);
//   out.StructEnd();                        // the stop field
//   send(out.bytes());
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::thrift {

enum class Type : std::uint8_t { kBool, kByte, kDouble, kI16, kI32, kI64, kString, kStruct, kList };
enum class MessageType : std::uint8_t { kCall = 1, kReply = 2, kException = 3, kOneway = 4 };

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void MessageBegin(std::string_view name, MessageType type, std::int32_t seqid) = 0;
  virtual void StructBegin() = 0;
  // Writes the stop field that ends the struct.
  virtual void StructEnd() = 0;
  // The header of a field; its value follows (a flag field's value too: call Bool).
  virtual void FieldBegin(Type type, std::int16_t id) = 0;
  virtual void ListBegin(Type element, std::int32_t size) = 0;
  virtual void Bool(bool value) = 0;
  virtual void I16(std::int16_t value) = 0;
  virtual void I32(std::int32_t value) = 0;
  virtual void I64(std::int64_t value) = 0;
  virtual void Double(double value) = 0;
  virtual void String(std::string_view value) = 0;

  const std::string& bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 protected:
  std::string out_;
};

class CompactWriter final : public Writer {
 public:
  void MessageBegin(std::string_view name, MessageType type, std::int32_t seqid) override;
  void StructBegin() override;
  void StructEnd() override;
  void FieldBegin(Type type, std::int16_t id) override;
  void ListBegin(Type element, std::int32_t size) override;
  void Bool(bool value) override;
  void I16(std::int16_t value) override;
  void I32(std::int32_t value) override;
  void I64(std::int64_t value) override;
  void Double(double value) override;
  void String(std::string_view value) override;

 private:
  void FieldHeader(std::uint8_t compact_type, std::int16_t id);
  void Varint(std::uint64_t value);

  std::vector<std::int16_t> last_ids_;  // the last field id of each open struct
  std::int16_t pending_bool_id_ = -1;   // a flag field waits for its value
};

class BinaryWriter final : public Writer {
 public:
  void MessageBegin(std::string_view name, MessageType type, std::int32_t seqid) override;
  void StructBegin() override {}
  void StructEnd() override;
  void FieldBegin(Type type, std::int16_t id) override;
  void ListBegin(Type element, std::int32_t size) override;
  void Bool(bool value) override;
  void I16(std::int16_t value) override;
  void I32(std::int32_t value) override;
  void I64(std::int64_t value) override;
  void Double(double value) override;
  void String(std::string_view value) override;

 private:
  void BigEndian(std::uint64_t value, int bytes);
};

}  // namespace orv::platform::thrift
