#pragma once
// Findings of a validation: the path of a value, the error objects and the result list.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jsonschema/messages.hpp"
#include "jsonschema/value.hpp"

namespace orv::jsonschema {

// The path of a value inside a validated document, outermost first; the root is "(root)".
class JsonContext {
 public:
  JsonContext() : heads_{"(root)"} {}
  explicit JsonContext(std::vector<std::string> heads) : heads_(std::move(heads)) {}

  const std::vector<std::string>& Heads() const { return heads_; }
  // The heads joined by the separator ("." by default).
  std::string String(std::string_view separator = ".") const;

 private:
  std::vector<std::string> heads_;
};

enum class ErrorKind : unsigned char {
  Required,
  InvalidType,
  NumberAnyOf,
  NumberOneOf,
  NumberAllOf,
  NumberNot,
  MissingDependency,
  Internal,
  Enum,
  ArrayNoAdditionalItems,
  ArrayMinItems,
  ArrayMaxItems,
  ItemsMustBeUnique,
  ArrayMinProperties,
  ArrayMaxProperties,
  AdditionalPropertyNotAllowed,
  InvalidPropertyPattern,
  StringLengthGTE,
  StringLengthLTE,
  StringNumericGTE,
  StringSpecialGTE,
  StringMultiCase,
  StringSequential,
  DoesNotMatchPattern,
  DoesNotMatchFormat,
  MultipleOf,
  NumberGTE,
  NumberGT,
  NumberLTE,
  NumberLT,
};

// The type name of a kind ("required", "invalid_type", ...) and its message.
std::string_view ErrorTypeName(ErrorKind kind);
Msg ErrorMessage(ErrorKind kind);

// One validation error.
class ResultError {
 public:
  ResultError() = default;

  ErrorKind Kind() const { return kind_; }
  const JsonContext& Context() const { return context_; }
  const std::string& Description() const { return description_; }
  const ErrorDetails& Details() const { return details_; }
  // The path without a leading "(root).", joined with the "property" detail when it is a text
  // (an error about one member of an object): at the root, the member name alone.
  std::string Field() const;
  const std::string& Type() const { return type_; }
  // The value the error concerns; null when none was recorded.
  const Value& GetValue() const;
  // "{{.field}}: {{.description}}" in the default locale.
  std::string String() const;

  void SetKind(ErrorKind kind) { kind_ = kind; }
  void SetContext(JsonContext context) { context_ = std::move(context); }
  void SetDescription(std::string description) { description_ = std::move(description); }
  void SetDetails(ErrorDetails details) { details_ = std::move(details); }
  void SetType(std::string type) { type_ = std::move(type); }
  void SetValue(std::shared_ptr<const Value> value) { value_ = std::move(value); }

 private:
  ErrorKind kind_ = ErrorKind::Internal;
  std::string type_;
  JsonContext context_;
  std::string description_;
  std::shared_ptr<const Value> value_;
  ErrorDetails details_;
};

// Fills an error of `kind`: type, context, value, details plus "field", and the description
// rendered from the kind's template.
ResultError NewError(ErrorKind kind, JsonContext context, std::shared_ptr<const Value> value,
                     ErrorDetails details);

// The outcome of one validation: the errors in the order found, and a running score that
// ranks failing branches of "anyOf" and "oneOf".
class ValidationResult {
 public:
  bool Valid() const { return errors_.empty(); }
  const std::vector<ResultError>& Errors() const { return errors_; }
  int Score() const { return score_; }

  void AddError(ResultError error) {
    errors_.push_back(std::move(error));
    score_ -= 2;
  }
  void IncrementScore(int by = 1) { score_ += by; }
  void Merge(ValidationResult&& other);

 private:
  std::vector<ResultError> errors_;
  int score_ = 0;
};

}  // namespace orv::jsonschema
