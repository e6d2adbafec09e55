/*
 * Walks a JSON document and a schema tree together and collects the mismatches in a
 * ValidationResult. Validate loads the document, ValidateDocument sets up a Walker, and
 * ValidateRecursive checks the type and then calls the keyword methods for the value's kind, which
 * call back into it for nested values and schemas. The walker's depth_ and steps_left_ span the
 * whole walk and bound it. Once the steps run out, ValidateRecursive returns without recording
 * anything, so ValidateDocument must ask Exhausted() at the end. Scores gathered on the way decide
 * which failed alternative is reported.
 */
#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "jsonschema/decode.hpp"
#include "jsonschema/numbers.hpp"
#include "jsonschema/walk.hpp"
#include "platform/stack/stack_room.hpp"

namespace orv::jsonschema {
namespace {

// Validation follows the document and the schema together; combinations ("allOf", "not",
// ...) and references can nest without consuming the document, so depth is bounded here.
constexpr int kMaxWalkDepth = 2 * kMaxNestingDepth;


// Combinations over references can make the walk exponential in the nesting depth; a walk
// stops once it has taken far more steps than any honest schema needs for the document.
constexpr long long kStepsPerValue = 1000;
// Granted to each walk before its document is counted. For a document of 10 values the total comes
// to 100000 + 10 * 1000 = 110000 steps, one step being a ValidateRecursive call that has a target.
constexpr long long kBaseSteps = 100000;

// Counts the value itself and everything nested in it, but not member names: {"a": [1, 2]} gives
// 4, for the object, the array and two numbers.
long long CountValues(const Value& v) {
  long long n = 1;
  for (const auto& item : v.Items()) n += CountValues(item);
  for (const auto& member : v.Members()) n += CountValues(member.second);
  return n;
}

std::string JoinTexts(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  return out;
}

}  // namespace

bool Walker::ExtendBudget() {
  // Counted only when a walk runs long: most never need it.
  if (budget_extended_) return false;
  // The extension is granted once; when it is used up as well, the check above makes the walk's
  // end final.
  budget_extended_ = true;
  // On entry steps_left_ is -1, so the step that ran out is paid from the extension: one value
  // leaves -1 + 1000 = 999.
  steps_left_ += kStepsPerValue * CountValues(*document_);
  return steps_left_ >= 0;
}

namespace {

// Byte order of two names; most differ in their first byte, which spares a library call.
inline int CompareNames(const std::string& a, const std::string& b) {
  // The bytes are compared as unsigned to agree with std::string::compare. With signed chars a
  // name starting with a non-ASCII byte would sort before "a" here, and the merge loops over
  // sorted names would skip entries.
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
  }
  return a.compare(b);
}

}  // namespace

// The links run from the innermost value out to the root, so the first pass counts them and the
// second fills the list from the back. The heads are copied into strings because links and their
// text live in stack frames of the walk, while the context is kept in the result.
JsonContext ToContext(const PathLink& at) {
  std::size_t n = 0;
  for (const PathLink* p = &at; p; p = p->tail) ++n;
  std::vector<std::string> heads(n);
  for (const PathLink* p = &at; p; p = p->tail) heads[--n] = std::string(p->head);
  return JsonContext(std::move(heads));
}

