#pragma once
// A value read straight from its JSON text into a record, without a tree built first: for hot
// paths that read answers of the plain shape this system's peers write. It reads only what it
// reads exactly as the full decoder (FromJson into a value made by default) reads it, and
// refuses everything else, so that its caller falls back to that decoder. Refused:
//   - a member name that matches a field only without regard to letter case, that matches
//     twice (in the record and in an inline one), or that stands twice in one object;
//   - a string with a control byte, invalid UTF-8 or an invalid escape; a number the member's
//     type cannot hold as it is; nesting deeper than kMaxDirectDepth;
//   - anything the full decoder refuses (a wrong type, text that is not JSON).
// Unknown members are checked and skipped. Types the reader has no way of its own for (times,
// object ids, custom codecs) get their value as a small tree through their own codec, so they
// are decoded exactly as by the full decoder. Tokens are read by json_scanner.hpp.
//
//   Answer answer;
//   if (!ReadJsonDirect(body, answer)) {
//     answer = Answer{};                       // the direct read may have left members set
//     if (auto s = FromJson(body, answer); !s) ...
//   }
//
// A record is read field by field when its codec is the field-list one; a record whose codec
// is compiled elsewhere (ORV_JSON_CODEC_ELSEWHERE) says so with
//   template <> inline constexpr bool kReadByFieldList<ns::Type> = true;
// before the first ReadJsonDirect that reaches it.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::record {

inline constexpr int kMaxDirectDepth = 32;

namespace direct {
template <class T>
consteval bool HasFieldListCodec() {
  if constexpr (IsRecord<T>) {
    return std::is_base_of_v<RecordJsonCodec<T>, JsonCodec<T>>;
  } else {
    return false;
  }
}
}  // namespace direct

template <class T>
inline constexpr bool kReadByFieldList = direct::HasFieldListCodec<T>();

namespace direct {

// The text, token by token; every read skips JSON whitespace before its token.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The first byte of the next token; '\0' at the end.
  char Peek();
  bool Take(char c);
  // A string without control bytes, in valid UTF-8, its escapes valid: its content (a view
  // into the text, or with escapes undone one valid until the next string is read).
  std::optional<std::string_view> String();
  // `true`, `false` or `null`, whichever `word` names.
  bool Literal(std::string_view word);

  enum class NumberKind { kUnsigned, kInteger, kFloat };  // as the full parser sorts them
  struct Number {
    std::string_view text;
    NumberKind kind;
  };
  std::optional<Number> NumberToken();

  // Enters an object or array (its bracket consumed by the caller); false when too deep.
  bool Enter() { return ++depth_ <= kMaxDirectDepth; }
  void Leave() { --depth_; }

  // Skips one value (any JSON value within the nesting left); false when there is none.
  bool SkipValue();
  // One value of the plain shape as the full parser builds it.
  bool Tree(Json& out);
  bool AtEnd();

 private:
  void SkipSpace();
  std::string_view text_;
  std::string scratch_;  // the last string's content, its escapes undone
  std::size_t at_ = 0;
  int depth_ = 0;
};

bool ToUnsigned(std::string_view text, std::uint64_t& out);
bool ToSigned(std::string_view text, std::int64_t& out);
bool ToDouble(std::string_view text, double& out);

template <class T>
struct IsNullableList : std::false_type {};
template <class T>
struct IsNullableList<NullableList<T>> : std::true_type {};
template <class T>
struct IsNullableMap : std::false_type {};
template <class T>
struct IsNullableMap<NullableMap<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
bool ReadValue(Reader& in, T& v);

