/*
 * Checks input against schema types and turns it into JSON, from two sources: JSON values through
 * CoerceInputValue and literals written in GraphQL text through CoerceLiteral. Both peel the type
 * from the outside in, non-null, then list, then named type, and call themselves for items and
 * fields. CoerceInputValue turns to CoerceLiteral for field defaults, since these are held as
 * literals. LiteralProblem makes the same walk with no variable values at hand and gives back the
 * first misfit as text. Nothing is kept between calls, and a failed coercion comes back as an
 * InvalidInput error in the result.
 */
#include "platform/graphql/values.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "platform/graphql/invalid_input.hpp"

namespace orv::platform::graphql {
namespace {

// True for whole numbers from -2147483648 to 2147483647, both ends included. A double holds each
// of these exactly, so the comparisons lose nothing: 2147483647 passes, 2147483648 and 1.5 do not.
// The finite test comes first to turn away infinities, which floor leaves equal to themselves.
bool IsInt32(double d) {
  return std::isfinite(d) && std::floor(d) == d && d >= std::numeric_limits<std::int32_t>::min() &&
         d <= std::numeric_limits<std::int32_t>::max();
}

// Picks the rule by the scalar's name alone, so a scalar with any name but the five below counts
// as custom. Expects a non-null value, as CoerceInputValue has dealt with null before it calls.
Result<Json> CoerceScalar(const TypeDef& type, const Json& value) {
  auto fail = [&] {
    return std::unexpected(InvalidInput(fmt::format("{} cannot represent value: {}",
                                               type.name == "ID" || type.name == "String" ||
                                                       type.name == "Int" || type.name == "Float" ||
                                                       type.name == "Boolean"
                                                   ? type.name
                                                   : "\"" + type.name + "\"",
                                               JsonText(value))));
  };
  const std::string& n = type.name;
  if (n == "Int") {
    if (value.is_number_integer() || value.is_number_unsigned()) {
      if (!IsInt32(value.get<double>())) return fail();
      return Json(value.get<std::int64_t>());
    }
    // JSON may carry a whole number in float form, so 3.0 is taken and stored as the integer 3,
    // while 3.5 fails.
    if (value.is_number_float() && IsInt32(value.get<double>())) {
      return Json(static_cast<std::int64_t>(value.get<double>()));
    }
    return fail();
  }
  if (n == "Float") {
    if (value.is_number()) return value;
    return fail();
  }
  if (n == "String") {
    if (value.is_string()) return value;
    return fail();
  }
  if (n == "Boolean") {
    if (value.is_boolean()) return value;
    return fail();
  }
  if (n == "ID") {
    if (value.is_string()) return value;
    // An integer ID becomes its text, 42 giving "42", so resolved IDs are strings whichever form
    // was sent. Floats are refused, even whole ones.
    if (value.is_number_integer() || value.is_number_unsigned()) return Json(JsonText(value));
    return fail();
  }
  // Custom scalars take any JSON value as it is.
  return value;
}

}  // namespace

// Expects plain JSON with no variables in it. An error from a nested value gains its place on the
// way out, innermost first: for [[Int]] and [[1, "x"]] the message ends in "at index 1 at index
// 0".
Result<Json> CoerceInputValue(const Schema& schema, const TypeRef& type, const Json& value) {
  if (type.kind == TypeRef::Kind::kNonNull) {
    if (value.is_null()) {
      return std::unexpected(InvalidInput(fmt::format("Expected non-nullable type \"{}\" not to be null.", type.ToString())));
    }
    return CoerceInputValue(schema, *type.of, value);
  }
  // Must come before the list case, or null for [Int] would be wrapped into [null] instead of
  // staying null.
  if (value.is_null()) return Json();
  if (type.kind == TypeRef::Kind::kList) {
    Json out = Json::array();
    if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto item = CoerceInputValue(schema, *type.of, value[i]);
        if (!item) return std::unexpected(InvalidInput(fmt::format("{} at index {}", item.error().message, i)));
        out.push_back(std::move(*item));
      }
      return out;
    }
    // A lone value for a list type becomes a list of one: 5 for [Int] gives [5], and for [[Int]]
    // the recursion wraps twice to give [[5]].
    auto item = CoerceInputValue(schema, *type.of, value);
    if (!item) return item;
    out.push_back(std::move(*item));
    return out;
  }
  const TypeDef* def = schema.Type(type.name);
  if (def == nullptr) return std::unexpected(InvalidInput(fmt::format("Unknown type \"{}\".", type.name)));
  switch (def->kind) {
    case TypeKind::kScalar:
      return CoerceScalar(*def, value);
    case TypeKind::kEnum:
      if (value.is_string() && def->EnumValue(value.get<std::string>()) != nullptr) return value;
      return std::unexpected(InvalidInput(fmt::format("Value {} does not exist in \"{}\" enum.", JsonText(value), def->name)));
    case TypeKind::kInputObject: {
      if (!value.is_object()) {
        return std::unexpected(InvalidInput(fmt::format("Expected type \"{}\" to be an object.", def->name)));
      }
      // The result is built from the type's own fields, so a key the type lacks would vanish
      // unnoticed if it were not refused here.
      for (const auto& [key, member] : value.items()) {
        if (def->InputField(key) == nullptr) {
          return std::unexpected(InvalidInput(fmt::format("Field \"{}\" is not defined by type \"{}\".", key, def->name)));
        }
      }
      Json out = Json::object();
      for (const auto& field : def->input_fields) {
        auto it = value.find(field.name);
        // Only an absent key takes the default. A key present with null goes on to the coercion
        // below, where it stays null or fails if the field is non-null.
        if (it == value.end()) {
          if (field.default_value) {
            // Defaults are coerced on each use, with an empty variable map, because a default has
            // no operation variables to draw on.
            auto d = CoerceLiteral(schema, *field.type, *field.default_value, Json::object());
            if (!d) return std::unexpected(d.error());
            if (*d) out[field.name] = std::move(**d);
          } else if (field.type->IsNonNull()) {
            return std::unexpected(InvalidInput(fmt::format("Field \"{}\" of required type \"{}\" was not provided.", field.name, field.type->ToString())));
          }
          // An optional field with no default stays out of the result, so a reader can tell "not
          // given" from an explicit null.
          continue;
        }
        auto member = CoerceInputValue(schema, *field.type, *it);
        if (!member) return std::unexpected(InvalidInput(fmt::format("{} at \"{}\"", member.error().message, field.name)));
        out[field.name] = std::move(*member);
      }
      return out;
    }
    default:
      return std::unexpected(InvalidInput(fmt::format("Type \"{}\" is not an input type.", def->name)));
  }
}