void Walker::ValidateRecursive(const SubSchema& start, const Value& v, const PathLink& at,
                               ValidationResult& r) {
  const SubSchema* target = start.validated_by;
  if (!target) return;  // a reference loop that names no schema
  if (--steps_left_ < 0 && !ExtendBudget()) return;
  const SubSchema& node = *target;
  // Tested before depth_ is raised, so this early return needs no matching decrement. The cases
  // below leave by break, not return, so that the decrement at the end is reached.
  if (depth_ >= kMaxWalkDepth || platform::stack::Low()) {
    Add(r, ErrorKind::Internal, at, v, {{"error", "validation nesting is too deep"}});
    return;
  }
  ++depth_;

  const JsonSchemaType& types = node.types;
  switch (v.kind()) {
    case Kind::Null:
      // A wrong type is reported alone: the break skips the keyword checks and the score, so a
      // branch of the right type tends to outscore it when anyOf or oneOf picks what to report.
      if (types.IsTyped() && !types.HasBit(JsonSchemaType::kNullBit)) {
        Add(r, ErrorKind::InvalidType, at, v, {{"expected", types.String()}, {"given", "null"}});
        break;
      }
      ValidateSchema(node, v, at, r);
      ValidateCommon(node, v, at, r);
      r.IncrementScore();
      break;
    case Kind::Number: {
      if (types.IsTyped()) {
        bool integral = IsIntegral(std::string_view(v.Text()));
        // "number" accepts integral values too, while "integer" needs IsIntegral to hold.
        bool pass = types.HasBit(JsonSchemaType::kNumberBit) ||
                    (integral && types.HasBit(JsonSchemaType::kIntegerBit));
        if (!pass) {
          Add(r, ErrorKind::InvalidType, at, v,
              {{"expected", types.String()}, {"given", integral ? "integer" : "number"}});
          break;
        }
      }
      ValidateSchema(node, v, at, r);
      ValidateNumber(node, v, at, r);
      ValidateCommon(node, v, at, r);
      r.IncrementScore();
      break;
    }
    case Kind::Boolean:
      if (types.IsTyped() && !types.HasBit(JsonSchemaType::kBooleanBit)) {
        Add(r, ErrorKind::InvalidType, at, v, {{"expected", types.String()}, {"given", "boolean"}});
        break;
      }
      ValidateSchema(node, v, at, r);
      ValidateCommon(node, v, at, r);
      r.IncrementScore();
      break;
    case Kind::Object:
      if (types.IsTyped() && !types.HasBit(JsonSchemaType::kObjectBit)) {
        Add(r, ErrorKind::InvalidType, at, v, {{"expected", types.String()}, {"given", "object"}});
        break;
      }
      ValidateSchema(node, v, at, r);
      ValidateObject(node, v, at, r);
      ValidateCommon(node, v, at, r);
      {
        // Both lists are sorted by name: walk them together.
        const auto& members = v.Members();
        auto m = members.begin();
        // For members a, c and properties b, c: at b the loop passes a and stops at c, so b is
        // absent and skipped; at c the names match. An absent property is no error here, since
        // ValidateObject checks "required".
        for (const SubSchema* child : node.properties_children) {
          int order = -1;
          while (m != members.end() && (order = CompareNames(m->first, child->property)) < 0) ++m;
          if (m == members.end()) break;
          if (order != 0) continue;
          // The link lives in this frame and refers to its parent, so it is valid only during the
          // call below.
          PathLink link{child->property, &at};
          ValidateRecursive(*child, m->second, link, r);
        }
      }
      r.IncrementScore();
      break;
    case Kind::Array:
      if (types.IsTyped() && !types.HasBit(JsonSchemaType::kArrayBit)) {
        Add(r, ErrorKind::InvalidType, at, v, {{"expected", types.String()}, {"given", "array"}});
        break;
      }
      ValidateSchema(node, v, at, r);
      ValidateArray(node, v, at, r);
      ValidateCommon(node, v, at, r);
      r.IncrementScore();
      break;
    case Kind::String:
      if (types.IsTyped() && !types.HasBit(JsonSchemaType::kStringBit)) {
        Add(r, ErrorKind::InvalidType, at, v, {{"expected", types.String()}, {"given", "string"}});
        break;
      }
      ValidateSchema(node, v, at, r);
      ValidateCommon(node, v, at, r);
      ValidateString(node, v, at, r);
      r.IncrementScore();
      break;
  }
  --depth_;
}

