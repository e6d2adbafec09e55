#pragma once
// Records read straight from stored BSON bytes, without the Document in between:
//
//   ApiDefinition api;
//   auto st = FromBsonBytes(bytes, api);
//
// The record and the errors are those FromDocument gives for the Document DecodeBson makes of
// the same bytes (same members, same conversions, the first error in field order), with one
// difference: members the record does not read are skipped unread, so a member of a type the
// store does not work with, or nested too deeply, fails the read only when the record reads
// it (and the members read before it stay in the record, as after any failed member). Strings,
// lists, maps, optionals and records are read in place; other members through the Value the decoder
// gives, with the codec of record_codec.hpp. A type whose BsonCodec is a specialisation of its own
// is always read through the Value.
#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/docstore/bson_view.hpp"
#include "platform/docstore/record_codec.hpp"

namespace orv::platform::docstore {

// Types whose BsonCodec is the generic one of record_codec.hpp.
template <class T>
concept ReadsInPlace = BsonCodec<T>::kReadsInPlace;

namespace detail {

// Reads the member a view stands at into a T through the Value the decoder gives.
template <class T>
Status DecodeThroughValue(const BsonView& at, T& into, std::string_view where) {
  auto v = at.ToValue();
  if (!v) return std::unexpected(v.error());
  return BsonCodec<T>::Decode(*v, into, where);
}

}  // namespace detail

// Reads the member a view stands at into a T; the default goes through the Value.
template <class T, class Enable = void>
struct InPlaceCodec {
  static Status Decode(const BsonView& at, T& into, std::string_view where) {
    return detail::DecodeThroughValue(at, into, where);
  }
};

// Booleans and numbers stored as the type the field has are read from their bytes; anything
// else (null, another type, a number out of the field's range) goes through the Value, which
// gives the same conversions and errors as ever.
template <>
struct InPlaceCodec<bool> {
  static Status Decode(const BsonView& at, bool& into, std::string_view where) {
    if (at.type() != Type::kBool) return detail::DecodeThroughValue(at, into, where);
    into = at.Bool();
    return Ok();
  }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct InPlaceCodec<T, void> {
  static Status Decode(const BsonView& at, T& into, std::string_view where) {
    std::int64_t n = 0;
    switch (at.type()) {
      case Type::kInt32:
        n = at.Int32();
        break;
      case Type::kInt64:
        n = at.Int64();
        if constexpr (std::is_same_v<T, std::uint64_t>) {
          into = static_cast<std::uint64_t>(n);  // stored as the int64 of the same bits
          return Ok();
        }
        break;
      default:
        return detail::DecodeThroughValue(at, into, where);
    }
    if (!std::in_range<T>(n)) return detail::DecodeThroughValue(at, into, where);
    into = static_cast<T>(n);
    return Ok();
  }
};

template <class T>
requires std::is_floating_point_v<T>
struct InPlaceCodec<T, void> {
  static Status Decode(const BsonView& at, T& into, std::string_view where) {
    if (at.type() != Type::kDouble) return detail::DecodeThroughValue(at, into, where);
    into = static_cast<T>(at.Double());
    return Ok();
  }
};

namespace detail {

// The type error the Value codec gives for the member (or the decoder's own error when the
// member has a type the store does not work with).
inline Status TypeErrorAt(const BsonView& at, std::string_view where, std::string_view want) {
  auto v = at.ToValue();
  if (!v) return std::unexpected(v.error());
  return std::unexpected(BsonTypeError(*v, where, want));
}

// Null, or a type the store does not work with (which decodes to an error, not to null).
inline bool IsNullAt(const BsonView& at) { return at.Supported() && at.type() == Type::kNull; }

template <record::IsRecord T>
Status DecodeMembersAt(BsonView members, T& r);

}  // namespace detail

template <>
struct InPlaceCodec<std::string> {
  static Status Decode(const BsonView& at, std::string& into, std::string_view where) {
    if (detail::IsNullAt(at)) return Ok();
    if (!at.Supported() || at.type() != Type::kString) {
      return detail::TypeErrorAt(at, where, "string");
    }
    into.assign(at.String());
    return Ok();
  }
};

template <class T>
requires ReadsInPlace<std::vector<T>>
struct InPlaceCodec<std::vector<T>, void> {
  static Status Decode(const BsonView& at, std::vector<T>& into, std::string_view where) {
    if (detail::IsNullAt(at)) {
      into.clear();
      return Ok();
    }
    if (!at.Supported() || at.type() != Type::kArray) {
      return detail::TypeErrorAt(at, where, "array");
    }
    auto items = at.Children();
    if (!items) return std::unexpected(items.error());
    std::vector<T> fresh;
    Status first;
    while (items->Next()) {
      T item{};
      auto s = InPlaceCodec<T>::Decode(*items, item, where);
      if (!s && first) first = s;
      fresh.push_back(std::move(item));
    }
    into = std::move(fresh);
    return first;
  }
};

template <class T>
requires ReadsInPlace<std::map<std::string, T>>
struct InPlaceCodec<std::map<std::string, T>, void> {
  static Status Decode(const BsonView& at, std::map<std::string, T>& into, std::string_view where) {
    if (detail::IsNullAt(at)) {
      into.clear();
      return Ok();
    }
    if (!at.Supported() || at.type() != Type::kDocument) {
      return detail::TypeErrorAt(at, where, "map");
    }
    auto members = at.Children();
    if (!members) return std::unexpected(members.error());
    Status first;
    while (members->Next()) {
      T item{};
      auto s = InPlaceCodec<T>::Decode(*members, item, where);
      if (s)
        into[std::string(members->key())] = std::move(item);
      else if (first)
        first = s;
    }
    return first;
  }
};

template <class T>
requires ReadsInPlace<std::optional<T>>
struct InPlaceCodec<std::optional<T>, void> {
  static Status Decode(const BsonView& at, std::optional<T>& into, std::string_view where) {
    if (detail::IsNullAt(at)) {
      into.reset();
      return Ok();
    }
    T item = into ? *into : T{};
    auto s = InPlaceCodec<T>::Decode(at, item, where);
    into = std::move(item);
    return s;
  }
};

template <class T>
requires ReadsInPlace<record::NullableList<T>>
struct InPlaceCodec<record::NullableList<T>, void> {
  static Status Decode(const BsonView& at, record::NullableList<T>& into, std::string_view where) {
    if (detail::IsNullAt(at)) {
      into.SetNull();
      return Ok();
    }
    auto s = InPlaceCodec<std::vector<T>>::Decode(at, into, where);
    if (at.Supported() && at.type() == Type::kArray) into.MarkSet();
    return s;
  }
};

template <class T>
requires ReadsInPlace<record::NullableMap<T>>
struct InPlaceCodec<record::NullableMap<T>, void> {
  static Status Decode(const BsonView& at, record::NullableMap<T>& into, std::string_view where) {
    if (detail::IsNullAt(at)) {
      into.SetNull();
      return Ok();
    }
    auto s = InPlaceCodec<std::map<std::string, T>>::Decode(at, into, where);
    if (at.Supported() && at.type() == Type::kDocument) into.MarkSet();
    return s;
  }
};

template <record::IsRecord T>
requires ReadsInPlace<T>
struct InPlaceCodec<T, void> {
  static Status Decode(const BsonView& at, T& r, std::string_view where) {
    if (detail::IsNullAt(at)) return Ok();
    if (!at.Supported() || at.type() != Type::kDocument) {
      return detail::TypeErrorAt(at, where, "object");
    }
    auto members = at.Children();
    if (!members) return std::unexpected(members.error());
    return detail::DecodeMembersAt(*members, r);
  }
};

namespace detail {

// Reads the member a view stands at into the value of type M at `value`.
template <class M>
Status DecodeValueAt(const BsonView& at, void* value, std::string_view where) {
  return InPlaceCodec<M>::Decode(at, *static_cast<M*>(value), where);
}

// The stored members of a record in field order, those of inline records in their place:
// each with its decoder and where its value lies in the record.
template <record::IsRecord T>
struct InPlaceMembers {
  struct Member {
    std::string_view name;
    Status (*decode)(const BsonView& at, void* value, std::string_view where);
    std::size_t offset;  // of the value from the record's start
  };
  std::vector<Member> members;
  std::vector<bool> shared;  // another member has the same stored name
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
  // Bit n: a member name of length n (63: of 63 or more); most stored names the record does
  // not read are told apart by this alone.
  std::uint64_t lengths = 0;