namespace {

// The JSON form of a literal with no type to go by (custom scalars such as JSON).
std::optional<Json> UntypedLiteral(const ValueLiteral& literal, const Json& variables) {
  switch (literal.kind) {
    case ValueLiteral::Kind::kVariable: {
      auto it = variables.find(literal.text);
      // Nullopt means the variable has no value, and each caller settles what that means: the list
      // case below puts null in its place to keep the other items' positions, and the object case
      // drops the field.
      if (it == variables.end()) return std::nullopt;
      return *it;
    }
    case ValueLiteral::Kind::kInt:
      // stoll throws when the number does not fit 64 bits; 9223372036854775808 is one too many and
      // is kept as a double, with some precision given up.
      try {
        return Json(std::stoll(literal.text));
      } catch (...) {
        return Json(std::strtod(literal.text.c_str(), nullptr));
      }
    case ValueLiteral::Kind::kFloat:
      return Json(std::strtod(literal.text.c_str(), nullptr));
    case ValueLiteral::Kind::kString:
    // JSON has no enum names, so with no type to check against, RED and "RED" both become the
    // string "RED".
    case ValueLiteral::Kind::kEnum:
      return Json(literal.text);
    case ValueLiteral::Kind::kBoolean:
      return Json(literal.text == "true");
    case ValueLiteral::Kind::kNull:
      return Json();
    case ValueLiteral::Kind::kList: {
      Json out = Json::array();
      for (const auto& item : literal.items) out.push_back(UntypedLiteral(item, variables).value_or(Json()));
      return out;
    }
    case ValueLiteral::Kind::kObject: {
      Json out = Json::object();
      for (const auto& [name, member] : literal.fields) {
        if (auto v = UntypedLiteral(member, variables)) out[name] = std::move(*v);
      }
      return out;
    }
  }
  return Json();
}

std::string Describe(const ValueLiteral& literal) { return PrintLiteral(literal); }

}  // namespace