// Handles the keywords that apply further schemas to the same value. anyOf, oneOf and not try
// branches through SubValidate into a separate result, so a failed attempt leaves no errors in r;
// allOf and dependencies write to r directly.
void Walker::ValidateSchema(const SubSchema& node, const Value& v, const PathLink& at,
                            ValidationResult& r) {
  if (!node.any_of.empty()) {
    std::optional<ValidationResult> best;
    bool passed = false;
    for (const SubSchema* branch : node.any_of) {
      ValidationResult sub = SubValidate(*branch, v, at);
      if (sub.Valid()) {
        passed = true;
        break;
      }
      // Only a strictly higher score replaces the kept result, so the earlier branch wins a tie.
      if (!best || sub.Score() > best->Score()) best = std::move(sub);
    }
    if (!passed) {
      Add(r, ErrorKind::NumberAnyOf, at, v);
      // best is set here: the list is not empty, and with no branch passing the first failure was
      // stored.
      r.Merge(std::move(*best));
    }
  }

  if (!node.one_of.empty()) {
    std::optional<ValidationResult> best;
    int passing = 0;
    for (const SubSchema* branch : node.one_of) {
      ValidationResult sub = SubValidate(*branch, v, at);
      if (sub.Valid()) {
        ++passing;
      } else if (passing == 0 && (!best || sub.Score() > best->Score())) {
        best = std::move(sub);
      }
    }
    // Two or more passing branches give just the NumberOneOf error. The errors of the best failed
    // branch are added only when none passed.
    if (passing != 1) {
      Add(r, ErrorKind::NumberOneOf, at, v);
      if (passing == 0) r.Merge(std::move(*best));
    }
  }

  if (!node.all_of.empty()) {
    bool all_valid = true;
    for (const SubSchema* branch : node.all_of) {
      // r may already hold errors, so a branch's failure shows in the growth of the list rather
      // than in r being invalid.
      std::size_t before = r.Errors().size();
      ValidateRecursive(*branch, v, at, r);
      if (r.Errors().size() != before) all_valid = false;
    }
    if (!all_valid) Add(r, ErrorKind::NumberAllOf, at, v);
  }

  if (node.not_schema) {
    if (SubValidate(*node.not_schema, v, at).Valid()) Add(r, ErrorKind::NumberNot, at, v);
  }

  if (node.dependencies && !node.dependencies->empty() && v.IsObject()) {
    // Only members present in the document trigger their dependency. The schema form is applied to
    // the whole object, not to the member that triggered it, and the name form requires each
    // listed member to exist.
    for (const auto& [name, member] : v.Members()) {
      auto dep = node.dependencies->find(name);
      if (dep == node.dependencies->end()) continue;
      if (dep->second.schema) {
        ValidateRecursive(*dep->second.schema, v, at, r);
        continue;
      }
      for (const auto& needed : dep->second.names) {
        if (!v.Find(needed)) Add(r, ErrorKind::MissingDependency, at, v, {{"dependency", needed}});
      }
    }
  }
  r.IncrementScore();
}

void Walker::ValidateCommon(const SubSchema& node, const Value& v, const PathLink& at,
                            ValidationResult& r) {
  if (!node.enum_texts.empty() && !node.ContainsEnum(v)) {
    Add(r, ErrorKind::Enum, at, v, {{"allowed", JoinTexts(node.enum_texts)}});
  }
  r.IncrementScore();
}