  static std::uint64_t LengthBit(std::size_t length) {
    return std::uint64_t{1} << (length < 63 ? length : 63);
  }

  static const InPlaceMembers& Get();

 private:
  static InPlaceMembers Build();
};

// Out of the class, so that a record's table can be compiled once (ORV_BSON_CODEC_ELSEWHERE).
template <record::IsRecord T>
const InPlaceMembers<T>& InPlaceMembers<T>::Get() {
  static const InPlaceMembers table = Build();
  return table;
}

template <record::IsRecord T>
InPlaceMembers<T> InPlaceMembers<T>::Build() {
  InPlaceMembers t;
  const T probe{};  // where each field lies, measured once on a record of the type
  auto offset_of = [&](const auto& field) {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&field.Get(probe)) -
                                    reinterpret_cast<const char*>(&probe));
  };
  ForEachStoredField<T>(
      [&](const auto& field) {
        using M = typename std::remove_cvref_t<decltype(field)>::Member;
        const std::size_t base = offset_of(field);
        for (const auto& inner : InPlaceMembers<M>::Get().members) {
          t.members.push_back({inner.name, inner.decode, base + inner.offset});
        }
      },
      [&](const auto& field) {
        using M = typename std::remove_cvref_t<decltype(field)>::Member;
        t.members.push_back({field.BsonName(), &DecodeValueAt<M>, offset_of(field)});
      });
  for (std::size_t i = 0; i < t.members.size(); ++i) {
    t.by_name[t.members[i].name].push_back(i);
    t.lengths |= LengthBit(t.members[i].name.size());
  }
  t.shared.resize(t.members.size());
  for (std::size_t i = 0; i < t.members.size(); ++i) {
    t.shared[i] = t.by_name[t.members[i].name].size() > 1;
  }
  return t;
}

// Each member of the record is read from the first stored member of its name (as
// Document::Get finds it); stored members are mostly in field order, so the next member of
// the record is tried first.
template <record::IsRecord T>
Status DecodeMembersAt(BsonView members, T& r) {
  const auto& table = InPlaceMembers<T>::Get();
  const std::size_t n = table.members.size();
  // The members read already: on the stack for records of up to 256 members.
  constexpr std::size_t kOnStack = 256;
  std::array<std::uint64_t, kOnStack / 64> seen_here{};
  std::vector<bool> seen_more(n > kOnStack ? n : 0);
  auto seen_before = [&](std::size_t i) {
    if (n > kOnStack) return seen_more[i] ? true : (seen_more[i] = true, false);
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    const bool was = (seen_here[i / 64] & bit) != 0;
    seen_here[i / 64] |= bit;
    return was;
  };
  Status first;
  std::size_t first_at = n;
  auto take = [&](std::size_t i) {
    if (seen_before(i)) return;
    const auto& member = table.members[i];
    auto s = member.decode(members, reinterpret_cast<char*>(&r) + member.offset, member.name);
    if (!s && i < first_at) {
      first = std::move(s);
      first_at = i;
    }
  };
  std::size_t next = 0;
  while (members.Next()) {
    const std::string_view key = members.key();
    if (next < n && !table.shared[next] && table.members[next].name == key) {
      take(next++);
      continue;
    }
    if ((table.lengths & InPlaceMembers<T>::LengthBit(key.size())) == 0) continue;
    auto found = table.by_name.find(key);
    if (found == table.by_name.end()) continue;
    for (std::size_t i : found->second) take(i);
    next = found->second.back() + 1;
  }
  return first;
}

}  // namespace detail

