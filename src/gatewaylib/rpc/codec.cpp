/*
 * Turns Value trees into length-prefixed binary messages and back. Encoder::Encode writes a
 * length, then definitions of record types not sent before, then the tagged value; Decoder::Next
 * waits for a whole message, stores its definitions and rebuilds the value through Get. Both sides
 * keep a type table that grows from message to message, so one decoder must read all messages of
 * one encoder, in order. Tag numbers and number forms must change on both sides together.
 */
#include "gatewaylib/rpc/codec.hpp"

#include <cstring>

#include "gatewaylib/rpc/records.hpp"

namespace orv::gatewaylib::rpc {
namespace {

// Bounds the recursion in Put and Get alike. The outermost value is depth 0, so a value at depth
// 64 passes and one at 65 fails on either side.
constexpr int kMaxDepth = 64;

// The byte in front of each value, part of the wire format. kDefinition does not mark a value: it
// is accepted only at the start of a message, and Get rejects it as unknown.
enum Tag : unsigned char {
  kNil = 0x00,
  kFalse = 0x01,
  kTrue = 0x02,
  kInt = 0x03,
  kUint = 0x04,
  kFloat = 0x05,
  kText = 0x06,
  kList = 0x07,
  kMap = 0x08,
  kRecord = 0x09,
  kDefinition = 0x10,
};

void PutText(std::string& out, std::string_view text) {
  PutUvarint(out, text.size());
  out.append(text);
}

Error Broken(std::string what) {
  return Error("rpc: cannot decode message: " + std::move(what), ErrorKind::kProtocol);
}

}  // namespace

// Writes 7 bits per byte, lowest first, with the high bit set on all but the last: 300 becomes
// 0xac 0x02, and 0 takes one byte.
void PutUvarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Builds both parts aside because the length comes first and a record deep in the value may still
// add a definition. On failure out is untouched and the type table is restored; otherwise later
// messages would use ids the other side never saw defined. The value true alone gives the two
// bytes 0x01 0x02.
Status Encoder::Encode(const Value& value, std::string& out) {
  std::string defs;
  std::string body;
  auto saved = types_;  // a failed message defines nothing
  if (auto ok = Put(value, defs, body, 0); !ok) {
    types_ = std::move(saved);
    return ok;
  }
  PutUvarint(out, defs.size() + body.size());
  out += defs;
  out += body;
  return {};
}

Status Encoder::Put(const Value& value, std::string& defs, std::string& body, int depth) {
  if (depth > kMaxDepth) return Fail("rpc: value nested too deeply", ErrorKind::kInvalidArgument);
  // The case numbers are positions in Value's variant, so reordering its alternatives breaks this
  // switch.
  switch (value.v.index()) {
    case 0:
      body.push_back(kNil);
      return {};
    case 1:
      body.push_back(std::get<bool>(value.v) ? kTrue : kFalse);
      return {};
    case 2: {
      auto i = std::get<std::int64_t>(value.v);
      body.push_back(kInt);
      // Zigzag keeps small negative numbers short: -3 gives 5 and 3 gives 6, each one byte after
      // the tag.
      PutUvarint(body, (static_cast<std::uint64_t>(i) << 1) ^ static_cast<std::uint64_t>(i >> 63));
      return {};
    }
    case 3:
      body.push_back(kUint);
      PutUvarint(body, std::get<std::uint64_t>(value.v));
      return {};
    case 4: {
      std::uint64_t bits;
      double d = std::get<double>(value.v);
      std::memcpy(&bits, &d, sizeof bits);
      body.push_back(kFloat);
      // Shifting fixes the order as lowest byte first on any host: 1.0 ends in 0xf0 0x3f.
      for (int i = 0; i < 8; ++i) body.push_back(static_cast<char>(bits >> (8 * i)));
      return {};
    }
    case 5:
      body.push_back(kText);
      PutText(body, std::get<std::string>(value.v));
      return {};
    case 6: {
      const auto& list = std::get<ValueList>(value.v);
      body.push_back(kList);
      PutUvarint(body, list.size());
      for (const auto& e : list) {
        if (auto ok = Put(e, defs, body, depth + 1); !ok) return ok;
      }
      return {};
    }
    case 7: {
      const auto& map = std::get<ValueMap>(value.v);
      body.push_back(kMap);
      PutUvarint(body, map.size());
      for (const auto& [key, e] : map) {
        PutText(body, key);
        if (auto ok = Put(e, defs, body, depth + 1); !ok) return ok;
      }
      return {};
    }
    default: {
      const RecordValue* r = value.AsRecord();
      if (!r) {
        body.push_back(kNil);
        return {};
      }
      if (r->type_name.empty() || !TypeRegistry::Global().Known(r->type_name)) {
        return Fail("rpc: type not registered: " +
                        (r->type_name.empty() ? std::string("(unnamed record)") : r->type_name),
                    ErrorKind::kInvalidArgument);
      }
      std::string key = r->type_name;
      // The key covers the field names too, so one type name with two field lists gets two ids.
      // The NUL keeps {"ab"} apart from {"a", "b"}.
      for (const auto& [name, e] : r->fields) key += '\0' + name;
      auto [it, added] = types_.try_emplace(key, types_.size() + 1);
      if (added) {
        defs.push_back(kDefinition);
        PutUvarint(defs, it->second);
        PutText(defs, r->type_name);
        PutUvarint(defs, r->fields.size());
        for (const auto& [name, e] : r->fields) PutText(defs, name);
      }
      body.push_back(kRecord);
      PutUvarint(body, it->second);
      // Only values go into the body; the decoder pairs them with the defined names by position.
      for (const auto& [name, e] : r->fields) {
        if (auto ok = Put(e, defs, body, depth + 1); !ok) return ok;
      }
      return {};
    }
  }
}

// Reads one payload; every read checks the bytes left.
class Decoder::Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Done() const { return at_ == bytes_.size(); }
  // The -1 at the end equals no tag, so the definition loop in Next stops there and Get reports
  // the missing value.
  int Peek() const { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_]) : -1; }
  std::size_t Left() const { return bytes_.size() - at_; }

  Result<unsigned char> Byte() {
    if (at_ >= bytes_.size()) return std::unexpected(Broken("unexpected end of message"));
    return static_cast<unsigned char>(bytes_[at_++]);
  }
  Result<std::uint64_t> Uvarint() {
    std::uint64_t v = 0;
    // Ten bytes at most, with shifts 0 to 63; a tenth byte that still has its high bit set is an
    // error.
    for (int shift = 0; shift < 64; shift += 7) {
      auto b = Byte();
      if (!b) return std::unexpected(b.error());
      v |= static_cast<std::uint64_t>(*b & 0x7f) << shift;
      if (!(*b & 0x80)) return v;
    }
    return std::unexpected(Broken("varint too long"));
  }
  // A count of items each at least one byte long: never more than the bytes left.
  Result<std::size_t> Count() {
    auto n = Uvarint();
    if (!n) return std::unexpected(n.error());
    // Compared before the cast and before the callers reserve, so a huge count fails here rather
    // than in an allocation.
    if (*n > Left()) return std::unexpected(Broken("count beyond the message"));
    return static_cast<std::size_t>(*n);
  }
  Result<std::string> Text() {
    auto n = Uvarint();
    if (!n) return std::unexpected(n.error());
    if (*n > Left()) return std::unexpected(Broken("text beyond the message"));
    std::string s(bytes_.substr(at_, *n));
    at_ += *n;
    return s;
  }
  Result<std::string_view> Raw(std::size_t n) {
    if (n > Left()) return std::unexpected(Broken("unexpected end of message"));
    auto s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Returns nullopt while the message is incomplete, leaving at_ alone so that the next call starts
// again at the length.
Result<std::optional<Value>> Decoder::Next() {
  // The length prefix: up to 10 bytes.
  std::uint64_t length = 0;
  std::size_t pos = at_;
  int shift = 0;
  while (true) {
    if (pos >= buffer_.size()) return std::nullopt;
    auto b = static_cast<unsigned char>(buffer_[pos++]);
    if (shift >= 64) return std::unexpected(Broken("varint too long"));
    length |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  // Tested before waiting for the body, so an oversized message is refused from its prefix alone.
  if (length > max_message_) {
    return std::unexpected(Error("rpc: message of " + std::to_string(length) +
                                     " bytes exceeds the limit of " + std::to_string(max_message_),
                                 ErrorKind::kProtocol));
  }
  if (buffer_.size() - pos < length) return std::nullopt;
  Reader in(std::string_view(buffer_).substr(pos, length));
  // A lambda, so that each early return still reaches the lines below, which step over the message
  // whether or not it decoded.
  auto value = [&]() -> Result<Value> {
    while (in.Peek() == kDefinition) {
      (void)in.Byte();
      auto id = in.Uvarint();
      if (!id) return std::unexpected(id.error());
      auto name = in.Text();
      if (!name) return std::unexpected(name.error());
      auto count = in.Count();
      if (!count) return std::unexpected(count.error());
      Definition def{*name, {}};
      for (std::size_t i = 0; i < *count; ++i) {
        auto field = in.Text();
        if (!field) return std::unexpected(field.error());
        def.fields.push_back(std::move(*field));
      }
      if (!TypeRegistry::Global().Known(def.name)) {
        return std::unexpected(Broken("type not registered: " + def.name));
      }
      if (!types_.emplace(*id, std::move(def)).second) {
        return std::unexpected(Broken("type " + std::to_string(*id) + " defined twice"));
      }
    }
    auto v = Get(in, 0);
    if (v && !in.Done()) return std::unexpected(Broken("bytes after the value"));
    return v;
  }();
  // Done only after the value is built, since the Reader looks into buffer_. Erasing once more
  // than half is consumed moves fewer bytes than it drops; until then at_ marks where the next
  // message starts.
  at_ = pos + length;
  if (at_ > buffer_.size() / 2) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  if (!value) return std::unexpected(value.error());
  return std::optional<Value>(std::move(*value));
}

// Reads one tagged value and, for lists, maps and records, calls itself a level deeper; the first
// error ends the whole message.
Result<Value> Decoder::Get(Reader& in, int depth) {
  if (depth > kMaxDepth) return std::unexpected(Broken("value nested too deeply"));
  auto tag = in.Byte();
  if (!tag) return std::unexpected(tag.error());
  switch (*tag) {
    case kNil:
      return Value();
    case kFalse:
      return Value(false);
    case kTrue:
      return Value(true);
    case kInt: {
      auto z = in.Uvarint();
      if (!z) return std::unexpected(z.error());
      // Undoes the zigzag: 5 gives 2 ^ all ones = -3, and 6 gives 3 ^ 0 = 3.
      return Value(static_cast<std::int64_t>((*z >> 1) ^ (~(*z & 1) + 1)));
    }
    case kUint: {
      auto u = in.Uvarint();
      if (!u) return std::unexpected(u.error());
      return Value(*u);
    }
    case kFloat: {
      auto raw = in.Raw(8);
      if (!raw) return std::unexpected(raw.error());
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) {
        bits |= static_cast<std::uint64_t>(static_cast<unsigned char>((*raw)[i])) << (8 * i);
      }
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Value(d);
    }
    case kText: {
      auto text = in.Text();
      if (!text) return std::unexpected(text.error());
      return Value(std::move(*text));
    }
    case kList: {
      auto count = in.Count();
      if (!count) return std::unexpected(count.error());
      ValueList list;
      list.reserve(*count);
      for (std::size_t i = 0; i < *count; ++i) {
        auto e = Get(in, depth + 1);
        if (!e) return e;
        list.push_back(std::move(*e));
      }
      return Value(std::move(list));
    }
    case kMap: {
      auto count = in.Count();
      if (!count) return std::unexpected(count.error());
      ValueMap map;
      map.reserve(*count);
      for (std::size_t i = 0; i < *count; ++i) {
        auto key = in.Text();
        if (!key) return std::unexpected(key.error());
        auto e = Get(in, depth + 1);
        if (!e) return e;
        map.emplace_back(std::move(*key), std::move(*e));
      }
      return Value(std::move(map));
    }
    case kRecord: {
      auto id = in.Uvarint();
      if (!id) return std::unexpected(id.error());
      auto def = types_.find(*id);
      if (def == types_.end()) {
        return std::unexpected(Broken("record of undefined type " + std::to_string(*id)));
      }
      auto r = std::make_shared<RecordValue>();
      r->type_name = def->second.name;
      r->fields.reserve(def->second.fields.size());
      for (const auto& field : def->second.fields) {
        auto e = Get(in, depth + 1);
        if (!e) return e;
        r->fields.emplace_back(field, std::move(*e));
      }
      return Value(std::move(r));
    }
    default:
      return std::unexpected(Broken("unknown value tag " + std::to_string(*tag)));
  }
}

}  // namespace orv::gatewaylib::rpc
