/*
 * Converts session records to and from MessagePack by walking their field descriptions, so no
 * record has code of its own here. Writing goes from ToMsgPack through Packed to WriteRecord,
 * which calls WriteValue per field; that picks the form by the member's type and comes back to
 * WriteRecord for nested records. Reading first parses the whole input into an object tree in
 * Unpacked, then ReadRecord matches keys to fields and ReadValue converts by type. Both directions
 * ask HasMsgPackKey which fields take part. The first failed Status ends a read and travels up
 * unchanged.
 */
#include "gatewaylib/user/msgpack_form.hpp"

#include <msgpack/pack.hpp>
#include <msgpack/sbuffer.hpp>
#include <msgpack/unpack.hpp>

#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "lib/record/record.hpp"

namespace orv::gatewaylib::user {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// The session's member that has no MessagePack key.
constexpr std::string_view kNoMsgPackKey = "session_lifetime";

// These traits choose the branch in WriteValue and ReadValue. They match the exact template only,
// so a class derived from one of the containers would not be taken for a list or map.
template <class T>
struct IsNullableList : std::false_type {};
template <class T>
struct IsNullableList<record::NullableList<T>> : std::true_type {};
template <class T>
struct IsNullableMap : std::false_type {};
template <class T>
struct IsNullableMap<record::NullableMap<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The length is narrowed to 32 bits, the widest MessagePack has, so a text must stay below 4 GiB.
void WriteText(Packer& pk, std::string_view text) {
  pk.pack_str(static_cast<std::uint32_t>(text.size()));
  pk.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Shifting instead of copying memory makes the result independent of the machine's byte order:
// 0x0102 in 4 bytes gives 00 00 01 02.
void WriteBigEndian(char* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
}

// Always float 64 (0xcb and the IEEE bits), whole numbers too.
void WriteFloat64(msgpack::sbuffer& buffer, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char out[9];
  out[0] = static_cast<char>(0xcb);
  WriteBigEndian(out + 1, bits, 8);
  // These bytes bypass the packer and go straight to the buffer it writes to, so `buffer` must be
  // the one the packer was built on. The value 1.0 gives cb 3f f0 and six zero bytes.
  buffer.write(out, sizeof out);
}

// The MessagePack timestamp (extension -1) in its shortest form: 32 bits of seconds, 64 bits
// of nanoseconds and seconds, or 96 bits for seconds outside 0 to 2^34 (the zero time too).
void WriteTimestamp(Packer& pk, const record::Time& t) {
  const std::int64_t seconds = t.UnixSeconds();
  const auto nanos = static_cast<std::uint32_t>(t.Nanos());
  char body[12];
  if (seconds >= 0 && (seconds >> 34) == 0) {
    if (nanos == 0 && (seconds >> 32) == 0) {
      WriteBigEndian(body, static_cast<std::uint64_t>(seconds), 4);
      pk.pack_ext(4, -1);
      pk.pack_ext_body(body, 4);
      return;
    }
    // Nanoseconds up to 999999999 fit the upper 30 bits, and the test above keeps the seconds
    // within the lower 34, so the two cannot overlap. For 2^33 seconds and 5 ns the value is
    // 0x1600000000.
    WriteBigEndian(body, (static_cast<std::uint64_t>(nanos) << 34) |
                             static_cast<std::uint64_t>(seconds), 8);
    pk.pack_ext(8, -1);
    pk.pack_ext_body(body, 8);
    return;
  }
  // In the 96-bit form the nanoseconds come first and the seconds follow as a signed number, so -1
  // is written as eight ff bytes.
  WriteBigEndian(body, nanos, 4);
  WriteBigEndian(body + 4, static_cast<std::uint64_t>(seconds), 8);
  pk.pack_ext(12, -1);
  pk.pack_ext_body(body, 12);
}

// The form follows the kind of number the JSON value holds: a float 2.0 stays a float and is not
// shortened to an integer. Arrays and objects recurse with no depth limit here, while Unpacked
// accepts only 64 levels of nesting.
void WriteJson(Packer& pk, msgpack::sbuffer& buffer, const record::Json& j) {
  switch (j.type()) {
    case record::Json::value_t::null:
    case record::Json::value_t::discarded: pk.pack_nil(); break;
    case record::Json::value_t::boolean: j.get<bool>() ? pk.pack_true() : pk.pack_false(); break;
    case record::Json::value_t::number_integer: pk.pack_int64(j.get<std::int64_t>()); break;
    case record::Json::value_t::number_unsigned: pk.pack_uint64(j.get<std::uint64_t>()); break;
    case record::Json::value_t::number_float: WriteFloat64(buffer, j.get<double>()); break;
    case record::Json::value_t::string: WriteText(pk, j.get_ref<const std::string&>()); break;
    case record::Json::value_t::array:
      pk.pack_array(static_cast<std::uint32_t>(j.size()));
      for (const auto& item : j) WriteJson(pk, buffer, item);
      break;
    case record::Json::value_t::object:
      pk.pack_map(static_cast<std::uint32_t>(j.size()));
      for (const auto& [key, item] : j.items()) {
        WriteText(pk, key);
        WriteJson(pk, buffer, item);
      }
      break;
    case record::Json::value_t::binary:
      pk.pack_bin(static_cast<std::uint32_t>(j.get_binary().size()));
      pk.pack_bin_body(reinterpret_cast<const char*>(j.get_binary().data()),
                       static_cast<std::uint32_t>(j.get_binary().size()));
      break;
  }
}

// Counting, writing and reading all use this one test. If they differed, the map header would
// announce a wrong number of members or a key would be written that reading ignores.
template <class F>
bool HasMsgPackKey(const F& field) {
  return !field.options.Has(record::kJsonSkip) && field.json != kNoMsgPackKey;
}

// Declared ahead because WriteRecord and WriteValue call each other.
template <class T>
void WriteValue(Packer& pk, msgpack::sbuffer& buffer, const T& v);

template <class R>
void WriteRecord(Packer& pk, msgpack::sbuffer& buffer, const R& r) {
  // A map's header carries its size and precedes the members, so a first walk counts the fields
  // that the second one writes.
  std::uint32_t count = 0;
  record::ForEachField<R>([&](const auto& field) { count += HasMsgPackKey(field) ? 1 : 0; });
  pk.pack_map(count);
  record::ForEachField<R>([&](const auto& field) {
    if (!HasMsgPackKey(field)) return;
    WriteText(pk, field.json);
    WriteValue(pk, buffer, field.Get(r));
  });
}

template <class T>
void WriteValue(Packer& pk, msgpack::sbuffer& buffer, const T& v) {
  // bool is an integral type as well, so it has to be tested before the integers or it would be
  // packed as 0 or 1.
  if constexpr (std::is_same_v<T, bool>) {
    v ? pk.pack_true() : pk.pack_false();
  } else if constexpr (std::is_integral_v<T>) {
    pk.pack_int64(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    WriteFloat64(buffer, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    WriteText(pk, v);
  } else if constexpr (std::is_same_v<T, record::Time>) {
    WriteTimestamp(pk, v);
  } else if constexpr (std::is_same_v<T, record::Json>) {
    WriteJson(pk, buffer, v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      pk.pack_nil();
    } else {
      WriteValue(pk, buffer, *v);
    }
  } else if constexpr (IsNullableList<T>::value) {
    // A null list becomes c0, and an empty one that was set becomes 90. ReadValue keeps the two
    // apart in the same way.
    if (v.IsNull()) {
      pk.pack_nil();
      return;
    }
    pk.pack_array(static_cast<std::uint32_t>(v.size()));
    for (const auto& item : v) WriteValue(pk, buffer, item);
  } else if constexpr (IsNullableMap<T>::value) {
    if (v.IsNull()) {
      pk.pack_nil();
      return;
    }
    pk.pack_map(static_cast<std::uint32_t>(v.size()));
    for (const auto& [key, item] : v) {
      WriteText(pk, key);
      WriteValue(pk, buffer, item);
    }
  } else {
    // A member type without a branch above stops the build here instead of being dropped from the
    // output.
    static_assert(record::IsRecord<T>, "no MessagePack form for this member type");
    WriteRecord(pk, buffer, v);
  }
}

template <class R>
std::string Packed(const R& r) {
  msgpack::sbuffer buffer(256);
  Packer pk(buffer);
  WriteRecord(pk, buffer, r);
  // Built with the size, because packed data may contain NUL bytes.
  return std::string(buffer.data(), buffer.size());
}

// Reading.

using Object = msgpack::object;

// `key` names the nearest record member. The outermost record has none, so input that is no map at
// all reports the member "".
Status WrongType(std::string_view key, std::string_view wanted) {
  return Fail("MessagePack member \"" + std::string(key) + "\" is not " + std::string(wanted),
              ErrorKind::kInvalidArgument);
}

std::uint64_t ReadBigEndian(const char* in, int bytes) {
  std::uint64_t value = 0;
  // Plain char may be signed; without the cast a byte such as ff would be sign-extended and set
  // all the higher bits.
  for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(in[i]);
  return value;
}

Status ReadTimestamp(const Object& o, std::string_view key, record::Time& out) {
  if (o.type == msgpack::type::NIL) {
    out = record::Time();
    return Ok();
  }
  if (o.type != msgpack::type::EXT || o.via.ext.type() != -1) return WrongType(key, "a timestamp");
  const char* data = o.via.ext.data();
  switch (o.via.ext.size) {
    case 4: out = record::Time::FromUnix(static_cast<std::int64_t>(ReadBigEndian(data, 4))); break;
    case 8: {
      std::uint64_t both = ReadBigEndian(data, 8);
      // Undoes the packing of the 64-bit form: 0x1600000000 has 2^33 in its lower 34 bits and 5
      // above them.
      out = record::Time::FromUnix(static_cast<std::int64_t>(both & ((1ULL << 34) - 1)),
                                   static_cast<std::int32_t>(both >> 34));
      break;
    }
    case 12:
      out = record::Time::FromUnix(static_cast<std::int64_t>(ReadBigEndian(data + 4, 8)),
                                   static_cast<std::int32_t>(ReadBigEndian(data, 4)));
      break;
    default: return WrongType(key, "a timestamp");
  }
  // The 30-bit field reaches 1073741823, and the 32-bit one can turn negative in the cast, so both
  // bounds are tested. `out` is already overwritten at this point; the caller's record is not,
  // since Unpacked fills one of its own.
  if (out.Nanos() < 0 || out.Nanos() > 999999999) return WrongType(key, "a timestamp");
  return Ok();
}

// Integers come back by sign: any non-negative one becomes an unsigned JSON number, even if it was
// written from a signed 3. Nested values are read with the outer `key`, so an error deep inside
// metadata names the member and not the inner key.
Status ReadJson(const Object& o, std::string_view key, record::Json& out) {
  switch (o.type) {
    case msgpack::type::NIL: out = nullptr; return Ok();
    case msgpack::type::BOOLEAN: out = o.via.boolean; return Ok();
    case msgpack::type::POSITIVE_INTEGER: out = o.via.u64; return Ok();
    case msgpack::type::NEGATIVE_INTEGER: out = o.via.i64; return Ok();
    case msgpack::type::FLOAT32:
    // The library widens a float 32 to double while parsing, so both forms are read from f64.
    case msgpack::type::FLOAT64: out = o.via.f64; return Ok();
    case msgpack::type::STR: out = std::string(o.via.str.ptr, o.via.str.size); return Ok();
    case msgpack::type::ARRAY: {
      out = record::Json::array();
      for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
        record::Json item;
        if (auto read = ReadJson(o.via.array.ptr[i], key, item); !read) return read;
        out.push_back(std::move(item));
      }
      return Ok();
    }
    case msgpack::type::MAP: {
      out = record::Json::object();
      for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
        const auto& kv = o.via.map.ptr[i];
        if (kv.key.type != msgpack::type::STR) return WrongType(key, "a map with text keys");
        record::Json item;
        if (auto read = ReadJson(kv.val, key, item); !read) return read;
        // Assigning by key means that the last of several equal keys wins.
        out[std::string(kv.key.via.str.ptr, kv.key.via.str.size)] = std::move(item);
      }
      return Ok();
    }
    default: return WrongType(key, "a JSON value");
  }
}

template <class T>
Status ReadValue(const Object& o, std::string_view key, T& out);

// For each map entry all fields are tried, so the order of keys in the input does not matter, and
// a repeated key is read again over the earlier value. Members without an entry keep what `out`
// held, which is why callers pass a fresh record. Nil is refused here, unlike for text, lists and
// maps.
template <class R>
Status ReadRecord(const Object& o, std::string_view key, R& out) {
  if (o.type != msgpack::type::MAP) return WrongType(key, "a map");
  for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
    const auto& kv = o.via.map.ptr[i];
    if (kv.key.type != msgpack::type::STR) continue;
    std::string_view name(kv.key.via.str.ptr, kv.key.via.str.size);
    Status read = Ok();
    record::ForEachField<R>([&](const auto& field) {
      // The walk over the fields cannot be left early; testing `read` first keeps a later field
      // from replacing an error.
      if (read && HasMsgPackKey(field) && field.json == name) {
        read = ReadValue(kv.val, name, field.Get(out));
      }
    });
    if (!read) return read;
  }
  return Ok();
}

// The parser sorts integers by sign, not by the width they were written in, so the range is
// checked against T. With a 32-bit signed T, 4294967296 exceeds 2147483647 and is refused instead
// of being cut to 0. For an unsigned T the minimum is 0, which refuses negative numbers.
template <class T>
Status ReadInteger(const Object& o, std::string_view key, T& out) {
  std::int64_t value = 0;
  if (o.type == msgpack::type::POSITIVE_INTEGER) {
    if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return WrongType(key, "an integer in range");
    }
    value = static_cast<std::int64_t>(o.via.u64);
  } else if (o.type == msgpack::type::NEGATIVE_INTEGER) {
    value = o.via.i64;
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
      return WrongType(key, "an integer in range");
    }
  } else {
    return WrongType(key, "an integer");
  }
  out = static_cast<T>(value);
  return Ok();
}

