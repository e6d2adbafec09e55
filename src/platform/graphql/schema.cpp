/*
 * Turns schema-language text into a checked Schema and answers lookups on it. Schema::Parse runs
 * one SchemaBuilder over the introspection text, then over the caller's text, and then calls
 * Finish. Definition reads one definition at a time, storing types through AddType and directives
 * straight into the schema. References stay plain names while reading, so a type may be used
 * before it is defined; Finish resolves them, adds built-in scalars, orders the listing and
 * settles the root types. Lookups return pointers into the schema's own storage, or null for an
 * unknown name, so the schema must outlive them.
 */
#include "platform/graphql/schema.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "platform/graphql/invalid_input.hpp"
#include "platform/graphql/limits.hpp"
#include "platform/graphql/token_stream.hpp"

namespace orv::platform::graphql {
namespace {

// Goes through the same reader as user text, so it may use just the syntax that Definition
// accepts. Its type names need the "__" prefix, by which Finish tells them from user types. A
// closing parenthesis directly followed by a double quote would end the raw string early.
constexpr std::string_view kIntrospectionTypes = R"(
"A GraphQL service's collective type system: its types, directives and root operation types."
type __Schema {
  description: String
  "Every type the service knows."
  types: [__Type!]!
  "The type at the root of query operations."
  queryType: __Type!
  "The type at the root of mutation operations, when there is one."
  mutationType: __Type
  "The type at the root of subscription operations, when there is one."
  subscriptionType: __Type
  "The directives the service accepts."
  directives: [__Directive!]!
}
"One type of the schema, or a list or non-null wrapper around one."
type __Type {
  kind: __TypeKind!
  name: String
  description: String
  specifiedByURL: String
  fields(includeDeprecated: Boolean = false): [__Field!]
  interfaces: [__Type!]
  possibleTypes: [__Type!]
  enumValues(includeDeprecated: Boolean = false): [__EnumValue!]
  inputFields(includeDeprecated: Boolean = false): [__InputValue!]
  ofType: __Type
}
"The kinds of type."
enum __TypeKind { SCALAR OBJECT INTERFACE UNION ENUM INPUT_OBJECT LIST NON_NULL }
"A field of an object or interface type."
type __Field {
  name: String!
  description: String
  args(includeDeprecated: Boolean = false): [__InputValue!]!
  type: __Type!
  isDeprecated: Boolean!
  deprecationReason: String
}
"An argument or an input object's field, with its default value as a literal."
type __InputValue {
  name: String!
  description: String
  type: __Type!
  defaultValue: String
  isDeprecated: Boolean!
  deprecationReason: String
}
"One value of an enum type."
type __EnumValue {
  name: String!
  description: String
  isDeprecated: Boolean!
  deprecationReason: String
}
"A directive the service accepts, with where it may stand."
type __Directive {
  name: String!
  description: String
  isRepeatable: Boolean!
  locations: [__DirectiveLocation!]!
  args(includeDeprecated: Boolean = false): [__InputValue!]!
}
"The places a directive may stand."
enum __DirectiveLocation {
  QUERY MUTATION SUBSCRIPTION FIELD FRAGMENT_DEFINITION FRAGMENT_SPREAD INLINE_FRAGMENT
  VARIABLE_DEFINITION SCHEMA SCALAR OBJECT FIELD_DEFINITION ARGUMENT_DEFINITION INTERFACE UNION
  ENUM ENUM_VALUE INPUT_OBJECT INPUT_FIELD_DEFINITION
}
"Directs the executor to include this field or fragment only when the `if` argument is true."
directive @include("Included when true." if: Boolean!) on FIELD | FRAGMENT_SPREAD | INLINE_FRAGMENT
"Directs the executor to skip this field or fragment when the `if` argument is true."
directive @skip("Skipped when true." if: Boolean!) on FIELD | FRAGMENT_SPREAD | INLINE_FRAGMENT
"Marks an element of a GraphQL schema as no longer supported."
directive @deprecated(
  "Why the element is no longer supported, and what to use instead."
  reason: String = "No longer supported"
) on FIELD_DEFINITION | ARGUMENT_DEFINITION | INPUT_FIELD_DEFINITION | ENUM_VALUE
"Exposes a URL that specifies the behaviour of this scalar."
directive @specifiedBy("The URL that specifies the behaviour of this scalar." url: String!) on SCALAR
)";

// Name and description pairs. Finish walks them in this order, which is therefore the order in
// which the added scalars are listed.
constexpr std::string_view kBuiltinScalars[][2] = {
    {"String", "The `String` scalar type represents textual data, as UTF-8 character sequences."},
    {"Int", "The `Int` scalar type represents non-fractional signed whole numeric values between -(2^31) and 2^31 - 1."},
    {"Float", "The `Float` scalar type represents signed double-precision fractional values."},
    {"Boolean", "The `Boolean` scalar type represents `true` or `false`."},
    {"ID", "The `ID` scalar type represents a unique identifier, written as a String."},
};

// The names accepted after "on" in a directive definition. They match the values of
// __DirectiveLocation above one for one; a location added to one list has to be added to the
// other, or introspection and parsing disagree.
constexpr std::string_view kDirectiveLocations[] = {
    "QUERY", "MUTATION", "SUBSCRIPTION", "FIELD", "FRAGMENT_DEFINITION", "FRAGMENT_SPREAD",
    "INLINE_FRAGMENT", "VARIABLE_DEFINITION", "SCHEMA", "SCALAR", "OBJECT", "FIELD_DEFINITION",
    "ARGUMENT_DEFINITION", "INTERFACE", "UNION", "ENUM", "ENUM_VALUE", "INPUT_OBJECT",
    "INPUT_FIELD_DEFINITION"};

}  // namespace

