/*
 * Checks both writers by encoding sample values and having a separate decoder turn the bytes back
 * into JSON. WriteSample works on the abstract writer, so one sequence of calls feeds both
 * protocols and one expected value serves both. The second test covers the message envelope around
 * a struct with one field.
 */
#include "platform/thrift/writer.hpp"

#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "tests/support/jaeger_standin.hpp"

namespace orv::platform::thrift {
namespace {

using record::Json;

// A struct that reaches the protocols' corners: field ids that are far apart and go down,
// negative numbers, flag fields and flag elements, a long list, nested structs.
void WriteSample(Writer& out) {
  out.StructBegin();
  out.FieldBegin(Type::kI32, 1);
  out.I32(-5);
  out.FieldBegin(Type::kI64, 40);  // more than 15 after the last id
  // Its magnitude is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would show.
  out.I64(-9007199254740993);
  out.FieldBegin(Type::kBool, 41);
  out.Bool(true);
  out.FieldBegin(Type::kBool, 42);
  out.Bool(false);
  out.FieldBegin(Type::kDouble, 43);
  out.Double(-0.25);
  out.FieldBegin(Type::kString, 44);
  // Six bytes for five characters: the length prefix has to count bytes.
  out.String("h\xc3\xa9llo");
  out.FieldBegin(Type::kList, 45);
  out.ListBegin(Type::kI32, 20);  // the long list form
  for (int i = 0; i < 20; ++i) out.I32(i * 1000);
  out.FieldBegin(Type::kList, 46);
  // These flags have no field header to carry them, so the compact writer must write each as a
  // byte of its own.
  out.ListBegin(Type::kBool, 3);
  out.Bool(true);
  out.Bool(false);
  out.Bool(true);
  out.FieldBegin(Type::kStruct, 47);
  // Ids count from 0 again in the inner struct. After it ends, the compact writer must resume from
  // 47, so the step to id 2 is negative and takes the long header.
  out.StructBegin();
  out.FieldBegin(Type::kI16, 300);
  out.I16(-300);
  out.StructEnd();
  out.FieldBegin(Type::kI16, 2);  // an id below the last one
  out.I16(7);
  out.StructEnd();
}

TEST(ThriftWriter, BothProtocolsReadBackByAnIndependentReader) {
  Json list = Json::array();
  for (int i = 0; i < 20; ++i) list.push_back(i * 1000);
  const Json expected = {{"1", -5},
                         {"40", -9007199254740993},
                         {"41", true},
                         {"42", false},
                         {"43", -0.25},
                         {"44", "h\xc3\xa9llo"},
                         {"45", list},
                         {"46", {true, false, true}},
                         {"47", {{"300", -300}}},
                         {"2", 7}};
  CompactWriter compact;
  WriteSample(compact);
  BinaryWriter binary;
  WriteSample(binary);
  for (auto [name, bytes, is_compact] : {std::tuple{"compact", compact.bytes(), true},
                                         std::tuple{"binary", binary.bytes(), false}}) {
    Json decoded = test_support::DecodeThriftWithPython(bytes, is_compact, false);
    EXPECT_EQ(decoded["value"], expected) << name << ": " << decoded.dump();
    EXPECT_EQ(decoded["rest"], 0) << name;
  }
}

TEST(ThriftWriter, OneWayCallEnvelope) {
  for (bool is_compact : {true, false}) {
    std::unique_ptr<Writer> out;
    if (is_compact) {
      out = std::make_unique<CompactWriter>();
    } else {
      out = std::make_unique<BinaryWriter>();
    }
    // As a varint 300 needs two bytes, so the compact case also covers a sequence id that spills
    // over.
    out->MessageBegin("emitBatch", MessageType::kOneway, 300);
    out->StructBegin();
    out->FieldBegin(Type::kString, 1);
    out->String("x");
    out->StructEnd();
    Json decoded = test_support::DecodeThriftWithPython(out->bytes(), is_compact, true);
    EXPECT_EQ(decoded["call"], "emitBatch") << decoded.dump();
    EXPECT_EQ(decoded["type"], 4);
    EXPECT_EQ(decoded["seqid"], 300);
    EXPECT_EQ(decoded["value"], Json({{"1", "x"}}));
  }
}

}  // namespace
}  // namespace orv::platform::thrift
