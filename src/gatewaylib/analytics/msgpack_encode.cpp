/*
 * Turns analytics and uptime records into MessagePack bytes by walking their field lists at
 * compile time. Encoded sets up the buffer, PackRecord writes one map entry per field, and
 * PackValue picks the form by the member's type, going back to PackRecord for nested records. A
 * new field therefore needs no change here unless its type has no branch yet.
 */
#include "gatewaylib/analytics/msgpack_encode.hpp"

#include <msgpack/pack.hpp>
#include <msgpack/sbuffer.hpp>

#include <cstring>
#include <map>
#include <type_traits>
#include <vector>

#include "lib/record/record.hpp"

namespace orv::gatewaylib::analytics {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

void PackText(Packer& pk, std::string_view text) {
  pk.pack_str(static_cast<std::uint32_t>(text.size()));
  pk.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Always float 64: the packer's own pack_double writes whole numbers as integers.
void PackFloat64(Packer& pk, double d) {
  // memcpy gets at the bits of the double without breaking the aliasing rules.
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char out[9];
  // The float 64 marker, then the bits with the highest byte first: 51.5 becomes cb 40 49 c0
  // followed by five zero bytes.
  out[0] = static_cast<char>(0xcb);
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  pk.pack_bin_body(out, sizeof out);  // raw bytes into the stream, no header of its own
}

// Declared ahead because PackRecord and PackValue call each other.
template <class T>
void PackValue(Packer& pk, const T& v);

template <class R>
void PackRecord(Packer& pk, const R& r) {
  // The header promises this many pairs, so the loop below must write exactly one key and one
  // value per field.
  pk.pack_map(static_cast<std::uint32_t>(record::FieldCount<R>()));
  record::ForEachField<R>([&](const auto& field) {
    PackText(pk, field.name);
    PackValue(pk, field.Get(r));
  });
}

template <class T>
void PackValue(Packer& pk, const T& v) {
  // Tested before the integers, since bool is an integral type as well and would be written as 0
  // or 1.
  if constexpr (std::is_same_v<T, bool>) {
    if (v)
      pk.pack_true();
    else
      pk.pack_false();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    pk.pack_int64(v);  // the packer picks the smallest form, unsigned ones for v >= 0
  } else if constexpr (std::is_integral_v<T>) {
    pk.pack_uint64(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    PackFloat64(pk, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    PackText(pk, v);
  } else if constexpr (std::is_same_v<T, record::Time>) {
    pk.pack_array(2);
    pk.pack_int64(v.UnixSeconds());
    pk.pack_int64(v.Nanos());
  } else if constexpr (IsVector<T>::value) {
    if (v.empty()) {
      pk.pack_nil();
      return;
    }
    pk.pack_array(static_cast<std::uint32_t>(v.size()));
    for (const auto& e : v) PackValue(pk, e);
  } else if constexpr (std::is_base_of_v<std::map<std::string, std::string>, T>) {
    // Only a map type with IsNull can be nil; a plain std::map is written as a map even when
    // empty.
    if constexpr (requires { v.IsNull(); }) {
      if (v.IsNull()) {
        pk.pack_nil();
        return;
      }
    }
    pk.pack_map(static_cast<std::uint32_t>(v.size()));
    for (const auto& [key, value] : v) {
      PackText(pk, key);
      PackValue(pk, value);
    }
  } else {
    // A member type without a form stops the build instead of producing bad bytes at run time.
    static_assert(record::IsRecord<T>, "no MessagePack form for this member type");
    PackRecord(pk, v);
  }
}

template <class R>
std::string Encoded(const R& record) {
  msgpack::sbuffer buffer(1024);
  Packer pk(buffer);
  PackRecord(pk, record);
  // Built with the length, as the bytes may contain zeros.
  return std::string(buffer.data(), buffer.size());
}

}  // namespace

std::string EncodeMsgPack(const AnalyticsRecord& record) { return Encoded(record); }
std::string EncodeMsgPack(const UptimeReportData& record) { return Encoded(record); }

}  // namespace orv::gatewaylib::analytics
