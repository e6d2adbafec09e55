// SessionState::MD5Hash: the digest of a textual dump of the whole record.
#include <charconv>
#include <optional>
#include <type_traits>

#include "gatewaylib/user/session_state.hpp"
#include "lib/record/record.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::user {
namespace {

// These three traits let DumpValue recognise lists, maps and optionals whatever their element
// type: the primary template answers false and the partial specialisation answers true.
template <class T>
struct IsDumpedList : std::false_type {};
template <class T>
struct IsDumpedList<record::NullableList<T>> : std::true_type {};
template <class T>
struct IsDumpedMap : std::false_type {};
template <class T>
struct IsDumpedMap<record::NullableMap<T>> : std::true_type {};
template <class T>
struct IsDumpedOptional : std::false_type {};
template <class T>
struct IsDumpedOptional<std::optional<T>> : std::true_type {};

// Declared ahead because DumpRecord and DumpValue call each other: a record's member may be a
// record, or a list or map of them.
template <class T>
void DumpValue(std::string& out, const T& v);

// "text" with quotes and backslashes escaped and every byte outside printable ASCII as \xNN.
void DumpQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // The unsigned value keeps bytes from 0x80 up positive; where char is signed, byte >> 4 would
    // otherwise index before kHex. A newline, 0x0a, comes out as \x0a.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// {Name:value, ...}: every member by its name, in declaration order.
template <class R>
void DumpRecord(std::string& out, const R& r) {
  out += '{';
  bool first = true;
  // Visits the fields listed with ORV_RECORD, which is why MD5Hash has to add key_hash_ itself.
  record::ForEachField<R>([&](const auto& field) {
    if (!first) out += ", ";
    first = false;
    out += field.name;
    out += ':';
    DumpValue(out, field.Get(r));
  });
  out += '}';
}

template <class T>
void DumpValue(std::string& out, const T& v) {
  // bool has to be tested before the arithmetic branch, since it counts as arithmetic too and
  // std::to_chars refuses it.
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    // 32 characters hold any 64-bit integer (at most 20) and the shortest round-trip form of any
    // double (at most 24), so the error code needs no check.
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, v);
    out.append(text, written.ptr);
  } else if constexpr (std::is_same_v<T, std::string>) {
    DumpQuoted(out, v);
  } else if constexpr (std::is_same_v<T, record::Time>) {
    out += v.Rfc3339Nano();
  } else if constexpr (std::is_same_v<T, record::Json>) {
    // Compact and ASCII only; with replace, invalid UTF-8 becomes the replacement character, where
    // the default handler would throw.
    out += v.dump(-1, ' ', true, record::Json::error_handler_t::replace);
  } else if constexpr (IsDumpedOptional<T>::value) {
    if (!v) {
      out += "nil";
    } else {
      out += '&';
      DumpValue(out, *v);
    }
  } else if constexpr (IsDumpedList<T>::value) {
    // A null list gives nil and an empty one [], so the two have different dumps; maps keep the
    // same distinction.
    if (v.IsNull()) {
      out += "nil";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ", ";
      DumpValue(out, v[i]);
    }
    out += ']';
  } else if constexpr (IsDumpedMap<T>::value) {
    if (v.IsNull()) {
      out += "nil";
      return;
    }
    out += "map[";
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) out += ", ";
      first = false;
      DumpValue(out, key);
      out += ':';
      DumpValue(out, item);
    }
    out += ']';
  } else {
    // A member of a type without a branch above stops the build here, so it cannot slip out of the
    // fingerprint unnoticed.
    static_assert(record::IsRecord<T>, "no dump for this member type");
    DumpRecord(out, v);
  }
}

}  // namespace

std::string SessionState::MD5Hash() const {
  // The digest covers this exact text, so changing a separator, a field name or the field order
  // changes the fingerprint of every session.
  std::string dump = "user.SessionState";
  DumpRecord(dump, *this);
  // Takes off the closing brace DumpRecord wrote, so that the key hash goes in as the last member
  // before the brace is put back.
  dump.pop_back();  // the cached key hash, which no form of the record holds, belongs in too
  dump += ", keyHash:";
  DumpValue(dump, key_hash_);
  dump += '}';
  return secure::Md5Hex(dump);
}

}  // namespace orv::gatewaylib::user
