#pragma once
// Decoded JSON documents for the validator. Numbers keep their literal text, so that "1" and
// "1.0" stay distinct and large integers keep every digit; objects keep their members sorted
// by name (a repeated name keeps its last value), which is also the canonical member order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::jsonschema {

enum class Kind : unsigned char { Null, Boolean, Number, String, Array, Object };

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  Value() = default;
  // Copied, moved and destroyed out of line: the recursive member lists made these long and
  // they were compiled again in every file that handles a value.
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Number(std::string literal);
  static Value String(std::string text);
  static Value Array(std::vector<Value> items);
  // Members in any order; sorted here, a repeated name keeps the value given last.
  static Value Object(std::vector<Member> members);
  // The same from a range whose members are moved out.
  static Value Object(std::vector<Member>::iterator first, std::vector<Member>::iterator last);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsBool() const { return kind_ == Kind::Boolean; }
  bool IsNumber() const { return kind_ == Kind::Number; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsObject() const { return kind_ == Kind::Object; }

  bool AsBool() const { return boolean_; }
  // The string's content, or the number's literal text.
  const std::string& Text() const { return text_; }
  const std::vector<Value>& Items() const { return items_; }
  const std::vector<Member>& Members() const { return members_; }

  // The member of that name, or null when there is none (or this is no object).
  const Value* Find(std::string_view name) const;

 private:
  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// The compact JSON text with members sorted by name, numbers as written and strings escaped
// as the system's encoder escapes them. Two values are equal for "enum" and "uniqueItems"
// exactly when these texts are equal.
std::string CanonicalText(const Value& v);
void AppendCanonicalText(std::string& out, const Value& v);

// Name of the value's kind as schemas spell types ("null", "boolean", "number", "string",
// "array", "object").
std::string_view KindName(Kind kind);

}  // namespace orv::jsonschema