template <class T>
Status ReadValue(const Object& o, std::string_view key, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    if (o.type != msgpack::type::BOOLEAN) return WrongType(key, "a boolean");
    out = o.via.boolean;
  } else if constexpr (std::is_integral_v<T>) {
    return ReadInteger(o, key, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    // Integers are accepted too, for encoders that write 10.0 as 10. Beyond 2^53 the conversion
    // may round.
    if (o.type == msgpack::type::FLOAT32 || o.type == msgpack::type::FLOAT64) {
      out = o.via.f64;
    } else if (o.type == msgpack::type::POSITIVE_INTEGER) {
      out = static_cast<double>(o.via.u64);
    } else if (o.type == msgpack::type::NEGATIVE_INTEGER) {
      out = static_cast<double>(o.via.i64);
    } else {
      return WrongType(key, "a number");
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (o.type == msgpack::type::NIL) {
      out.clear();
    } else if (o.type == msgpack::type::STR) {
      out.assign(o.via.str.ptr, o.via.str.size);
    } else {
      return WrongType(key, "text");
    }
  } else if constexpr (std::is_same_v<T, record::Time>) {
    return ReadTimestamp(o, key, out);
  } else if constexpr (std::is_same_v<T, record::Json>) {
    return ReadJson(o, key, out);
  } else if constexpr (IsOptional<T>::value) {
    if (o.type == msgpack::type::NIL) {
      out.reset();
      return Ok();
    }
    // Decoded into a local first, so a failure leaves the optional as it was.
    typename T::value_type value{};
    if (auto read = ReadValue(o, key, value); !read) return read;
    out = std::move(value);
  } else if constexpr (IsNullableList<T>::value) {
    out.SetNull();
    if (o.type == msgpack::type::NIL) return Ok();
    if (o.type != msgpack::type::ARRAY) return WrongType(key, "a list");
    // Marked before the items are read, so that an empty array ends up set and not null.
    out.MarkSet();
    for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
      typename T::value_type item{};
      if (auto read = ReadValue(o.via.array.ptr[i], key, item); !read) return read;
      out.push_back(std::move(item));
    }
  } else if constexpr (IsNullableMap<T>::value) {
    out = T();
    if (o.type == msgpack::type::NIL) return Ok();
    if (o.type != msgpack::type::MAP) return WrongType(key, "a map");
    out.MarkSet();
    for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
      const auto& kv = o.via.map.ptr[i];
      if (kv.key.type != msgpack::type::STR) return WrongType(key, "a map with text keys");
      typename T::mapped_type item{};
      if (auto read = ReadValue(kv.val, key, item); !read) return read;
      out[std::string(kv.key.via.str.ptr, kv.key.via.str.size)] = std::move(item);
    }
  } else {
    static_assert(record::IsRecord<T>, "no MessagePack form for this member type");
    // A fresh record each time: a repeated key replaces the nested record as a whole and does not
    // merge with the earlier one.
    T record{};
    if (auto read = ReadRecord(o, key, record); !read) return read;
    out = std::move(record);
  }
  return Ok();
}