// InputValues refuses duplicate names, so the first match is the sole one. The pointer refers to
// an element of the vector and stays good while the definition is alive and its arguments are
// unchanged.
const InputValueDef* FieldDef::Argument(std::string_view arg) const {
  for (const auto& a : arguments) {
    if (a.name == arg) return &a;
  }
  return nullptr;
}

const InputValueDef* DirectiveDef::Argument(std::string_view arg) const {
  for (const auto& a : arguments) {
    if (a.name == arg) return &a;
  }
  return nullptr;
}

// Compares the exact upper-case text, so "FIELD" matches and "field" does not.
bool DirectiveDef::AllowedAt(std::string_view location) const {
  return std::find(locations.begin(), locations.end(), location) != locations.end();
}

const FieldDef* TypeDef::Field(std::string_view field) const {
  for (const auto& f : fields) {
    if (f.name == field) return &f;
  }
  return nullptr;
}

const InputValueDef* TypeDef::InputField(std::string_view field) const {
  for (const auto& f : input_fields) {
    if (f.name == field) return &f;
  }
  return nullptr;
}

const EnumValueDef* TypeDef::EnumValue(std::string_view value) const {
  for (const auto& v : enum_values) {
    if (v.name == value) return &v;
  }
  return nullptr;
}

// The map's std::less<> comparator lets find take the string_view directly, without building a
// std::string for each lookup.
const TypeDef* Schema::Type(std::string_view name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : it->second.get();
}