// Has three outcomes: an error, a value (which may be JSON null), or nullopt when the literal is a
// variable with no value. Callers must keep the last two apart, as only nullopt lets a default
// apply.
Result<std::optional<Json>> CoerceLiteral(const Schema& schema, const TypeRef& type,
                                          const ValueLiteral& literal, const Json& variables) {
  using K = ValueLiteral::Kind;
  // Comes before the non-null wrapper is peeled off, so that a null variable can still be checked
  // against it. Otherwise the variable's value is used as it stands, neither checked against the
  // type nor wrapped into a list, so the map must hold values already coerced. A missing variable
  // is no error here, even for a non-null type.
  if (literal.kind == K::kVariable) {
    auto it = variables.find(literal.text);
    if (it == variables.end()) return std::optional<Json>{};
    if (type.IsNonNull() && it->is_null()) {
      return std::unexpected(InvalidInput(fmt::format("Variable \"${}\" of non-null type \"{}\" must not be null.", literal.text, type.ToString())));
    }
    return std::optional<Json>(*it);
  }
  if (type.kind == TypeRef::Kind::kNonNull) {
    if (literal.kind == K::kNull) {
      return std::unexpected(InvalidInput(fmt::format("Expected value of type \"{}\", found null.", type.ToString())));
    }
    return CoerceLiteral(schema, *type.of, literal, variables);
  }
  // As in CoerceInputValue, null is settled before lists, so it stands for the whole list and not
  // for one item.
  if (literal.kind == K::kNull) return std::optional<Json>(Json());
  if (type.kind == TypeRef::Kind::kList) {
    Json out = Json::array();
    if (literal.kind == K::kList) {
      for (const auto& item : literal.items) {
        auto v = CoerceLiteral(schema, *type.of, item, variables);
        if (!v) return v;
        // A list cannot leave a gap for a variable with no value: [1, $x] becomes [1, null] for
        // [Int] and is an error for [Int!].
        if (!*v && type.of->IsNonNull()) {
          return std::unexpected(InvalidInput(fmt::format("Expected value of type \"{}\", found {}.", type.of->ToString(), Describe(item))));
        }
        out.push_back(v->value_or(Json()));
      }
      return std::optional<Json>(std::move(out));
    }
    auto v = CoerceLiteral(schema, *type.of, literal, variables);
    if (!v) return v;
    if (!*v) return std::optional<Json>{};
    out.push_back(std::move(**v));
    return std::optional<Json>(std::move(out));
  }
  const TypeDef* def = schema.Type(type.name);
  if (def == nullptr) return std::unexpected(InvalidInput(fmt::format("Unknown type \"{}\".", type.name)));
  auto mismatch = [&] {
    return std::unexpected(InvalidInput(fmt::format("{} cannot represent value: {}",
                                               def->kind == TypeKind::kEnum ? "Enum \"" + def->name + "\"" : def->name,
                                               Describe(literal))));
  };
  switch (def->kind) {
    case TypeKind::kScalar: {
      const std::string& n = def->name;
      if (n == "Int") {
        if (literal.kind != K::kInt) return mismatch();
        // strtoll reports overflow through errno but does not clear it on success, so a value left
        // by an earlier call would make a good number fail.
        errno = 0;
        long long v = std::strtoll(literal.text.c_str(), nullptr, 10);
        if (errno != 0 || !IsInt32(static_cast<double>(v))) return mismatch();
        return std::optional<Json>(Json(v));
      }
      if (n == "Float") {
        // An integer literal is fine for Float and becomes a double, whereas CoerceScalar hands a
        // JSON integer back unchanged. The finite test below catches literals too large for a
        // double, such as 1e400.
        if (literal.kind != K::kInt && literal.kind != K::kFloat) return mismatch();
        double d = std::strtod(literal.text.c_str(), nullptr);
        if (!std::isfinite(d)) return mismatch();
        return std::optional<Json>(Json(d));
      }
      if (n == "String") {
        if (literal.kind != K::kString) return mismatch();
        return std::optional<Json>(Json(literal.text));
      }
      if (n == "Boolean") {
        if (literal.kind != K::kBoolean) return mismatch();
        return std::optional<Json>(Json(literal.text == "true"));
      }
      if (n == "ID") {
        if (literal.kind != K::kString && literal.kind != K::kInt) return mismatch();
        // The digits are kept as text and never parsed, so an integer ID may be longer than any
        // integer type can hold.
        return std::optional<Json>(Json(literal.text));
      }
      // The literal itself is not a variable by now, but lists and objects inside it may hold
      // some, so the variables are passed along.
      return std::optional<Json>(UntypedLiteral(literal, variables).value_or(Json()));
    }
    case TypeKind::kEnum:
      // Here an enum value must be a bare name: RED fits and the string "RED" does not, the
      // reverse of the JSON path, where a string is the only form.
      if (literal.kind != K::kEnum || def->EnumValue(literal.text) == nullptr) return mismatch();
      return std::optional<Json>(Json(literal.text));
    case TypeKind::kInputObject: {
      if (literal.kind != K::kObject) {
        return std::unexpected(InvalidInput(fmt::format("Expected value of type \"{}\", found {}.", def->name, Describe(literal))));
      }
      for (const auto& [name, member] : literal.fields) {
        if (def->InputField(name) == nullptr) {
          return std::unexpected(InvalidInput(fmt::format("Field \"{}\" is not defined by type \"{}\".", name, def->name)));
        }
      }
      Json out = Json::object();
      for (const auto& field : def->input_fields) {
        const ValueLiteral* given = nullptr;
        // Runs to the end without a break, so the last entry wins if a name is repeated.
        // LiteralProblem reports such repeats.
        for (const auto& [name, member] : literal.fields) {
          if (name == field.name) given = &member;
        }
        std::optional<Json> value;
        if (given != nullptr) {
          auto v = CoerceLiteral(schema, *field.type, *given, variables);
          if (!v) return v;
          value = std::move(*v);
        }
        // A field set to a variable with no value counts as not given. With a default of 10,
        // {limit: $n} yields 10 when $n is missing, but null when $n is null and the field is
        // nullable, since a JSON null still fills the optional.
        if (!value && field.default_value) {
          auto d = CoerceLiteral(schema, *field.type, *field.default_value, Json::object());
          if (!d) return d;
          value = std::move(*d);
        }
        if (!value) {
          if (field.type->IsNonNull()) {
            return std::unexpected(InvalidInput(fmt::format("Field \"{}.{}\" of required type \"{}\" was not provided.", def->name, field.name, field.type->ToString())));
          }
          continue;
        }
        out[field.name] = std::move(*value);
      }
      return std::optional<Json>(std::move(out));
    }
    default:
      return std::unexpected(InvalidInput(fmt::format("Type \"{}\" is not an input type.", def->name)));
  }
}

