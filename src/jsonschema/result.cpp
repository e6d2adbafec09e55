/*
 * Builds validation errors and gathers them into a result. NewError takes the type name and
 * message template from a table indexed by kind, works out the field from the context and the
 * details, and renders the description from both. The description is therefore fixed when the
 * error is made, while String formats the whole line anew at each call. Merge folds one result
 * into another, adding up errors and scores.
 */
#include "jsonschema/result.hpp"

#include <array>

namespace orv::jsonschema {
namespace {

struct KindInfo {
  std::string_view type;
  Msg message;
};

// The rows must stand in the order of ErrorKind, because the enum's number is the index:
// ErrorKind::Enum is 8 and finds row 8, "enum". A new kind needs its row at the same position and
// a larger array size.
constexpr std::array<KindInfo, 30> kKinds = {{
    {"required", Msg::Required},
    {"invalid_type", Msg::InvalidType},
    {"number_any_of", Msg::NumberAnyOf},
    {"number_one_of", Msg::NumberOneOf},
    {"number_all_of", Msg::NumberAllOf},
    {"number_not", Msg::NumberNot},
    {"missing_dependency", Msg::MissingDependency},
    {"internal", Msg::Internal},
    {"enum", Msg::Enum},
    {"array_no_additional_items", Msg::ArrayNoAdditionalItems},
    {"array_min_items", Msg::ArrayMinItems},
    {"array_max_items", Msg::ArrayMaxItems},
    {"unique", Msg::Unique},
    {"array_min_properties", Msg::ArrayMinProperties},
    {"array_max_properties", Msg::ArrayMaxProperties},
    {"additional_property_not_allowed", Msg::AdditionalPropertyNotAllowed},
    {"invalid_property_pattern", Msg::InvalidPropertyPattern},
    {"string_gte", Msg::StringGTE},
    {"string_lte", Msg::StringLTE},
    {"numeric_gte", Msg::NumericGTE},
    {"special_gte", Msg::SpecialGTE},
    {"multi_case", Msg::MultiCase},
    {"disable_sequential", Msg::Sequential},
    {"pattern", Msg::DoesNotMatchPattern},
    {"format", Msg::DoesNotMatchFormat},
    {"multiple_of", Msg::MultipleOf},
    {"number_gte", Msg::NumberGTE},
    {"number_gt", Msg::NumberGT},
    {"number_lte", Msg::NumberLTE},
    {"number_lt", Msg::NumberLT},
}};

// A static object, so that GetValue can return a reference even when the error holds no value.
const Value& NullValue() {
  static const Value null;
  return null;
}

}  // namespace

std::string JsonContext::String(std::string_view separator) const {
  std::string out;
  for (std::size_t i = 0; i < heads_.size(); ++i) {
    if (i > 0) out += separator;
    out += heads_[i];
  }
  return out;
}

std::string_view ErrorTypeName(ErrorKind kind) { return kKinds[static_cast<int>(kind)].type; }
Msg ErrorMessage(ErrorKind kind) { return kKinds[static_cast<int>(kind)].message; }

const Value& ResultError::GetValue() const { return value_ ? *value_ : NullValue(); }

std::string ResultError::Field() const {
  std::string path = context_.String();
  constexpr std::string_view kRoot = "(root)";
  constexpr std::string_view kRootPrefix = "(root).";
  // "(root).a.b" becomes "a.b", while a bare "(root)" has no dot after it and stays.
  if (path.starts_with(kRootPrefix)) path.erase(0, kRootPrefix.size());
  // An error about one member of an object (a missing one, one not allowed, one whose value
  // fails its pattern's schema) names that member by its whole path, so that a member deep in a
  // document is found by the message alone; at the root that is the member's name.
  if (auto it = details_.find("property"); it != details_.end()) {
    // A "property" detail that is not a string is ignored, leaving the plain path. With the text
    // "c", the path "a.b" gives "a.b.c" and the root gives "c".
    if (const auto* text = std::get_if<std::string>(&it->second)) {
      if (path.empty() || path == kRoot) return *text;
      return path + "." + *text;
    }
  }
  return path;
}

std::string ResultError::String() const {
  ErrorDetails d;
  d["context"] = context_.String();
  d["description"] = description_;
  d["value"] = value_ ? CanonicalText(*value_) : std::string("null");
  d["field"] = Field();
  return FormatErrorDescription(CurrentLocale().Text(Msg::ErrorFormat), d);
}

ResultError NewError(ErrorKind kind, JsonContext context, std::shared_ptr<const Value> value,
                     ErrorDetails details) {
  ResultError e;
  e.SetKind(kind);
  e.SetType(std::string(ErrorTypeName(kind)));
  e.SetContext(std::move(context));
  e.SetValue(std::move(value));
  e.SetDetails(std::move(details));
  // Field reads both the context and the details, so they are set before this point. The "field"
  // entry is then added for the template to use, replacing one the caller may have passed, and the
  // extended details are stored back.
  ErrorDetails with_field = e.Details();
  with_field["field"] = e.Field();
  e.SetDescription(FormatErrorDescription(CurrentLocale().Text(ErrorMessage(kind)), with_field));
  e.SetDetails(std::move(with_field));
  return e;
}

void ValidationResult::Merge(ValidationResult&& other) {
  // The other result's errors go after those already here, which keeps the order found; with none
  // here its whole list is taken over.
  if (errors_.empty()) {
    errors_ = std::move(other.errors_);
  } else {
    errors_.insert(errors_.end(), std::make_move_iterator(other.errors_.begin()),
                   std::make_move_iterator(other.errors_.end()));
  }
  // The other score already contains the 2 points lost for each AddError, so merging must not
  // subtract them again: 3 merged with -2 gives 1.
  score_ += other.score_;
}

}  // namespace orv::jsonschema