template <class R>
Status Unpacked(std::string_view bytes, R& out) {
  // The object tree lives in the zone's memory, so the zone has to last until ReadRecord is done.
  msgpack::zone zone;
  Object object;
  try {
    // No list, map or text can declare more members or bytes than the input holds.
    const std::size_t n = bytes.size();
    // The five sizes bound array, map, text, binary and extension lengths: a list header dd ff ff
    // ff ff claims 4294967295 items and makes unpack throw when the input is shorter than that.
    // The last number bounds nesting, and with it the recursion of the readers above.
    const msgpack::unpack_limit limit(n, n, n, n, n, 64);
    std::size_t offset = 0;
    object = msgpack::unpack(zone, bytes.data(), bytes.size(), offset, nullptr, nullptr, limit);
    // unpack stops after one object. For 80 c0 it reads the empty map, leaves the offset at 1 of 2
    // bytes, and the rest is refused.
    if (offset != bytes.size()) {
      return Fail("MessagePack: bytes after the record", ErrorKind::kInvalidArgument);
    }
  } catch (const std::exception& e) {
    return Fail(std::string("MessagePack: ") + e.what(), ErrorKind::kInvalidArgument);
  }
  // Only a record read to its end is moved to the caller, so a failure halfway changes nothing
  // there.
  R read{};
  if (auto status = ReadRecord(object, "", read); !status) return status;
  out = std::move(read);
  return Ok();
}

}  // namespace

// The templates above are private to this file, so a further record type needs an overload here
// and one in the group below.
std::string ToMsgPack(const SessionState& session) { return Packed(session); }
std::string ToMsgPack(const AccessDefinition& access) { return Packed(access); }
std::string ToMsgPack(const APILimit& limit) { return Packed(limit); }
std::string ToMsgPack(const AccessSpec& spec) { return Packed(spec); }

Status FromMsgPack(std::string_view bytes, SessionState& out) { return Unpacked(bytes, out); }
Status FromMsgPack(std::string_view bytes, AccessDefinition& out) { return Unpacked(bytes, out); }
Status FromMsgPack(std::string_view bytes, APILimit& out) { return Unpacked(bytes, out); }
Status FromMsgPack(std::string_view bytes, AccessSpec& out) { return Unpacked(bytes, out); }

}  // namespace orv::gatewaylib::user