void Walker::ValidateArray(const SubSchema& node, const Value& v, const PathLink& at,
                           ValidationResult& r) {
  const auto& items = v.Items();
  // One buffer serves all items, so a link's text is good only until the next item_link call. 24
  // bytes are enough, as a 64-bit index has at most 20 digits. Nested arrays use the buffer of
  // their own call.
  char index_text[24];
  auto item_link = [&](std::size_t i) {
    auto end = std::to_chars(index_text, index_text + sizeof index_text, i).ptr;
    return PathLink{std::string_view(index_text, end - index_text), &at};
  };

  if (node.items_children_is_single_schema) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      PathLink link = item_link(i);
      ValidateRecursive(*node.items_children[0], items[i], link, r);
    }
  } else if (!node.items_children.empty()) {
    // Schemas and items are paired by position. With 2 schemas and 4 items, items 0 and 1 are
    // paired and items 2 and 3 fall to additional_items; with fewer items the spare schemas go
    // unused.
    std::size_t nodes = node.items_children.size();
    for (std::size_t i = 0; i < items.size() && i < nodes; ++i) {
      PathLink link = item_link(i);
      ValidateRecursive(*node.items_children[i], items[i], link, r);
    }
    if (items.size() > nodes) {
      const Additional& more = node.additional_items;
      if (more.kind == Additional::Kind::Bool && !more.allowed) {
        // Reported once for the array, however many items are in excess.
        Add(r, ErrorKind::ArrayNoAdditionalItems, at, v);
      } else if (more.kind == Additional::Kind::Schema) {
        for (std::size_t i = nodes; i < items.size(); ++i) {
          PathLink link = item_link(i);
          ValidateRecursive(*more.schema, items[i], link, r);
        }
      }
    }
  }

  if (node.min_items && static_cast<long long>(items.size()) < *node.min_items) {
    Add(r, ErrorKind::ArrayMinItems, at, v, {{"min", std::int64_t{*node.min_items}}});
  }
  if (node.max_items && static_cast<long long>(items.size()) > *node.max_items) {
    Add(r, ErrorKind::ArrayMaxItems, at, v, {{"max", std::int64_t{*node.max_items}}});
  }
  if (node.unique_items && items.size() > 1) {
    std::unordered_set<std::string> seen;
    seen.reserve(items.size());
    for (const auto& item : items) {
      // Items whose CanonicalText is equal count as duplicates. Each repeat adds an error, so [1,
      // 1, 1] gives two.
      if (!seen.insert(CanonicalText(item)).second) {
        Add(r, ErrorKind::ItemsMustBeUnique, at, v, {{"type", "array"}});
      }
    }
  }
  r.IncrementScore();
}

void Walker::ValidateObject(const SubSchema& node, const Value& v, const PathLink& at,
                            ValidationResult& r) {
  const auto& members = v.Members();
  if (node.min_properties && static_cast<long long>(members.size()) < *node.min_properties) {
    Add(r, ErrorKind::ArrayMinProperties, at, v, {{"min", std::int64_t{*node.min_properties}}});
  }
  if (node.max_properties && static_cast<long long>(members.size()) > *node.max_properties) {
    Add(r, ErrorKind::ArrayMaxProperties, at, v, {{"max", std::int64_t{*node.max_properties}}});
  }
  for (const auto& name : node.required) {
    if (v.Find(name))
      r.IncrementScore();
    else
      Add(r, ErrorKind::Required, at, v, {{"property", name}});
  }

  const Additional& extra = node.additional_properties;
  // Open means that an undeclared member is acceptable by itself. With no patterns either, the
  // loop below would have nothing to check and is skipped.
  bool extra_open = extra.kind == Additional::Kind::Absent ||
                    (extra.kind == Additional::Kind::Bool && extra.allowed);
  if (!node.pattern_properties.empty() || !extra_open) {
    // Members and "properties" are both sorted by name: walk them together.
    auto declared_at = node.properties_children.begin();
    const auto declared_end = node.properties_children.end();
    for (const auto& [name, member] : members) {
      int order = 1;
      while (declared_at != declared_end &&
             (order = CompareNames((*declared_at)->property, name)) < 0) {
        ++declared_at;
      }
      bool declared = declared_at != declared_end && order == 0;
      // Called for declared members too, since a name may be listed in "properties" and match a
      // pattern as well.
      auto [has, passed] = ValidatePatternProperty(node, name, member, at, r);
      if (extra_open) {
        if (has && !passed) {
          Add(r, ErrorKind::InvalidPropertyPattern, at, v,
              {{"property", name}, {"pattern", node.PatternPropertiesString()}});
        }
        continue;
      }
      // A declared member is refused only if it matched patterns and passed none. An undeclared
      // one is also refused when no pattern matched it.
      bool refused = declared ? (has && !passed) : (!has || !passed);
      if (!refused) continue;
      // The open case was handled above, so a Bool here means false; otherwise the refused member
      // gets its chance against the extra schema.
      if (extra.kind == Additional::Kind::Bool) {
        Add(r, ErrorKind::AdditionalPropertyNotAllowed, at, v, {{"property", name}});
      } else {
        ValidateRecursive(*extra.schema, member, at, r);
      }
    }
  }
  r.IncrementScore();
}