// Decodes into an existing record: members present overwrite, others stay.
template <record::IsRecord T>
Status FromBsonBytes(std::string_view bytes, T& into) {
  auto view = BsonView::Of(bytes);
  if (!view) return std::unexpected(view.error());
  return detail::DecodeMembersAt(*view, into);
}

}  // namespace orv::platform::docstore

// A long record's stored form compiled once: ORV_BSON_CODEC_ELSEWHERE(ns::Type) in its header,
// at global scope after its ORV_RECORD and before any use; ORV_BSON_CODEC_HERE(ns::Type) in one
// source file of a library that every user of the header links. Without them every file that
// stores or reads the record compiles its encoder, decoders and member table again.
#define ORV_BSON_CODEC_ELSEWHERE(Type) ORV_BSON_CODEC_INSTANTIATION(extern template, Type)
#define ORV_BSON_CODEC_HERE(Type) ORV_BSON_CODEC_INSTANTIATION(template, Type)
#define ORV_BSON_CODEC_INSTANTIATION(how, Type)                                                 \
  how void orv::platform::docstore::detail::AppendMembers<Type>(                                \
      ::orv::platform::docstore::Document&, const Type&);                                       \
  how ::orv::Status orv::platform::docstore::detail::DecodeMembers<Type>(                       \
      const ::orv::platform::docstore::Document&, Type&);                                       \
  how void orv::platform::docstore::detail::AppendMemberNames<Type>(                            \
      ::orv::platform::docstore::Document&);                                                    \
  how ::orv::Status orv::platform::docstore::detail::DecodeMembersAt<Type>(                     \
      ::orv::platform::docstore::BsonView, Type&);                                              \
  how struct orv::platform::docstore::detail::InPlaceMembers<Type>;
