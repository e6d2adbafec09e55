#pragma once
// A parsed schema: the tree of nodes built from a draft-4 schema document (plus the four
// password-policy string keywords), ready to validate any number of documents, also from
// several threads at once.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jsonschema/loader.hpp"
#include "jsonschema/pool.hpp"
#include "jsonschema/reference.hpp"
#include "jsonschema/result.hpp"
#include "jsonschema/value.hpp"
#include "lib/errors/error.hpp"

namespace re2 {
class RE2;
}

namespace orv::jsonschema {

// The "type" keyword: an ordered list of type names.
class JsonSchemaType {
 public:
  // Refuses a name that is no JSON type ("... is not a valid type -- ") or one given twice.
  Status Add(std::string_view name);
  bool Contains(std::string_view name) const;
  bool IsTyped() const { return !types_.empty(); }
  // "undefined", the single name, or "[a,b]".
  std::string String() const;
  const std::vector<std::string>& Types() const { return types_; }

  bool HasBit(unsigned bit) const { return (mask_ & bit) != 0; }
  static unsigned BitOf(std::string_view name);
  // One bit per name of kJsonTypes, in its order.
  static constexpr unsigned kArrayBit = 1u << 0, kBooleanBit = 1u << 1, kIntegerBit = 1u << 2,
                            kNumberBit = 1u << 3, kNullBit = 1u << 4, kObjectBit = 1u << 5,
                            kStringBit = 1u << 6;

 private:
  std::vector<std::string> types_;
  unsigned mask_ = 0;
};

// The seven type names, in this order.
inline constexpr std::string_view kJsonTypes[] = {"array", "boolean", "integer", "number",
                                                  "null",  "object",  "string"};

struct SubSchema;

// "additionalProperties" and "additionalItems": absent, a boolean, or a schema.
struct Additional {
  enum class Kind : unsigned char { Absent, Bool, Schema } kind = Kind::Absent;
  bool allowed = true;
  SubSchema* schema = nullptr;
};

// A "dependencies" entry: property names, or a schema.
struct Dependency {
  std::vector<std::string> names;
  SubSchema* schema = nullptr;
};

struct PatternProperty {
  std::string pattern;
  std::shared_ptr<const re2::RE2> regex;
  SubSchema* schema = nullptr;
};

struct SubSchema {
  std::optional<std::string> id, title, description;
  std::string property;
  JsonSchemaType types;
  std::shared_ptr<const JsonReference> ref;
  SubSchema* ref_schema = nullptr;
  std::optional<JsonReference> sub_schema;
  SubSchema* parent = nullptr;
  std::map<std::string, SubSchema*> definitions;
  std::vector<SubSchema*> items_children;
  bool items_children_is_single_schema = false;
  std::vector<SubSchema*> properties_children;  // sorted by name

  std::optional<double> multiple_of, maximum, minimum;
  bool exclusive_maximum = false, exclusive_minimum = false;

  std::optional<int> min_length, max_length, min_numeric, min_special;
  bool multi_case = false, disable_sequential = false;
  std::shared_ptr<const re2::RE2> pattern;
  std::string pattern_text;
  std::string format;

  std::optional<int> min_properties, max_properties;
  std::vector<std::string> required;
  std::optional<std::map<std::string, Dependency>> dependencies;
  Additional additional_properties;
  std::vector<PatternProperty> pattern_properties;

  std::optional<int> min_items, max_items;
  bool unique_items = false;
  Additional additional_items;

  std::vector<std::string> enum_texts;  // canonical JSON texts, in order
  std::unordered_set<std::string> enum_set;

  std::vector<SubSchema*> one_of, any_of, all_of;
  SubSchema* not_schema = nullptr;

  // Where a chain of "$ref" ends (null when the chain loops without reaching a schema of its
  // own); set after parsing.
  const SubSchema* validated_by = this;

  Status AddEnum(const Value& v);
  bool ContainsEnum(const Value& v) const;
  Status AddRequired(std::string name);
  // "undefined", one pattern in double quotes, or several joined by "," inside "[" "]".
  std::string PatternPropertiesString() const;
};

class Schema {
 public:
  // Loads the loader's document (through the pool when it has a reference) and parses it.
  static Result<std::unique_ptr<Schema>> New(const JsonLoader& loader);
  // Parses a document already at hand as the schema named by `reference`.
  static Result<std::unique_ptr<Schema>> NewFromDocument(
      const JsonReference& reference, Value document,
      std::shared_ptr<const JsonLoaderFactory> factory);

  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  void SetRootSchemaName(std::string name);

  // Loads the document and validates it; only loading can fail.
  Result<ValidationResult> Validate(const JsonLoader& document) const;
  ValidationResult ValidateDocument(std::shared_ptr<const Value> document) const;

  const JsonReference& DocumentReference() const { return document_reference_; }
  const SubSchema& Root() const { return *root_; }
  const SchemaPool& Pool() const { return pool_; }

 private:
  friend class SchemaParser;
  Schema() = default;
  SubSchema* NewNode(std::string property, SubSchema* parent);

  JsonReference document_reference_;
  SubSchema* root_ = nullptr;
  SchemaPool pool_;
  SchemaReferencePool reference_pool_;
  std::deque<SubSchema> nodes_;
};

inline Result<std::unique_ptr<Schema>> NewSchema(const JsonLoader& loader) {
  return Schema::New(loader);
}

// NewSchema on the schema loader, then validation of the document loader's document.
Result<ValidationResult> Validate(const JsonLoader& schema, const JsonLoader& document);

}  // namespace orv::jsonschema