template <class T>
bool ReadNumber(Reader& in, T& v) {
  auto number = in.NumberToken();
  if (!number) return false;
  if constexpr (std::is_floating_point_v<T>) {
    switch (number->kind) {
      case Reader::NumberKind::kUnsigned: {
        std::uint64_t u = 0;
        if (!ToUnsigned(number->text, u)) return false;
        v = static_cast<T>(u);
        return true;
      }
      case Reader::NumberKind::kInteger: {
        std::int64_t s = 0;
        if (!ToSigned(number->text, s)) return false;
        v = static_cast<T>(s);
        return true;
      }
      case Reader::NumberKind::kFloat: {
        double d = 0;
        if (!ToDouble(number->text, d)) return false;
        v = static_cast<T>(d);
        return true;
      }
    }
    return false;
  } else {
    if (number->kind == Reader::NumberKind::kUnsigned) {
      std::uint64_t u = 0;
      if (!ToUnsigned(number->text, u)) return false;
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      v = static_cast<T>(u);
      return true;
    }
    if (number->kind == Reader::NumberKind::kInteger) {
      std::int64_t s = 0;
      if (!ToSigned(number->text, s)) return false;
      if constexpr (std::is_unsigned_v<T>) {
        if (s < 0) return false;
      } else {
        if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) return false;
      }
      v = static_cast<T>(s);
      return true;
    }
    return false;  // a fraction or exponent: the full decoder refuses it for an integer
  }
}

template <class E>
bool ReadList(Reader& in, std::vector<E>& v) {
  if (!in.Take('[') || !in.Enter()) return false;
  std::vector<E> fresh;
  if (!in.Take(']')) {
    do {
      E item{};
      if (!ReadValue(in, item)) return false;
      fresh.push_back(std::move(item));
    } while (in.Take(','));
    if (!in.Take(']')) return false;
  }
  in.Leave();
  v = std::move(fresh);
  return true;
}

template <class E>
bool ReadMap(Reader& in, std::map<std::string, E>& v) {
  if (!in.Take('{') || !in.Enter()) return false;
  if (!in.Take('}')) {
    do {
      auto key = in.String();
      if (!key || !in.Take(':')) return false;
      std::string name(*key);
      E item{};
      if (!ReadValue(in, item)) return false;
      v[std::move(name)] = std::move(item);  // a later member of the same name wins
    } while (in.Take(','));
    if (!in.Take('}')) return false;
  }
  in.Leave();
  return true;
}

// A record's member names, over its own fields and those of its inline records: each name's
// reader and the way from the record to the (inline) record the field is in.
struct FieldTable {
  static constexpr std::size_t kMaxFields = 256;
  static constexpr std::size_t kMaxHops = 4;
  using Reach = void* (*)(void*);
  struct Entry {
    bool (*read)(Reader&, void*);
    std::array<Reach, kMaxHops> hops{};
    std::size_t hop_count = 0;
    std::size_t id = 0;
    bool ambiguous = false;  // read by the full decoder into more than one field
  };
  std::unordered_map<std::string_view, Entry> exact;
  std::unordered_set<std::string> folded;  // every name in lower case
  bool usable = true;

  // Marks names that fold to the same lower case (the full decoder may read them twice).
  void Finish();
};

template <IsRecord T, std::size_t I>
bool ReadFieldOf(Reader& in, void* record) {
  return ReadValue(in, FieldAt<T, I>().Get(*static_cast<T*>(record)));
}

template <IsRecord T, std::size_t I>
void* ReachFieldOf(void* record) {
  return &FieldAt<T, I>().Get(*static_cast<T*>(record));
}

template <IsRecord T>
void AddFields(FieldTable& table, const std::array<FieldTable::Reach, FieldTable::kMaxHops>& hops,
               std::size_t hop_count) {
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    (
        [&] {
          const auto& field = FieldAt<T, Is>();
          using M = typename std::remove_cvref_t<decltype(field)>::Member;
          if (field.options.Has(kJsonSkip)) return;
          if (field.options.Has(kInline)) {
            if constexpr (IsRecord<M>) {
              if (kReadByFieldList<M> && hop_count < FieldTable::kMaxHops) {
                auto deeper = hops;
                deeper[hop_count] = &ReachFieldOf<T, Is>;
                AddFields<M>(table, deeper, hop_count + 1);
                return;
              }
            }
            table.usable = false;
            return;
          }
          FieldTable::Entry entry{.read = &ReadFieldOf<T, Is>,
                                  .hops = hops,
                                  .hop_count = hop_count,
                                  .id = table.exact.size()};
          auto [at, added] = table.exact.emplace(field.json, entry);
          if (!added) at->second.ambiguous = true;
          if (table.exact.size() > FieldTable::kMaxFields) table.usable = false;
        }(),
        ...);
  }(std::make_index_sequence<FieldCount<T>()>{});
}