// The pointer refers into a vector that grows while definitions are read, so it must not be kept
// across another push_back. Once Parse has returned, the vector no longer changes.
const DirectiveDef* Schema::Directive(std::string_view name) const {
  for (const auto& d : directives_) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Gives an empty result for scalars, enums and input objects. For an interface it scans listed_,
// so the answer is complete only after Finish has rebuilt that list.
std::vector<const TypeDef*> Schema::PossibleTypes(const TypeDef& type) const {
  std::vector<const TypeDef*> out;
  if (type.kind == TypeKind::kObject) {
    out.push_back(&type);
  } else if (type.kind == TypeKind::kUnion) {
    for (const auto& m : type.members) {
      // Finish refuses unknown members, so on a finished schema each member name resolves here.
      if (const TypeDef* t = Type(m)) out.push_back(t);
    }
  } else if (type.kind == TypeKind::kInterface) {
    for (const TypeDef* t : listed_) {
      // Interfaces that implement this interface are passed over, since just object types can be
      // the concrete type of a value. An object counts when it names the interface in its own
      // list.
      if (t->kind == TypeKind::kObject &&
          std::find(t->interfaces.begin(), t->interfaces.end(), type.name) != t->interfaces.end()) {
        out.push_back(t);
      }
    }
  }
  return out;
}

bool Schema::IsPossibleType(const TypeDef& abstract, const TypeDef& object) const {
  for (const TypeDef* t : PossibleTypes(abstract)) {
    // Compares addresses, not names, so the object must be a TypeDef taken from this same schema.
    if (t == &object) return true;
  }
  return false;
}

// Peels both types one wrapper at a time. For sub [Int!]! and super [Int], the outer non-null of
// sub is dropped, both lists are opened, the inner non-null is dropped, and Int equals Int, so the
// answer is true. With the two swapped, super is non-null and sub is a plain list, so it is false
// at once.
bool Schema::IsSubtype(const TypeRef& sub, const TypeRef& super) const {
  // Has to come before sub is unwrapped: a non-null super needs a non-null sub, and both wrappers
  // are removed together.
  if (super.kind == TypeRef::Kind::kNonNull) {
    return sub.kind == TypeRef::Kind::kNonNull && IsSubtype(*sub.of, *super.of);
  }
  // From here super accepts null, so a sub that excludes null fits if what it wraps fits.
  if (sub.kind == TypeRef::Kind::kNonNull) return IsSubtype(*sub.of, super);
  if (super.kind == TypeRef::Kind::kList) {
    return sub.kind == TypeRef::Kind::kList && IsSubtype(*sub.of, *super.of);
  }
  // Here super is a named type, which a list cannot stand in for.
  if (sub.kind == TypeRef::Kind::kList) return false;
  // Names must be equal; an object type is not taken as a subtype of its interface or union here.
  return sub.name == super.name;
}

// Reads schema-language text into a Schema, then checks it.
class SchemaBuilder {
 public:
  // Keeps a reference, so the schema must outlive the builder. Being a friend of Schema, the
  // builder fills the private members directly.
  explicit SchemaBuilder(Schema& schema) : schema_(schema) {}

  // May be called more than once before Finish; types, directives and the schema_defined_ flag
  // carry over from call to call. The first error ends the reading and leaves the schema partly
  // filled, so the caller has to discard it.
  Status Read(std::string_view text, bool builtin) {
    TokenStream in(text);
    if (auto st = in.Start(); !st) return st;
    while (!in.AtEnd()) {
      if (auto st = Definition(in, builtin); !st) return st;
    }
    return {};
  }

  Status Finish();

 private:
  // Tells three outcomes apart: an error, an empty optional when no string comes next, and the
  // text when one does. An empty string literal still counts as a description that is present.
  Result<std::optional<std::string>> Description(TokenStream& in) {
    if (!in.PeekString()) return std::optional<std::string>{};
    auto tok = in.Take();
    if (!tok) return std::unexpected(tok.error());
    return std::optional<std::string>(std::move(tok->text));
  }

  Status Definition(TokenStream& in, bool builtin);
  Status AddType(std::unique_ptr<TypeDef> type, bool builtin);
  Result<std::vector<FieldDef>> Fields(TokenStream& in);
  Result<std::vector<InputValueDef>> InputValues(TokenStream& in, std::string_view open,
                                                 std::string_view close);
  static void ApplyDeprecation(const std::vector<Directive>& dirs, bool& deprecated,
                               std::optional<std::string>& reason);

  Schema& schema_;
  // Set by a "schema { ... }" block. It makes a second block an error and stops Finish from
  // choosing root types by their default names.
  bool schema_defined_ = false;
};

// Leaves both outputs untouched when the directive is absent, so the defaults of the definition
// stand.
void SchemaBuilder::ApplyDeprecation(const std::vector<Directive>& dirs, bool& deprecated,
                                     std::optional<std::string>& reason) {
  for (const auto& d : dirs) {
    if (d.name != "deprecated") continue;
    deprecated = true;
    // Set first so that a missing reason, or one that is not a string such as null, still yields a
    // text. It repeats the default of the reason argument in the @deprecated definition above, and
    // the two should change together.
    reason = "No longer supported";
    for (const auto& a : d.arguments) {
      if (a.name == "reason" && a.value.kind == ValueLiteral::Kind::kString) reason = a.value.text;
    }
  }
}

// Shared by field arguments and directive arguments, with parentheses, and by input object fields,
// with braces. No opening mark means an empty list and no error. Once the list is open, at least
// one entry has to follow, because the loop reads an entry before it looks for the closing mark.
Result<std::vector<InputValueDef>> SchemaBuilder::InputValues(TokenStream& in,
                                                              std::string_view open,
                                                              std::string_view close) {
  std::vector<InputValueDef> out;
  auto opened = in.SkipPunct(open);
  if (!opened) return std::unexpected(opened.error());
  // The outer result reports a failure while reading; the inner bool tells whether the mark was
  // there. Both have to be looked at, here and at the other SkipPunct calls.
  if (!*opened) return out;
  do {
    InputValueDef v;
    auto desc = Description(in);
    if (!desc) return std::unexpected(desc.error());
    v.description = std::move(*desc);
    auto name = in.ExpectName();
    if (!name) return std::unexpected(name.error());
    v.name = std::move(*name);
    if (auto st = in.ExpectPunct(":"); !st) return std::unexpected(st.error());
    auto type = in.ParseTypeRef();
    if (!type) return std::unexpected(type.error());
    v.type = std::move(*type);
    auto eq = in.SkipPunct("=");
    if (!eq) return std::unexpected(eq.error());
    if (*eq) {
      auto def = in.ParseValue(true);
      if (!def) return std::unexpected(def.error());
      v.default_value = std::move(*def);
    }
    auto dirs = in.ParseDirectives(true);
    if (!dirs) return std::unexpected(dirs.error());
    // Has to run before v is moved into the list, since both the comparison and the message use
    // its name.
    for (const auto& existing : out) {
      if (existing.name == v.name) return std::unexpected(InvalidInput(fmt::format("Input value \"{}\" is defined more than once.", v.name)));
    }
    out.push_back(std::move(v));
  } while (!in.PeekPunct(close));
  if (auto st = in.ExpectPunct(close); !st) return std::unexpected(st.error());
  return out;
}

// A type written without braces gives an empty list here. Finish later refuses that for objects
// and interfaces, with a message that names the type.
Result<std::vector<FieldDef>> SchemaBuilder::Fields(TokenStream& in) {
  std::vector<FieldDef> out;
  auto opened = in.SkipPunct("{");
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return out;
  do {
    FieldDef f;
    auto desc = Description(in);
    if (!desc) return std::unexpected(desc.error());
    f.description = std::move(*desc);
    auto name = in.ExpectName();
    if (!name) return std::unexpected(name.error());
    f.name = std::move(*name);
    // Returns an empty list when no parenthesis follows the field name, so a field without
    // arguments simply goes on to its colon.
    auto args = InputValues(in, "(", ")");
    if (!args) return std::unexpected(args.error());
    f.arguments = std::move(*args);
    if (auto st = in.ExpectPunct(":"); !st) return std::unexpected(st.error());
    auto type = in.ParseTypeRef();
    if (!type) return std::unexpected(type.error());
    f.type = std::move(*type);
    auto dirs = in.ParseDirectives(true);
    if (!dirs) return std::unexpected(dirs.error());
    ApplyDeprecation(*dirs, f.deprecated, f.deprecation_reason);
    for (const auto& existing : out) {
      if (existing.name == f.name) return std::unexpected(InvalidInput(fmt::format("Field \"{}\" is defined more than once.", f.name)));
    }
    out.push_back(std::move(f));
  } while (!in.PeekPunct("}"));
  if (auto st = in.ExpectPunct("}"); !st) return std::unexpected(st.error());
  return out;
}

// Takes ownership of the finished type. The builtin flag lifts the ban on the "__" prefix for the
// introspection text alone, so a user type cannot pass for an introspection type or land in their
// part of the listing.
Status SchemaBuilder::AddType(std::unique_ptr<TypeDef> type, bool builtin) {
  if (!builtin && type->name.starts_with("__")) {
    return std::unexpected(InvalidInput(fmt::format(
        "Name \"{}\" must not begin with \"__\", which is reserved by GraphQL introspection.", type->name)));
  }
  if (schema_.types_.contains(type->name)) {
    return std::unexpected(InvalidInput(fmt::format("There can be only one type named \"{}\".", type->name)));
  }
  // The raw pointer is taken before ownership moves to the map. Moving a unique_ptr leaves the
  // TypeDef where it is, so the pointer stays good for as long as the map holds the type.
  schema_.listed_.push_back(type.get());
  schema_.types_.emplace(type->name, std::move(type));
  return {};
}

// Reads one definition: optional description, keyword, then the branch for that keyword, each of
// which returns. The schema and directive branches come before the shared reading of a name,
// because a schema block has no name and a directive has "@" in front of its own.
Status SchemaBuilder::Definition(TokenStream& in, bool builtin) {
  auto desc = Description(in);
  if (!desc) return std::unexpected(desc.error());
  auto keyword = in.ExpectName();
  if (!keyword) return std::unexpected(keyword.error());
  // Made before the keyword is known, so that the description has a place to go. The schema and
  // directive branches copy the description out and let this object go.
  auto type = std::make_unique<TypeDef>();
  type->description = std::move(*desc);
  if (*keyword == "schema") {
    if (schema_defined_) return std::unexpected(InvalidInput("Must provide only one schema definition."));
    schema_defined_ = true;
    schema_.description_ = type->description;
    auto dirs = in.ParseDirectives(true);
    if (!dirs) return std::unexpected(dirs.error());
    if (auto st = in.ExpectPunct("{"); !st) return st;
    do {
      auto op = in.ExpectName();
      if (!op) return std::unexpected(op.error());
      if (auto st = in.ExpectPunct(":"); !st) return st;
      auto name = in.ExpectName();
      if (!name) return std::unexpected(name.error());
      // Maps the operation word to the member that holds its root type name: "mutation: M" stores
      // "M" in mutation_. Another word gives null, which has to be refused before slot is used.
      std::string* slot = *op == "query"          ? &schema_.query_
                          : *op == "mutation"     ? &schema_.mutation_
                          : *op == "subscription" ? &schema_.subscription_
                                                  : nullptr;
      if (slot == nullptr) return std::unexpected(in.Fail(fmt::format("Unexpected Name \"{}\"", *op)));
      // A name already in the slot means that the operation was given twice in the block. Whether
      // the named type exists is left to Finish, as it may be defined further on.
      if (!slot->empty()) return std::unexpected(InvalidInput(fmt::format("There can be only one {} type in schema.", *op)));
      *slot = std::move(*name);
    } while (!in.PeekPunct("}"));
    return in.ExpectPunct("}");
  }
  if (*keyword == "directive") {
    DirectiveDef d;
    d.description = type->description;
    if (auto st = in.ExpectPunct("@"); !st) return st;
    auto name = in.ExpectName();
    if (!name) return std::unexpected(name.error());
    d.name = std::move(*name);
    auto args = InputValues(in, "(", ")");
    if (!args) return std::unexpected(args.error());
    d.arguments = std::move(*args);
    // The optional word stands between the arguments and "on", so it has to be consumed before
    // "on" is expected.
    if (in.PeekName("repeatable")) {
      d.repeatable = true;
      if (auto st = in.ExpectKeyword("repeatable"); !st) return st;
    }
    if (auto st = in.ExpectKeyword("on"); !st) return st;
    // Allows a leading bar, as in "on | FIELD | QUERY". The test catches a read failure; whether a
    // bar was there makes no difference.
    if (auto st = in.SkipPunct("|"); !st) return std::unexpected(st.error());
    do {
      auto loc = in.ExpectName();
      if (!loc) return std::unexpected(loc.error());
      if (std::find(std::begin(kDirectiveLocations), std::end(kDirectiveLocations), *loc) ==
          std::end(kDirectiveLocations)) {
        return std::unexpected(in.Fail(fmt::format("Unexpected Name \"{}\"", *loc)));
      }
      d.locations.push_back(std::move(*loc));
      auto bar = in.SkipPunct("|");
      if (!bar) return std::unexpected(bar.error());
      // No bar after a location ends the list, and the next token belongs to the next definition.
      if (!*bar) break;
    } while (true);
    // The introspection text is read first, so a user definition of @skip, @include, @deprecated
    // or @specifiedBy is refused here as well.
    if (schema_.Directive(d.name) != nullptr) {
      return std::unexpected(InvalidInput(fmt::format("Directive \"@{}\" already exists in the schema. It cannot be redefined.", d.name)));
    }
    schema_.directives_.push_back(std::move(d));
    return {};
  }
  // Tested before a name is read, so that "extend type T" gets this message and not one about an
  // unexpected token.
  if (*keyword == "extend") return std::unexpected(in.Fail("Schema extensions are not supported"));
  // The remaining kinds have their name right after the keyword. An unknown keyword gets this far
  // too: with no name after it the error is about the missing name, otherwise the last line of the
  // method reports the keyword.
  auto name = in.ExpectName();
  if (!name) return std::unexpected(name.error());
  type->name = std::move(*name);
  if (*keyword == "scalar") {
    type->kind = TypeKind::kScalar;
    auto dirs = in.ParseDirectives(true);
    if (!dirs) return std::unexpected(dirs.error());
    for (const auto& d : *dirs) {
      if (d.name != "specifiedBy") continue;
      for (const auto& a : d.arguments) {
        // A url that is not a string literal is passed over, which leaves specified_by_url empty.
        if (a.name == "url" && a.value.kind == ValueLiteral::Kind::kString) type->specified_by_url = a.value.text;
      }
    }
    return AddType(std::move(type), builtin);
  }
  // Both kinds share one syntax and differ just in the kind that is stored, so an interface may
  // itself have an "implements" list.
  if (*keyword == "type" || *keyword == "interface") {
    type->kind = *keyword == "type" ? TypeKind::kObject : TypeKind::kInterface;
    if (in.PeekName("implements")) {
      if (auto st = in.ExpectKeyword("implements"); !st) return st;
      // Allows a leading ampersand, as in "implements & A & B".
      if (auto st = in.SkipPunct("&"); !st) return std::unexpected(st.error());
      do {
        auto iface = in.ExpectName();
        if (!iface) return std::unexpected(iface.error());
        type->interfaces.push_back(std::move(*iface));
        auto amp = in.SkipPunct("&");
        if (!amp) return std::unexpected(amp.error());
        if (!*amp) break;
      } while (true);
    }
    auto dirs = in.ParseDirectives(true);
    if (!dirs) return std::unexpected(dirs.error());
    auto fields = Fields(in);
    if (!fields) return std::unexpected(fields.error());
    type->fields = std::move(*fields);
    return AddType(std::move(type), builtin);
  }
  if (*keyword == "union") {
    type->kind = TypeKind::kUnion;
    auto dirs = in.ParseDirectives(true);
    if (!dirs) return std::unexpected(dirs.error());
    auto eq = in.SkipPunct("=");
    if (!eq) return std::unexpected(eq.error());
    // A union without "=" is stored with no members at this point, and Finish refuses it.
    if (*eq) {
      if (auto st = in.SkipPunct("|"); !st) return std::unexpected(st.error());
      do {
        auto member = in.ExpectName();
        if (!member) return std::unexpected(member.error());
        type->members.push_back(std::move(*member));
        auto bar = in.SkipPunct("|");
        if (!bar) return std::unexpected(bar.error());
        if (!*bar) break;
      } while (true);
    }
    return AddType(std::move(type), builtin);
  }
  if (*keyword == "enum") {
    type->kind = TypeKind::kEnum;
    auto dirs = in.ParseDirectives(true);
    if (!dirs) return std::unexpected(dirs.error());
    auto opened = in.SkipPunct("{");
    if (!opened) return std::unexpected(opened.error());
    if (*opened) {
      do {
        EnumValueDef v;
        auto vdesc = Description(in);
        if (!vdesc) return std::unexpected(vdesc.error());
        v.description = std::move(*vdesc);
        auto vname = in.ExpectName();
        if (!vname) return std::unexpected(vname.error());
        // These three words are literals in GraphQL, so as enum values they could not be told
        // apart from a boolean or null.
        if (*vname == "true" || *vname == "false" || *vname == "null") {
          return std::unexpected(InvalidInput(fmt::format("Name \"{}\" is reserved and cannot be used for an enum value.", *vname)));
        }
        v.name = std::move(*vname);
        auto vdirs = in.ParseDirectives(true);
        if (!vdirs) return std::unexpected(vdirs.error());
        ApplyDeprecation(*vdirs, v.deprecated, v.deprecation_reason);
        // Looks among the values stored so far, so it has to come before the push_back, or each
        // value would find itself.
        if (type->EnumValue(v.name) != nullptr) {
          return std::unexpected(InvalidInput(fmt::format("Enum value \"{}.{}\" can only be defined once.", type->name, v.name)));
        }
        type->enum_values.push_back(std::move(v));
      } while (!in.PeekPunct("}"));
      if (auto st = in.ExpectPunct("}"); !st) return st;
    }
    return AddType(std::move(type), builtin);
  }
  if (*keyword == "input") {
    type->kind = TypeKind::kInputObject;
    auto dirs = in.ParseDirectives(true);
    if (!dirs) return std::unexpected(dirs.error());
    // Input object fields have the same form as arguments, down to default values, so the same
    // reader serves with braces in place of parentheses.
    auto fields = InputValues(in, "{", "}");
    if (!fields) return std::unexpected(fields.error());
    type->input_fields = std::move(*fields);
    return AddType(std::move(type), builtin);
  }
  return std::unexpected(in.Fail(fmt::format("Unexpected Name \"{}\"", *keyword)));
}

// Must run once, after the last Read, because it needs the full set of names. It adds scalars and
// fixes the listing first, then the root types, then checks each reference; the checks rely on the
// scalars being in types_ already, or a field of type Int would be refused as unknown.
Status SchemaBuilder::Finish() {
  // Built-in scalars that the text uses and did not define itself.
  std::set<std::string, std::less<>> used;
  // Notes the innermost name, so [ID!]! counts as a use of ID.
  auto note = [&](const TypeRefPtr& t) { used.insert(t->BaseName()); };
  for (const TypeDef* t : schema_.listed_) {
    for (const auto& f : t->fields) {
      note(f.type);
      for (const auto& a : f.arguments) note(a.type);
    }
    for (const auto& f : t->input_fields) note(f.type);
  }
  for (const auto& d : schema_.directives_) {
    for (const auto& a : d.arguments) note(a.type);
  }
  // Splits the list into two, each keeping its reading order. The introspection types were read
  // first but have to be listed last.
  std::vector<const TypeDef*> introspection;
  std::vector<const TypeDef*> user;
  for (const TypeDef* t : schema_.listed_) {
    (t->name.starts_with("__") ? introspection : user).push_back(t);
  }
  std::vector<const TypeDef*> scalars;
  for (const auto& [name, description] : kBuiltinScalars) {
    // A scalar that the text defines itself is kept as written. The introspection types use String
    // and Boolean, so those two are present in each schema, while Int, Float and ID are added when
    // some field or argument refers to them.
    if (schema_.types_.contains(name) || !used.contains(name)) continue;
    auto t = std::make_unique<TypeDef>();
    t->kind = TypeKind::kScalar;
    t->name = std::string(name);
    t->description = std::string(description);
    // The pointer has to be taken before the next statements move the type into the map.
    scalars.push_back(t.get());
    schema_.types_.emplace(t->name, std::move(t));
  }
  schema_.listed_ = user;
  schema_.listed_.insert(schema_.listed_.end(), scalars.begin(), scalars.end());
  schema_.listed_.insert(schema_.listed_.end(), introspection.begin(), introspection.end());

  // The default names count just when there is no schema block. With a block that leaves out
  // mutation, a type called Mutation is an ordinary type and MutationType() gives null.
  if (!schema_defined_) {
    if (schema_.Type("Query")) schema_.query_ = "Query";
    if (schema_.Type("Mutation")) schema_.mutation_ = "Mutation";
    if (schema_.Type("Subscription")) schema_.subscription_ = "Subscription";
  }
  // Also catches a schema block that names no query type.
  if (schema_.query_.empty()) return std::unexpected(InvalidInput("Query root type must be provided."));
  for (const std::string* root : {&schema_.query_, &schema_.mutation_, &schema_.subscription_}) {
    if (root->empty()) continue;
    const TypeDef* t = schema_.Type(*root);
    if (t == nullptr) return std::unexpected(InvalidInput(fmt::format("Unknown type \"{}\".", *root)));
    if (t->kind != TypeKind::kObject) {
      return std::unexpected(InvalidInput(fmt::format("Root type \"{}\" must be an object type.", *root)));
    }
  }
  // Shared by field arguments, input object fields and directive arguments. The where text is the
  // start of the path in the message: argument id of field user on Query is shown as
  // Query.user.id, and argument if of @skip as @skip.if.
  auto check_input = [&](const InputValueDef& v, std::string_view where) -> Status {
    const TypeDef* t = schema_.Type(v.type->BaseName());
    if (t == nullptr) return std::unexpected(InvalidInput(fmt::format("Unknown type \"{}\".", v.type->BaseName())));
    if (!t->IsInput()) {
      return std::unexpected(InvalidInput(fmt::format("The type of {}.{} must be Input Type but got: {}.", where, v.name, v.type->ToString())));
    }
    return {};
  };
  // Goes through the rebuilt list, so user types, added scalars and introspection types all pass
  // the same checks. A user mistake is reported at the first type in text order that has one.
  for (const TypeDef* t : schema_.listed_) {
    if ((t->kind == TypeKind::kObject || t->kind == TypeKind::kInterface) && t->fields.empty()) {
      return std::unexpected(InvalidInput(fmt::format("Type {} must define one or more fields.", t->name)));
    }
    for (const auto& f : t->fields) {
      const TypeDef* ft = schema_.Type(f.type->BaseName());
      if (ft == nullptr) return std::unexpected(InvalidInput(fmt::format("Unknown type \"{}\".", f.type->BaseName())));
      // Refuses input objects as the type of a field. Scalars and enums pass both this test and
      // the one for inputs.
      if (!ft->IsOutput()) {
        return std::unexpected(InvalidInput(fmt::format("The type of {}.{} must be Output Type but got: {}.", t->name, f.name, f.type->ToString())));
      }
      for (const auto& a : f.arguments) {
        if (auto st = check_input(a, t->name + "." + f.name); !st) return st;
      }
    }
    for (const auto& f : t->input_fields) {
      if (auto st = check_input(f, t->name); !st) return st;
    }
    for (const auto& m : t->members) {
      const TypeDef* mt = schema_.Type(m);
      if (mt == nullptr) return std::unexpected(InvalidInput(fmt::format("Unknown type \"{}\".", m)));
      if (mt->kind != TypeKind::kObject) {
        return std::unexpected(InvalidInput(fmt::format("Union type {} can only include Object types, it cannot include {}.", t->name, m)));
      }
    }
    for (const auto& i : t->interfaces) {
      const TypeDef* it = schema_.Type(i);
      if (it == nullptr) return std::unexpected(InvalidInput(fmt::format("Unknown type \"{}\".", i)));
      if (it->kind != TypeKind::kInterface) {
        return std::unexpected(InvalidInput(fmt::format("Type {} must only implement Interface types, it cannot implement {}.", t->name, i)));
      }
      // Looks for each interface field by name on the implementing type. This covers interfaces
      // that implement other interfaces too, since t may be either kind.
      for (const auto& f : it->fields) {
        if (t->Field(f.name) == nullptr) {
          return std::unexpected(InvalidInput(fmt::format("Interface field {}.{} expected but {} does not provide it.", i, f.name, t->name)));
        }
      }
    }
    if (t->kind == TypeKind::kUnion && t->members.empty()) {
      return std::unexpected(InvalidInput(fmt::format("Union type {} must define one or more member types.", t->name)));
    }
    if (t->kind == TypeKind::kEnum && t->enum_values.empty()) {
      return std::unexpected(InvalidInput(fmt::format("Enum type {} must define one or more values.", t->name)));
    }
  }
  for (const auto& d : schema_.directives_) {
    for (const auto& a : d.arguments) {
      if (auto st = check_input(a, "@" + d.name); !st) return st;
    }
  }
  return {};
}

// The order matters: the introspection text goes first so that its directives are in place when
// the user text is checked for duplicates, and Finish goes last. The schema is handed out as const
// only when all three steps succeed; on an error it is destroyed with the shared pointer.
Result<std::shared_ptr<const Schema>> Schema::Parse(std::string_view text) {
  // Checked before anything is parsed, so that too large a text costs no work.
  if (text.size() > kMaxSchemaBytes) return std::unexpected(InvalidInput("Schema text is too long"));
  auto schema = std::make_shared<Schema>();
  SchemaBuilder builder(*schema);
  if (auto st = builder.Read(kIntrospectionTypes, true); !st) return std::unexpected(st.error());
  if (auto st = builder.Read(text, false); !st) return std::unexpected(st.error());
  if (auto st = builder.Finish(); !st) return std::unexpected(st.error());
  return std::shared_ptr<const Schema>(std::move(schema));
}

}  // namespace orv::platform::graphql