std::optional<std::string> LiteralProblem(const Schema& schema, const TypeRef& type,
                                          const ValueLiteral& literal) {
  if (literal.kind == ValueLiteral::Kind::kVariable) return std::nullopt;
  // Variables count as fitting here: validation checks their places separately.
  struct Check {
    const Schema& schema;
    // Walks lists and input objects itself instead of leaving them to CoerceLiteral, which would
    // take each variable as missing and so refuse [$x] for [Int!]. Stops at the first problem
    // found.
    std::optional<std::string> Run(const TypeRef& t, const ValueLiteral& lit) {
      using K = ValueLiteral::Kind;
      if (lit.kind == K::kVariable) return std::nullopt;
      if (t.kind == TypeRef::Kind::kNonNull) {
        if (lit.kind == K::kNull) return fmt::format("Expected value of type \"{}\", found null.", t.ToString());
        return Run(*t.of, lit);
      }
      if (lit.kind == K::kNull) return std::nullopt;
      if (t.kind == TypeRef::Kind::kList) {
        if (lit.kind == K::kList) {
          for (const auto& item : lit.items) {
            if (auto p = Run(*t.of, item)) return p;
          }
          return std::nullopt;
        }
        return Run(*t.of, lit);
      }
      const TypeDef* def = schema.Type(t.name);
      if (def == nullptr) return fmt::format("Unknown type \"{}\".", t.name);
      if (def->kind == TypeKind::kInputObject) {
        if (lit.kind != K::kObject) return fmt::format("Expected value of type \"{}\", found {}.", def->name, PrintLiteral(lit));
        for (std::size_t i = 0; i < lit.fields.size(); ++i) {
          // Compares each field with those before it, so a repeat is reported at its second use,
          // ahead of any check of its name or value.
          for (std::size_t j = 0; j < i; ++j) {
            if (lit.fields[j].first == lit.fields[i].first) {
              return fmt::format("There can be only one input field named \"{}\".", lit.fields[i].first);
            }
          }
          const InputValueDef* f = def->InputField(lit.fields[i].first);
          if (f == nullptr) return fmt::format("Field \"{}\" is not defined by type \"{}\".", lit.fields[i].first, def->name);
          if (auto p = Run(*f->type, lit.fields[i].second)) return p;
        }
        for (const auto& f : def->input_fields) {
          // Only a non-null field without a default has to be written out. One given as a variable
          // counts as given here; if that variable then has no value, CoerceLiteral reports it at
          // run time.
          if (!f.type->IsNonNull() || f.default_value) continue;
          bool given = false;
          for (const auto& [name, member] : lit.fields) given = given || name == f.name;
          if (!given) return fmt::format("Field \"{}.{}\" of required type \"{}\" was not provided.", def->name, f.name, f.type->ToString());
        }
        return std::nullopt;
      }
      // Neither variables, nulls, lists nor input objects get this far as the literal's own type,
      // so the empty map matters only for variables nested in a custom scalar, and those raise no
      // error.
      auto coerced = CoerceLiteral(schema, t, lit, Json::object());
      if (!coerced) return coerced.error().message;
      return std::nullopt;
    }
  };
  return Check{schema}.Run(type, literal);
}

