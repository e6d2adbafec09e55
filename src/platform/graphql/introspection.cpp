/*
 * Answers introspection queries straight from the schema, without building a JSON picture of it
 * first. Each object is an IntrospectionRef, a tagged pointer to one definition, and each field
 * asked of it gives an ExecValue: plain JSON, a further reference or a list.
 * ResolveIntrospectionField switches on the parent's kind, and a reference it returns can be the
 * parent of a later call, so a query goes only as deep as it selects. The references borrow from
 * the schema, which must outlive them unchanged. A field name that no branch knows gives JSON
 * null, not an error.
 */
#include "platform/graphql/introspection.hpp"

#include "platform/graphql/values.hpp"

namespace orv::platform::graphql {
namespace {

using Kind = IntrospectionRef::Kind;

// A default Json is null, so absent text is answered as null while present but empty text stays
// "".
Json OptionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

const char* KindName(TypeKind kind) {
  switch (kind) {
    case TypeKind::kScalar:
      return "SCALAR";
    case TypeKind::kObject:
      return "OBJECT";
    case TypeKind::kInterface:
      return "INTERFACE";
    case TypeKind::kUnion:
      return "UNION";
    case TypeKind::kEnum:
      return "ENUM";
    case TypeKind::kInputObject:
      return "INPUT_OBJECT";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new TypeKind is not handled.
  return "SCALAR";
}

// The type must not be null: the pointer is stored unchecked, and ResolveType dereferences it when
// there is no wrapper.
IntrospectionRef NamedType(const TypeDef* type) {
  IntrospectionRef r;
  r.kind = Kind::kType;
  r.type = type;
  return r;
}

// Keeps the order of the input. The items are references and not expanded types, so types that
// refer to each other in a circle cause no endless recursion here.
ExecValue TypeList(const std::vector<const TypeDef*>& types) {
  ExecValue list;
  list.kind = ExecValue::Kind::kList;
  for (const TypeDef* t : types) list.items.push_back(ExecValue::Of(NamedType(t)));
  return list;
}

// The items keep pointers to the elements of the vector, so it must be the one held by the
// schema's definition, not a temporary copy. For the same reason the loop variable has to stay a
// reference.
ExecValue InputValues(const std::vector<InputValueDef>& values) {
  ExecValue list;
  list.kind = ExecValue::Kind::kList;
  for (const auto& v : values) {
    IntrospectionRef r;
    r.kind = Kind::kInputValue;
    r.input = &v;
    list.items.push_back(ExecValue::Of(r));
  }
  return list;
}

// A missing, null or non-boolean argument counts as false, so deprecated entries are shown only on
// an explicit true.
bool IncludeDeprecated(const Json& arguments) {
  auto it = arguments.find("includeDeprecated");
  return it != arguments.end() && it->is_boolean() && it->get<bool>();
}

// Serves both forms of a kType reference. For [Int!]! a client reads NON_NULL, then through ofType
// LIST, NON_NULL and at last the named type Int, one wrapper for each step.
ExecValue ResolveType(const Schema& schema, const IntrospectionRef& ref, std::string_view name,
                      const Json& arguments) {
  // Must be tested first: a wrapper reference leaves the type pointer null, so the code below
  // would dereference null.
  if (ref.wrapper) {
    bool non_null = ref.wrapper->kind == TypeRef::Kind::kNonNull;
    if (name == "kind") return ExecValue::Of(Json(non_null ? "NON_NULL" : "LIST"));
    if (name == "ofType") return ExecValue::Of(TypeRefValue(schema, ref.wrapper->of));
    // A wrapper has no name, fields or other members of its own, so they are all null.
    return ExecValue::Of(Json());
  }
  const TypeDef& t = *ref.type;
  if (name == "kind") return ExecValue::Of(Json(KindName(t.kind)));
  if (name == "name") return ExecValue::Of(Json(t.name));
  if (name == "description") return ExecValue::Of(OptionalText(t.description));
  if (name == "specifiedByURL") return ExecValue::Of(OptionalText(t.specified_by_url));
  if (name == "fields") {
    // Null says that this kind of type has no fields at all. An object whose fields are all
    // deprecated gives an empty list instead.
    if (t.kind != TypeKind::kObject && t.kind != TypeKind::kInterface) return ExecValue::Of(Json());
    ExecValue list;
    list.kind = ExecValue::Kind::kList;
    bool all = IncludeDeprecated(arguments);
    for (const auto& f : t.fields) {
      if (f.deprecated && !all) continue;
      IntrospectionRef r;
      r.kind = Kind::kField;
      r.field = &f;
      list.items.push_back(ExecValue::Of(r));
    }
    return list;
  }
  if (name == "interfaces") {
    if (t.kind != TypeKind::kObject && t.kind != TypeKind::kInterface) return ExecValue::Of(Json());
    std::vector<const TypeDef*> found;
    // Interfaces are stored by name, so each is looked up to get the definition to point at.
    for (const auto& i : t.interfaces) found.push_back(schema.Type(i));
    return TypeList(found);
  }
  if (name == "possibleTypes") {
    // Only abstract types have possible types; a concrete type answers null, not a list holding
    // itself.
    if (!t.IsAbstract()) return ExecValue::Of(Json());
    return TypeList(schema.PossibleTypes(t));
  }
  if (name == "enumValues") {
    if (t.kind != TypeKind::kEnum) return ExecValue::Of(Json());
    ExecValue list;
    list.kind = ExecValue::Kind::kList;
    bool all = IncludeDeprecated(arguments);
    for (const auto& v : t.enum_values) {
      // The same filter as for fields: with values A and B, B deprecated, the list is A alone
      // unless includeDeprecated is true.
      if (v.deprecated && !all) continue;
      IntrospectionRef r;
      r.kind = Kind::kEnumValue;
      r.enum_value = &v;
      list.items.push_back(ExecValue::Of(r));
    }
    return list;
  }
  if (name == "inputFields") {
    if (t.kind != TypeKind::kInputObject) return ExecValue::Of(Json());
    return InputValues(t.input_fields);
  }
  // Also the answer to ofType on a named type, which tells a client that the chain of wrappers
  // ends here.
  return ExecValue::Of(Json());
}

}  // namespace

// Named types and list or non-null wrappers share kType, so both report "__Type".
std::string_view IntrospectionRef::TypeName() const {
  switch (kind) {
    case Kind::kSchema:
      return "__Schema";
    case Kind::kType:
      return "__Type";
    case Kind::kField:
      return "__Field";
    case Kind::kInputValue:
      return "__InputValue";
    case Kind::kEnumValue:
      return "__EnumValue";
    case Kind::kDirective:
      return "__Directive";
  }
  return "__Type";
}

// Turns a type reference as written in the schema into a value. A plain name is resolved to its
// definition at once; a list or non-null keeps the reference, and the name inside is looked up
// only when ofType reaches it.
IntrospectionRef TypeRefValue(const Schema& schema, const TypeRefPtr& type) {
  if (type->kind == TypeRef::Kind::kNamed) return NamedType(schema.Type(type->name));
  IntrospectionRef r;
  r.kind = Kind::kType;
  r.wrapper = type;
  return r;
}

// The arguments matter only to a type's fields and enumValues; the other kinds ignore them. A
// branch that does not know the name breaks out to the null at the end.
ExecValue ResolveIntrospectionField(const Schema& schema, const IntrospectionRef& parent,
                                    std::string_view name, const Json& arguments) {
  switch (parent.kind) {
    case Kind::kSchema: {
      if (name == "description") return ExecValue::Of(OptionalText(schema.Description()));
      if (name == "types") return TypeList(schema.ListedTypes());
      if (name == "queryType") return ExecValue::Of(NamedType(schema.QueryType()));
      if (name == "mutationType") {
        // Mutation and subscription roots are optional, so a missing one has to become JSON null
        // here and never a reference with a null type.
        return schema.MutationType() ? ExecValue::Of(NamedType(schema.MutationType())) : ExecValue::Of(Json());
      }
      if (name == "subscriptionType") {
        return schema.SubscriptionType() ? ExecValue::Of(NamedType(schema.SubscriptionType())) : ExecValue::Of(Json());
      }
      if (name == "directives") {
        ExecValue list;
        list.kind = ExecValue::Kind::kList;
        for (const auto& d : schema.Directives()) {
          IntrospectionRef r;
          r.kind = Kind::kDirective;
          r.directive = &d;
          list.items.push_back(ExecValue::Of(r));
        }
        return list;
      }
      break;
    }
    case Kind::kType:
      return ResolveType(schema, parent, name, arguments);
    case Kind::kField: {
      const FieldDef& f = *parent.field;
      if (name == "name") return ExecValue::Of(Json(f.name));
      if (name == "description") return ExecValue::Of(OptionalText(f.description));
      if (name == "args") return InputValues(f.arguments);
      if (name == "type") return ExecValue::Of(TypeRefValue(schema, f.type));
      if (name == "isDeprecated") return ExecValue::Of(Json(f.deprecated));
      if (name == "deprecationReason") return ExecValue::Of(OptionalText(f.deprecation_reason));
      break;
    }
    case Kind::kInputValue: {
      const InputValueDef& v = *parent.input;
      if (name == "name") return ExecValue::Of(Json(v.name));
      if (name == "description") return ExecValue::Of(OptionalText(v.description));
      if (name == "type") return ExecValue::Of(TypeRefValue(schema, v.type));
      if (name == "defaultValue") {
        // The default is given as literal text and not as a JSON value, so a default of 10 is
        // answered as the string "10". No default gives null.
        return v.default_value ? ExecValue::Of(Json(PrintLiteral(*v.default_value))) : ExecValue::Of(Json());
      }
      if (name == "isDeprecated") return ExecValue::Of(Json(false));
      break;
    }
    case Kind::kEnumValue: {
      const EnumValueDef& v = *parent.enum_value;
      if (name == "name") return ExecValue::Of(Json(v.name));
      if (name == "description") return ExecValue::Of(OptionalText(v.description));
      if (name == "isDeprecated") return ExecValue::Of(Json(v.deprecated));
      if (name == "deprecationReason") return ExecValue::Of(OptionalText(v.deprecation_reason));
      break;
    }
    case Kind::kDirective: {
      const DirectiveDef& d = *parent.directive;
      if (name == "name") return ExecValue::Of(Json(d.name));
      if (name == "description") return ExecValue::Of(OptionalText(d.description));
      if (name == "isRepeatable") return ExecValue::Of(Json(d.repeatable));
      if (name == "locations") {
        // Started as an array so that a directive without locations gives [] and not null.
        Json list = Json::array();
        for (const auto& l : d.locations) list.push_back(l);
        return ExecValue::Of(std::move(list));
      }
      if (name == "args") return InputValues(d.arguments);
      break;
    }
  }
  return ExecValue::Of(Json());
}

const FieldDef* MetaField(const Schema& schema, const TypeDef& parent, std::string_view name) {
  // The three definitions are built once, on first use, and live until the program ends, so the
  // returned pointers stay valid whatever schema is passed.
  static const FieldDef typename_field = [] {
    FieldDef f;
    f.name = "__typename";
    f.type = TypeRef::NonNullOf(TypeRef::Named("String"));
    return f;
  }();
  static const FieldDef schema_field = [] {
    FieldDef f;
    f.name = "__schema";
    f.type = TypeRef::NonNullOf(TypeRef::Named("__Schema"));
    return f;
  }();
  static const FieldDef type_field = [] {
    FieldDef f;
    f.name = "__type";
    // Nullable, unlike the other two, so that a name the schema lacks can be answered with null.
    f.type = TypeRef::Named("__Type");
    InputValueDef arg;
    arg.name = "name";
    arg.type = TypeRef::NonNullOf(TypeRef::Named("String"));
    f.arguments.push_back(arg);
    return f;
  }();
  // Comes before the check of the parent, because this field exists on every type.
  if (name == "__typename") return &typename_field;
  // Compares addresses, not names: the parent must be the schema's own definition, as a copy of
  // the query type would not match.
  if (&parent != schema.QueryType()) return nullptr;
  if (name == "__schema") return &schema_field;
  if (name == "__type") return &type_field;
  return nullptr;
}

}  // namespace orv::platform::graphql
