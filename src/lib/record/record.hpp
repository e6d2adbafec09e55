#pragma once
// Records: a plain struct plus one field list, written once, from which JSON (and, in the
// document store, BSON) encoding and decoding are derived.
//
//   struct Organisation { ObjectId Id; std::string OwnerName; };
//   ORV_RECORD(Organisation,
//     (Id, "id", Bson("_id")),
//     (OwnerName, "owner_name", OmitEmpty()));
//
// The macro must stand in the namespace of the record (the list is found by lookup on the
// record's type). Options combine with "|": OmitEmpty(), NullWhenEmpty(), Inline(), Bson(name),
// BsonOmitEmpty(), BsonInline().
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/record/for_each.hpp"

namespace orv::record {

enum FieldFlag : unsigned {
  kOmitEmpty = 1u << 0,      // JSON: left out when empty (false, 0, "", empty list/map, unset)
  kNullWhenEmpty = 1u << 1,  // JSON: an empty list or map is written as null
  kInline = 1u << 2,         // the nested record's members stand in the enclosing object
  kBsonOmitEmpty = 1u << 3,  // BSON: left out when empty
  kJsonSkip = 1u << 4,       // not part of JSON at all (stored only)
  kBsonSkip = 1u << 5,       // not stored
  kBsonInline = 1u << 6,     // stored inline (as kInline), but nested in JSON
};

struct FieldOptions {
  unsigned flags = 0;
  std::string_view bson;  // stored name when it differs from the JSON name

  constexpr FieldOptions operator|(FieldOptions other) const {
    return {flags | other.flags, other.bson.empty() ? bson : other.bson};
  }
  constexpr bool Has(FieldFlag f) const { return (flags & f) != 0; }
};

constexpr FieldOptions OmitEmpty() { return {kOmitEmpty, {}}; }
constexpr FieldOptions NullWhenEmpty() { return {kNullWhenEmpty, {}}; }
constexpr FieldOptions Inline() { return {kInline, {}}; }
constexpr FieldOptions Bson(std::string_view name) { return {0, name}; }
constexpr FieldOptions BsonOmitEmpty() { return {kBsonOmitEmpty, {}}; }
constexpr FieldOptions JsonSkip() { return {kJsonSkip, {}}; }
constexpr FieldOptions BsonSkip() { return {kBsonSkip, {}}; }
constexpr FieldOptions BsonInline() { return {kBsonInline, {}}; }

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;
  std::string_view name;  // the C++ member name (also the base of environment names)
  M R::*member;
  std::string_view json;
  FieldOptions options;

  std::string_view BsonName() const { return options.bson.empty() ? json : options.bson; }
  const M& Get(const R& r) const { return r.*member; }
  M& Get(R& r) const { return r.*member; }
};

template <class R, class M>
constexpr Field<R, M> MakeField(std::string_view name, M R::*member, std::string_view json,
                                FieldOptions options = {}) {
  return Field<R, M>{name, member, json, options};
}

namespace detail {
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Indices, class... Fs>
struct FieldSlots;
template <std::size_t... Is, class... Fs>
struct FieldSlots<std::index_sequence<Is...>, Fs...> : FieldSlot<Is, Fs>... {};
template <std::size_t I, class F>
constexpr const F& SlotAt(const FieldSlot<I, F>& slot) {
  return slot.field;
}
}  // namespace detail

// A record's fields in declared order. A plain aggregate rather than a std::tuple: a tuple's
// constructors check every element against every argument, which made each header with a long
// record cost seconds to compile in every file that includes it.
template <class... Fs>
struct FieldList : detail::FieldSlots<std::index_sequence_for<Fs...>, Fs...> {
  static constexpr std::size_t kSize = sizeof...(Fs);

  template <std::size_t I>
  constexpr const auto& Get() const {
    return detail::SlotAt<I>(*this);
  }
};

template <class... Fs>
constexpr FieldList<Fs...> MakeFieldList(Fs... fields) {
  return FieldList<Fs...>{{{fields}...}};
}

// A type is a record when ORV_RECORD gave it a field list.
template <class T>
concept IsRecord = requires(const T* p) {
  OrvRecordFields(p);
};

template <IsRecord T>
const auto& FieldsOf() {
  return OrvRecordFields(static_cast<const T*>(nullptr));
}

template <IsRecord T>
constexpr std::size_t FieldCount() {
  return std::remove_cvref_t<decltype(FieldsOf<T>())>::kSize;
}

// The I-th field of T.
template <IsRecord T, std::size_t I>
const auto& FieldAt() {
  return FieldsOf<T>().template Get<I>();
}

// Calls f(field) for every field of T in declared order.
template <IsRecord T, class F>
void ForEachField(F&& f) {
  const auto& fields = FieldsOf<T>();
  [&]<std::size_t... Is>(std::index_sequence<Is...>) { (f(fields.template Get<Is>()), ...); }
  (std::make_index_sequence<FieldCount<T>()>{});
}

}  // namespace orv::record

#define ORV_RECORD_FIELD_IMPL(member, json, ...) \
  ::orv::record::MakeField(#member, &OrvRecordSelf::member, json __VA_OPT__(, ) __VA_ARGS__)
#define ORV_RECORD_FIELD(entry) ORV_RECORD_FIELD_IMPL entry

#define ORV_RECORD(Type, ...)                                                                  \
  inline const auto& OrvRecordFields(const Type*) {                                            \
    using OrvRecordSelf [[maybe_unused]] = Type; /* a record may have no fields */          \
    using namespace ::orv::record;                                                             \
    static constexpr auto fields = MakeFieldList(ORV_FOR_EACH(ORV_RECORD_FIELD, __VA_ARGS__)); \
    return fields;                                                                             \
  }
