/*
 * Holds the parts of the schema tree that parsing fills in and validation asks: the type set, enum
 * and required lists, and node creation. The Add methods refuse duplicates and leave the node
 * unchanged when they fail. Types and enum values are each kept twice, as an ordered list for
 * texts and as a mask or set for quick lookup, so both copies must change together.
 */
#include "jsonschema/schema.hpp"

#include "jsonschema/messages.hpp"

namespace orv::jsonschema {

unsigned JsonSchemaType::BitOf(std::string_view name) {
  // The position in kJsonTypes picks the bit, so "integer" at index 2 gives 4, which must equal
  // kIntegerBit. An unknown name gives 0, which Add refuses and Contains reports as absent.
  for (unsigned i = 0; i < std::size(kJsonTypes); ++i) {
    if (kJsonTypes[i] == name) return 1u << i;
  }
  return 0;
}

Status JsonSchemaType::Add(std::string_view name) {
  unsigned bit = BitOf(name);
  if (bit == 0) return FailWith(Msg::NotAValidType, {{"type", std::string(name)}});
  if (mask_ & bit) return FailWith(Msg::Duplicated, {{"type", std::string(name)}});
  mask_ |= bit;
  types_.emplace_back(name);
  return Ok();
}

bool JsonSchemaType::Contains(std::string_view name) const { return (mask_ & BitOf(name)) != 0; }

std::string JsonSchemaType::String() const {
  if (types_.empty()) return "undefined";
  if (types_.size() == 1) return types_[0];
  std::string out = "[";
  for (std::size_t i = 0; i < types_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += types_[i];
  }
  out.push_back(']');
  return out;
}

// Values are compared by canonical text, here and in ContainsEnum, so both must use the same
// function for an enum to match.
Status SubSchema::AddEnum(const Value& v) {
  std::string text = CanonicalText(v);
  if (enum_set.contains(text)) return FailWith(Msg::KeyItemsMustBeUnique, {{"key", "enum"}});
  enum_set.insert(text);
  enum_texts.push_back(std::move(text));
  return Ok();
}

bool SubSchema::ContainsEnum(const Value& v) const { return enum_set.contains(CanonicalText(v)); }

Status SubSchema::AddRequired(std::string name) {
  for (const auto& r : required) {
    if (r == name) return FailWith(Msg::KeyItemsMustBeUnique, {{"key", "required"}});
  }
  required.push_back(std::move(name));
  return Ok();
}

std::string SubSchema::PatternPropertiesString() const {
  if (pattern_properties.empty()) return "undefined";
  if (pattern_properties.size() == 1) return "\"" + pattern_properties[0].pattern + "\"";
  std::string out = "[";
  for (std::size_t i = 0; i < pattern_properties.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "\"" + pattern_properties[i].pattern + "\"";
  }
  out.push_back(']');
  return out;
}

SubSchema* Schema::NewNode(std::string property, SubSchema* parent) {
  // Nodes point at each other with raw pointers. A deque keeps its elements in place when it grows
  // at the end; a vector would move them and leave those pointers dangling.
  SubSchema& node = nodes_.emplace_back();
  node.validated_by = &node;
  node.property = std::move(property);
  node.parent = parent;
  // A child starts with its parent's reference, sharing the same object.
  if (parent) node.ref = parent->ref;
  return &node;
}

void Schema::SetRootSchemaName(std::string name) { root_->property = std::move(name); }

// The schema is compiled for this one call and destroyed on return.
Result<ValidationResult> Validate(const JsonLoader& schema, const JsonLoader& document) {
  auto parsed = Schema::New(schema);
  if (!parsed) return std::unexpected(parsed.error());
  return (*parsed)->Validate(document);
}

}  // namespace orv::jsonschema
