#pragma once
// The message templates of the validator. Every finding and every refusal of a schema is
// worded by one of these templates, rendered over the error's details.
#include <cstddef>
#include <string_view>

namespace orv::jsonschema {

enum class Msg : unsigned char {
  AdditionalPropertyNotAllowed,
  ArrayMaxItems,
  ArrayMaxProperties,
  ArrayMinItems,
  ArrayMinProperties,
  ArrayNoAdditionalItems,
  ArrayNotEnoughItems,
  CannotBeGT,
  CannotBeUsedWithout,
  DoesNotMatchFormat,
  DoesNotMatchPattern,
  Duplicated,
  Enum,
  ErrorFormat,
  GreaterThanZero,
  Internal,
  InvalidPropertyPattern,
  InvalidType,
  KeyCannotBeGreaterThan,
  KeyItemsMustBeOfType,
  KeyItemsMustBeUnique,
  MissingDependency,
  MultiCase,
  MultipleOf,
  MustBeGTEZero,
  MustBeOfA,
  MustBeOfAn,
  MustBeOfType,
  MustBeValidFormat,
  MustBeValidRegex,
  NotAValidType,
  NumberAllOf,
  NumberAnyOf,
  NumberGT,
  NumberGTE,
  NumberLT,
  NumberLTE,
  NumberNot,
  NumberOneOf,
  NumericGTE,
  ReferenceMustBeCanonical,
  RegexPattern,
  Required,
  Sequential,
  SpecialGTE,
  StringGTE,
  StringLTE,
  Unique,
  HttpBadStatus,
};
inline constexpr std::size_t kMsgCount = static_cast<std::size_t>(Msg::HttpBadStatus) + 1;

// A set of template texts, one per message.
class Locale {
 public:
  virtual ~Locale() = default;
  virtual std::string_view Text(Msg m) const = 0;
};

// The default (English) texts.
class DefaultLocale final : public Locale {
 public:
  std::string_view Text(Msg m) const override;
};

// The locale every message of the validator is taken from.
const Locale& CurrentLocale();

}  // namespace orv::jsonschema
