#pragma once
// The values a template works on: a JSON value (usually a node inside the caller's data,
// sometimes one computed during execution; a link in the data is the node it stands for,
// link.hpp) plus an optional trust mark. A trust mark says
// the text is already safe for one HTML context (e.g. rendered Markdown is trusted HTML),
// so the HTML mode inserts it there without escaping it again.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "platform/gotemplate/link.hpp"

namespace orv::platform::gotemplate {

using Json = nlohmann::json;

enum class Trust {
  kNone,
  kHtml,      // markup for element content
  kHtmlAttr,  // one or more whole attributes (name="value")
  kJs,        // a script expression
  kJsStr,     // the inside of a quoted script string
  kCss,       // a style sheet fragment
  kUrl,       // an address that needs no scheme check
};

class Value {
 public:
  // "No value": a missing map key or an absent pipeline result.
  Value() = default;

  // A node inside data that outlives the execution (no copy).
  static Value Ref(const Json& node, Trust trust = Trust::kNone) {
    Value v;
    v.node_ = &Resolve(node);
    v.trust_ = trust;
    return v;
  }
  // A value computed during execution.
  static Value Of(Json computed, Trust trust = Trust::kNone) {
    Value v;
    v.owned_ = std::make_shared<const Json>(std::move(computed));
    v.node_ = &Resolve(*v.owned_);
    v.trust_ = trust;
    return v;
  }
  // Text marked as safe for one context, e.g. Value::Trusted(Trust::kHtml, "<b>x</b>").
  static Value Trusted(Trust trust, std::string text) { return Of(Json(std::move(text)), trust); }

  // A node inside this value (a member or element); shares the value's lifetime.
  Value Child(const Json& node, Trust trust = Trust::kNone) const {
    Value v;
    v.owned_ = owned_;
    v.node_ = &Resolve(node);
    v.trust_ = trust;
    return v;
  }

  bool Missing() const { return node_ == nullptr; }
  // Missing or JSON null.
  bool IsNil() const { return node_ == nullptr || node_->is_null(); }
  const Json& json() const { return node_ ? *node_ : NullJson(); }
  Trust trust() const { return trust_; }
  bool IsString() const { return node_ && node_->is_string(); }
  bool IsNumber() const { return node_ && node_->is_number(); }
  bool IsInteger() const { return node_ && node_->is_number_integer(); }
  const std::string& str() const { return node_->get_ref<const std::string&>(); }

 private:
  static const Json& NullJson();

  std::shared_ptr<const Json> owned_;
  const Json* node_ = nullptr;
  Trust trust_ = Trust::kNone;
};

// Truth as conditions see it: false, 0, "", empty list or map, null and no value are false.
bool IsTrue(const Value& v);

// The value as the print functions write it: texts as they are, numbers in their shortest
// form, lists as "[a b]", maps as "map[k:v]" in key order, null as "<nil>", no value as
// "<no value>".
std::string ToText(const Value& v);
void AppendText(std::string& out, const Json& j);

// A short name of the value's type for error messages ("string", "int", "map", ...).
std::string TypeName(const Value& v);

// Shortest text of a floating-point number: plain digits for decimal exponents from -4 to 5,
// scientific notation ("1e+06", "1.5e-07") outside that range.
void AppendFloat(std::string& out, double d);

}  // namespace orv::platform::gotemplate