// Checks a member against each pattern whose regex is found in its name. The first flag says that
// some pattern matched, the second that at least one matching schema added no error. Failures stay
// in r even if another pattern passes.
std::pair<bool, bool> Walker::ValidatePatternProperty(const SubSchema& node, std::string_view name,
                                                      const Value& v, const PathLink& at,
                                                      ValidationResult& r) {
  bool has = false;
  bool passed = false;
  for (const auto& pp : node.pattern_properties) {
    // The search is not anchored: the pattern "a" matches the name "bar".
    if (!RE2::PartialMatch(name, *pp.regex)) continue;
    has = true;
    PathLink link{name, &at};
    std::size_t before = r.Errors().size();
    ValidateRecursive(*pp.schema, v, link, r);
    if (r.Errors().size() == before) passed = true;
  }
  if (passed) r.IncrementScore();
  return {has, passed};
}

void Walker::ValidateNumber(const SubSchema& node, const Value& v, const PathLink& at,
                            ValidationResult& r) {
  if (!node.multiple_of && !node.maximum && !node.minimum) {
    r.IncrementScore();
    return;
  }
  double f = ParseFloat(v.Text());
  auto add = [&](ErrorKind kind, ErrorDetails details) {
    r.AddError(NewError(kind, ToContext(at),
                        std::make_shared<const Value>(Value::String(NumberValueText(v.Text()))),
                        std::move(details)));
  };
  if (node.multiple_of) {
    double q = f / *node.multiple_of;
    // The range test must precede the cast, because converting a double that does not fit
    // std::int64_t is undefined. 7.5 / 2.5 = 3 passes; 7 / 2 = 3.5 is cast to 3, differs and is
    // reported. A quotient beyond kMaxSafeInteger counts as no multiple.
    bool integral = std::isfinite(q) && std::fabs(q) <= kMaxSafeInteger &&
                    q == static_cast<double>(static_cast<std::int64_t>(q));
    if (!integral) add(ErrorKind::MultipleOf, {{"multiple", *node.multiple_of}});
  }
  if (node.maximum) {
    // With a maximum of 10, the value 10 fails the exclusive form and passes the inclusive one.
    // The error kind names the relation that was required.
    if (node.exclusive_maximum) {
      if (f >= *node.maximum) add(ErrorKind::NumberLT, {{"max", LimitText(*node.maximum)}});
    } else if (f > *node.maximum) {
      add(ErrorKind::NumberLTE, {{"max", LimitText(*node.maximum)}});
    }
  }
  if (node.minimum) {
    if (node.exclusive_minimum) {
      if (f <= *node.minimum) add(ErrorKind::NumberGT, {{"min", LimitText(*node.minimum)}});
    } else if (f < *node.minimum) {
      add(ErrorKind::NumberGTE, {{"min", LimitText(*node.minimum)}});
    }
  }
  r.IncrementScore();
}

// Needs a non-null document, which is dereferenced for the walk and also handed to the walker and
// to the error below.
ValidationResult Schema::ValidateDocument(std::shared_ptr<const Value> document) const {
  ValidationResult result;
  Walker walker(document, kBaseSteps);
  PathLink root{"(root)", nullptr};
  walker.ValidateRecursive(*root_, *document, root, result);
  // A walk cut short may have recorded no error at all; without this entry the document would look
  // valid.
  if (walker.Exhausted()) {
    result.AddError(NewError(ErrorKind::Internal, JsonContext(), document,
                             {{"error", "validation is too complex"}}));
  }
  return result;
}

// A document that cannot be loaded comes back as the error of the Result, apart from validation
// failures, which are inside the ValidationResult.
Result<ValidationResult> Schema::Validate(const JsonLoader& document) const {
  auto loaded = document.LoadJson();
  if (!loaded) return std::unexpected(loaded.error());
  return ValidateDocument(std::make_shared<const Value>(std::move(*loaded)));
}

}  // namespace orv::jsonschema
