/*
 * Encodes span batches as Thrift structs, field by field, without generated code. The same struct
 * writers serve both protocols because they work on the abstract Writer: the agent form wraps the
 * batch in a call message in compact encoding, the collector form is the bare batch in binary. The
 * numbers passed to the writers are field ids of the public schema, and readers find fields by
 * them, so they must not be renumbered.
 */
#include "platform/jaeger/batch.hpp"

#include "platform/thrift/writer.hpp"

namespace orv::platform::jaeger {
namespace {

using thrift::Type;
using thrift::Writer;

void I64Field(Writer& out, std::int16_t id, std::int64_t value) {
  out.FieldBegin(Type::kI64, id);
  out.I64(value);
}

void StringField(Writer& out, std::int16_t id, std::string_view value) {
  out.FieldBegin(Type::kString, id);
  out.String(value);
}

// After the key and the kind comes just the one value field that the kind selects. Its id is the
// kind's number plus 3: kString (0) goes to field 3, kLong (3) to field 6, kBinary (4) to field 7.
// Text and binary share `text` and differ only in the id.
void WriteTag(Writer& out, const Tag& tag) {
  out.StructBegin();
  StringField(out, 1, tag.key);
  out.FieldBegin(Type::kI32, 2);
  out.I32(static_cast<std::int32_t>(tag.kind));
  switch (tag.kind) {
    case Tag::Kind::kString:
      StringField(out, 3, tag.text);
      break;
    case Tag::Kind::kDouble:
      out.FieldBegin(Type::kDouble, 4);
      out.Double(tag.real);
      break;
    case Tag::Kind::kBool:
      out.FieldBegin(Type::kBool, 5);
      out.Bool(tag.flag);
      break;
    case Tag::Kind::kLong:
      I64Field(out, 6, tag.number);
      break;
    case Tag::Kind::kBinary:
      StringField(out, 7, tag.text);
      break;
  }
  out.StructEnd();
}

void TagList(Writer& out, std::int16_t id, const std::vector<Tag>& tags) {
  out.FieldBegin(Type::kList, id);
  out.ListBegin(Type::kStruct, static_cast<std::int32_t>(tags.size()));
  for (const auto& tag : tags) WriteTag(out, tag);
}

void WriteSpan(Writer& out, const Span& span) {
  out.StructBegin();
  // Thrift has only signed integers. The cast keeps the bits, so an id of 0xFFFFFFFFFFFFFFFF
  // travels as -1 and reads back the same when taken as unsigned.
  I64Field(out, 1, static_cast<std::int64_t>(span.trace_id_low));
  I64Field(out, 2, static_cast<std::int64_t>(span.trace_id_high));
  I64Field(out, 3, static_cast<std::int64_t>(span.span_id));
  I64Field(out, 4, static_cast<std::int64_t>(span.parent_span_id));
  StringField(out, 5, span.operation_name);
  // Id 6, the schema's optional references to other spans, is not written; a gap in the ids is
  // allowed.
  out.FieldBegin(Type::kI32, 7);
  out.I32(span.flags);
  I64Field(out, 8, span.start_time);
  I64Field(out, 9, span.duration);
  if (!span.tags.empty()) TagList(out, 10, span.tags);
  if (!span.logs.empty()) {
    out.FieldBegin(Type::kList, 11);
    out.ListBegin(Type::kStruct, static_cast<std::int32_t>(span.logs.size()));
    for (const auto& log : span.logs) {
      out.StructBegin();
      I64Field(out, 1, log.timestamp);
      // Written even when empty, unlike a span's own tags, because the schema requires a log's
      // fields.
      TagList(out, 2, log.fields);
      out.StructEnd();
    }
  }
  out.StructEnd();
}

void WriteBatch(Writer& out, const Batch& batch) {
  out.StructBegin();
  out.FieldBegin(Type::kStruct, 1);
  out.StructBegin();
  StringField(out, 1, batch.process.service_name);
  if (!batch.process.tags.empty()) TagList(out, 2, batch.process.tags);
  out.StructEnd();
  out.FieldBegin(Type::kList, 2);
  // The span list is required too, so a batch without spans still encodes; the agent sender
  // measures its frame with such a batch.
  out.ListBegin(Type::kStruct, static_cast<std::int32_t>(batch.spans.size()));
  for (const auto& span : batch.spans) WriteSpan(out, span);
  // Tests for presence, not for the value: a sequence number of 0 is still written.
  if (batch.seq_no) I64Field(out, 3, *batch.seq_no);
  if (batch.stats) {
    out.FieldBegin(Type::kStruct, 4);
    out.StructBegin();
    I64Field(out, 1, batch.stats->full_queue_dropped_spans);
    I64Field(out, 2, batch.stats->too_large_dropped_spans);
    I64Field(out, 3, batch.stats->failed_to_emit_spans);
    out.StructEnd();
  }
  out.StructEnd();
}

}  // namespace

Tag Tag::String(std::string key, std::string value) {
  return {.key = std::move(key), .kind = Kind::kString, .text = std::move(value)};
}
Tag Tag::Double(std::string key, double value) {
  return {.key = std::move(key), .kind = Kind::kDouble, .real = value};
}
Tag Tag::Bool(std::string key, bool value) {
  return {.key = std::move(key), .kind = Kind::kBool, .flag = value};
}
Tag Tag::Long(std::string key, std::int64_t value) {
  return {.key = std::move(key), .kind = Kind::kLong, .number = value};
}

std::string EncodeAgentBatch(const Batch& batch, std::int32_t seqid) {
  thrift::CompactWriter out;
  out.MessageBegin("emitBatch", thrift::MessageType::kOneway, seqid);
  // A Thrift call carries its arguments as a struct of their own, and the batch is argument 1.
  out.StructBegin();  // the call's arguments
  out.FieldBegin(Type::kStruct, 1);
  WriteBatch(out, batch);
  out.StructEnd();
  return out.Take();
}

std::string EncodeCollectorBatch(const Batch& batch) {
  thrift::BinaryWriter out;
  WriteBatch(out, batch);
  return out.Take();
}

// Encodes the span in full and counts the bytes, with the same compact writer as EncodeAgentBatch.
// The size therefore follows any change to WriteSpan, at the price of encoding each sent span
// twice.
std::size_t AgentSpanSize(const Span& span) {
  thrift::CompactWriter out;
  WriteSpan(out, span);
  return out.bytes().size();
}

}  // namespace orv::platform::jaeger