template <IsRecord T>
const FieldTable& FieldTableOf() {
  static const FieldTable table = [] {
    FieldTable made;
    AddFields<T>(made, {}, 0);
    made.Finish();
    return made;
  }();
  return table;
}

// Skips an unknown member's value unless the full decoder would read it into a field (its
// name matching one without regard to case).
bool SkipUnknownMember(Reader& in, const FieldTable& table, std::string_view name);

template <IsRecord T>
bool ReadRecord(Reader& in, T& r) {
  const FieldTable& table = FieldTableOf<T>();
  if (!table.usable || !in.Take('{') || !in.Enter()) return false;
  if (!in.Take('}')) {
    std::bitset<FieldTable::kMaxFields> seen;
    do {
      auto name = in.String();
      if (!name || !in.Take(':')) return false;
      auto found = table.exact.find(*name);
      if (found == table.exact.end()) {
        if (!SkipUnknownMember(in, table, *name)) return false;
        continue;
      }
      const FieldTable::Entry& entry = found->second;
      if (entry.ambiguous || seen.test(entry.id)) return false;
      seen.set(entry.id);
      void* target = &r;
      for (std::size_t h = 0; h < entry.hop_count; ++h) target = entry.hops[h](target);
      if (!entry.read(in, target)) return false;
    } while (in.Take(','));
    if (!in.Take('}')) return false;
  }
  in.Leave();
  return true;
}

template <class T>
bool ReadValue(Reader& in, T& v) {
  if (in.Peek() == 'n') {
    // Null leaves each kind of value as its own codec says.
    return in.Literal("null") && JsonCodec<T>::Decode(Json(), v, "").has_value();
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (in.Literal("true")) {
      v = true;
      return true;
    }
    if (in.Literal("false")) {
      v = false;
      return true;
    }
    return false;
  } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    return ReadNumber(in, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto text = in.String();
    if (!text) return false;
    v.assign(*text);
    return true;
  } else if constexpr (std::is_same_v<T, Json>) {
    Json tree;
    if (!in.Tree(tree)) return false;
    v = std::move(tree);
    return true;
  } else if constexpr (IsNullableList<T>::value) {
    if (!ReadList(in, static_cast<std::vector<typename T::value_type>&>(v))) return false;
    v.MarkSet();
    return true;
  } else if constexpr (IsVector<T>::value) {
    return ReadList(in, v);
  } else if constexpr (IsNullableMap<T>::value) {
    if (!ReadMap(in, static_cast<std::map<std::string, typename T::mapped_type>&>(v))) {
      return false;
    }
    v.MarkSet();
    return true;
  } else if constexpr (IsStringMap<T>::value) {
    return ReadMap(in, v);
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type item = v ? *v : typename T::value_type{};
    if (!ReadValue(in, item)) return false;
    v = std::move(item);
    return true;
  } else if constexpr (IsRecord<T> && kReadByFieldList<T>) {
    return ReadRecord(in, v);
  } else {
    Json tree;
    return in.Tree(tree) && JsonCodec<T>::Decode(tree, v, "").has_value();
  }
}

}  // namespace direct

// Reads `text` into `value`, made by default, when the text is of the plain shape; false
// leaves the text to the full decoder, with `value` partly written.
template <class T>
bool ReadJsonDirect(std::string_view text, T& value) {
  direct::Reader in(text);
  return direct::ReadValue(in, value) && in.AtEnd();
}

// FromJson into `value`, made by default, with the direct read tried first: the same value and
// the same errors, the tree built only for text the direct read leaves to the full decoder.
template <class T>
Status FromJsonDirectFirst(std::string_view text, T& value) {
  if (ReadJsonDirect(text, value)) return Ok();
  value = T{};
  return FromJson(text, value);
}

}  // namespace orv::record