// Writes a literal back in GraphQL form for messages, variables by name and not by value: {a: [1,
// $x]} prints as {a: [1, $x]}.
std::string PrintLiteral(const ValueLiteral& literal) {
  switch (literal.kind) {
    case ValueLiteral::Kind::kVariable:
      return "$" + literal.text;
    case ValueLiteral::Kind::kString:
      // Goes through JsonText as the values in CoerceScalar's messages do, so a string looks the
      // same in errors from either path.
      return JsonText(Json(literal.text));
    case ValueLiteral::Kind::kList: {
      std::string out = "[";
      for (std::size_t i = 0; i < literal.items.size(); ++i) {
        if (i > 0) out += ", ";
        out += PrintLiteral(literal.items[i]);
      }
      return out + "]";
    }
    case ValueLiteral::Kind::kObject: {
      std::string out = "{";
      for (std::size_t i = 0; i < literal.fields.size(); ++i) {
        if (i > 0) out += ", ";
        out += literal.fields[i].first + ": " + PrintLiteral(literal.fields[i].second);
      }
      return out + "}";
    }
    case ValueLiteral::Kind::kNull:
      return "null";
    // Numbers, booleans and enum names are printed from their stored text, so a number is not
    // reformatted.
    default:
      return literal.text;
  }
}

}  // namespace orv::platform::graphql
