#pragma once
// Fills a record from environment variables, generic over the record's field list.
//
// The variable of a field is the prefix, "_" and the field's C++ name in upper case; a nested
// record without a decoder of its own is not looked up itself, its fields are, under the
// field's variable name as their prefix (ORV_DB_OIB_HOST_SECRET). Fields are visited in
// declared order, depth first. A variable that is not set leaves its field alone; one that is
// set, even to "", replaces the field's value. The first value that cannot be converted stops
// the walk: earlier fields keep their new values, later ones are not looked at.
//
// Conversions: strings as they are; booleans "1 t T TRUE true True" / "0 f F FALSE false
// False"; integers in decimal, "0x" hexadecimal or "0" octal within the field's range; lists
// split at ","; maps "k:v,k:v" (value maps keep only the keys); a list of records gets one
// empty record per item; types with a CustomDecoder use it.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/errors/error.hpp"
#include "lib/record/record.hpp"
#include "platform/envconfig/convert.hpp"
#include "platform/envconfig/custom_decoder.hpp"

namespace orv::platform::envconfig {

// Gives a variable's value, or nothing when it is not set.
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> FromEnvironment(const std::string& name);

std::string UpperAscii(std::string_view s);

// The error of a value that does not convert, naming variable, field, value and type. The
// whole value is left out when `show_value` is false (maps: they can carry credentials, such
// as mail settings, and the detail already names the faulty item).
Error ConversionError(std::string_view variable, std::string_view field, std::string_view value,
                      bool show_value, std::string_view type, std::string_view detail);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
concept StringKeyedMap = requires {
  typename T::mapped_type;
}
&&std::is_base_of_v<std::map<std::string, typename T::mapped_type>, T>;

template <class M>
std::string TypeName() {
  if constexpr (std::is_same_v<M, bool>)
    return "bool";
  else if constexpr (std::is_integral_v<M>)
    return (std::is_signed_v<M> ? "int" : "uint") + std::to_string(sizeof(M) * 8);
  else if constexpr (std::is_same_v<M, std::string>)
    return "string";
  else if constexpr (IsVector<M>::value)
    return "[]" + TypeName<typename M::value_type>();
  else if constexpr (StringKeyedMap<M>)
    return "map[string]" + TypeName<typename M::mapped_type>();
  else if constexpr (std::is_same_v<M, nlohmann::json>)
    return "any";
  else
    return "record";
}

// Converts one value into `into`; the error text is the conversion's own detail.
template <class M>
Status Convert(std::string_view value, M& into) {
  if constexpr (HasCustomDecoder<M>) {
    return CustomDecoder<M>::Decode(value, into);
  } else if constexpr (std::is_same_v<M, std::string>) {
    into.assign(value);
    return {};
  } else if constexpr (std::is_same_v<M, bool>) {
    auto b = ParseBool(value);
    if (!b) return std::unexpected(b.error());
    into = *b;
    return {};
  } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
    auto v = ParseSigned(value, std::numeric_limits<M>::min(), std::numeric_limits<M>::max());
    if (!v) return std::unexpected(v.error());
    into = static_cast<M>(*v);
    return {};
  } else if constexpr (std::is_integral_v<M>) {
    auto v = ParseUnsigned(value, std::numeric_limits<M>::max());
    if (!v) return std::unexpected(v.error());
    into = static_cast<M>(*v);
    return {};
  } else if constexpr (IsVector<M>::value) {
    using E = typename M::value_type;
    M fresh;
    for (const auto& item : SplitList(value)) {
      E element{};
      // A record has no text form: each item stands for one empty record.
      if constexpr (!record::IsRecord<E>) {
        auto st = Convert(item, element);
        if (!st) return st;
      }
      fresh.push_back(std::move(element));
    }
    into = std::move(fresh);
    return {};
  } else if constexpr (StringKeyedMap<M>) {
    auto pairs = ParseMap(value);
    if (!pairs) return std::unexpected(pairs.error());
    M fresh;
    for (auto& [k, v] : *pairs) {
      if constexpr (std::is_same_v<typename M::mapped_type, nlohmann::json>) {
        fresh[k] = nullptr;  // a value map names its keys only
      } else {
        auto st = Convert(v, fresh[k]);
        if (!st) return st;
      }
    }
    into = std::move(fresh);
    return {};
  } else {
    static_assert(sizeof(M) == 0, "no environment conversion for this field type");
  }
}

template <record::IsRecord T>
Status Walk(const std::string& prefix, T& r, const Lookup& lookup) {
  Status status;
  record::ForEachField<T>([&](const auto& field) {
    if (!status) return;
    using M = typename std::remove_cvref_t<decltype(field)>::Member;
    if constexpr (record::IsRecord<M> && !HasCustomDecoder<M>) {
      // An inlined record's fields stand in the enclosing record, under its prefix.
      std::string nested =
          field.options.Has(record::kInline) ? prefix : prefix + "_" + UpperAscii(field.name);
      status = Walk(nested, field.Get(r), lookup);
    } else {
      std::string variable = prefix + "_" + UpperAscii(field.name);
      auto value = lookup(variable);
      if (!value) return;
      auto st = Convert(*value, field.Get(r));
      if (!st) {
        status = std::unexpected(ConversionError(variable, field.name, *value, !StringKeyedMap<M>,
                                                 TypeName<M>(), st.error().message));
      }
    }
  });
  return status;
}

}  // namespace detail

// Applies the variables named after `prefix` to `into` (see the top of this file).
template <record::IsRecord T>
Status Process(std::string_view prefix, T& into, const Lookup& lookup = FromEnvironment) {
  return detail::Walk(UpperAscii(prefix), into, lookup);
}

// Every variable Process looks up for a T under `prefix`, in the order it looks them up.
template <record::IsRecord T>
std::vector<std::string> VariableNames(std::string_view prefix) {
  std::vector<std::string> names;
  T probe{};
  (void)Process(prefix, probe, [&](const std::string& name) {
    names.push_back(name);
    return std::optional<std::string>();
  });
  return names;
}

// The names of the "NAME=value" entries of `environment` (null-terminated, as `environ`) that
// begin with `prefix` and "_" but are not among `known`, in the environment's order: variables
// meant for the record that name none of its fields.
std::vector<std::string> UnknownVariables(std::string_view prefix,
                                          const std::vector<std::string>& known,
                                          const char* const* environment);

}  // namespace orv::platform::envconfig
