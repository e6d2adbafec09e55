/*
 * Works on a parsed document before it is executed: picks the operation to run, measures how deep
 * it nests, finds the fields it may not use, and writes errors as a JSON answer. Depth and
 * restrictions both follow fragment spreads through a map from name to definition, and both
 * remember fragments already visited, so that repeated spreads do not multiply the work. The map
 * and the selected operation point into the document, which must outlive them.
 */
#include "platform/graphql/operation.hpp"

#include <fmt/format.h>

#include "platform/graphql/invalid_input.hpp"
#include "platform/graphql/json.hpp"

namespace orv::platform::graphql {
namespace {

using Fragments = std::map<std::string, const FragmentDefinition*, std::less<>>;

// If two fragments share a name, the first is kept, as emplace does not overwrite.
Fragments FragmentsOf(const Document& document) {
  Fragments fragments;
  for (const auto& f : document.fragments) fragments.emplace(f.name, &f);
  return fragments;
}

// Counts the levels of selection sets: in { a { b } } the inner set gives 1 and the outer 2. The
// memo holds the depth of each named fragment, so one spread in many places is measured once.
int SelectionDepth(const SelectionSet& set, const Fragments& fragments,
                   std::map<std::string, int>& memo) {
  int deepest = 0;
  for (const auto& sel : set.selections) {
    int d = 0;
    if (sel.kind == Selection::Kind::kFragmentSpread) {
      auto it = fragments.find(sel.name);
      // A spread of an unknown fragment adds no depth.
      if (it == fragments.end()) continue;
      auto m = memo.find(sel.name);
      if (m == memo.end()) {
        memo[sel.name] = 0;  // fragments are acyclic once validated; guards all the same
        d = SelectionDepth(it->second->selection_set, fragments, memo);
        memo[sel.name] = d;
      } else {
        d = m->second;
      }
      // The fragment's own set has counted itself as a level. With F being { a }, { ...F } gives 1
      // - 1 + 1 = 1, the same as { a }.
      d -= 1;  // a spread adds no level of its own
    } else if (sel.selection_set) {
      d = SelectionDepth(*sel.selection_set, fragments, memo);
      if (sel.kind == Selection::Kind::kInlineFragment) d -= 1;
    }
    deepest = std::max(deepest, d);
  }
  return deepest + 1;
}

// Collects every restricted field it meets instead of stopping at the first. It keeps references
// to the schema, fragments and restrictions, which must outlive it.
class RestrictionWalk {
 public:
  RestrictionWalk(const Schema& schema, const Fragments& fragments,
                  const FieldRestrictions& restrictions)
      : schema_(schema), fragments_(fragments), restrictions_(restrictions) {}

  // The owner is the type on which the selections of this set are made; fields are looked up and
  // restricted under its name.
  void Walk(const SelectionSet& set, const TypeDef& owner) {
    for (const auto& sel : set.selections) {
      switch (sel.kind) {
        case Selection::Kind::kField:
          Field(sel, owner);
          break;
        case Selection::Kind::kInlineFragment: {
          // An inline fragment without a type condition stays on the enclosing type.
          const TypeDef* on =
              sel.type_condition.empty() ? &owner : schema_.Type(sel.type_condition);
          if (on != nullptr && sel.selection_set) Walk(*sel.selection_set, *on);
          break;
        }
        case Selection::Kind::kFragmentSpread: {
          auto it = fragments_.find(sel.name);
          if (it == fragments_.end()) break;
          // Each fragment is walked once per type it is spread on: enough to find every field.
          if (!walked_.insert({sel.name, owner.name}).second) break;
          const TypeDef* on = schema_.Type(it->second->type_condition);
          if (on != nullptr) Walk(it->second->selection_set, *on);
          break;
        }
      }
    }
  }

  std::vector<ValidationError> errors;

 private:
  void Field(const Selection& sel, const TypeDef& owner) {
    // Matches the field's own name under its owner's name, so a field of the same name on another
    // type is not affected.
    if (auto listed = restrictions_.find(owner.name);
        listed != restrictions_.end() && listed->second.contains(sel.name)) {
      errors.push_back(
          {fmt::format("field: {} is restricted on type: {}", sel.name, owner.name), sel.location});
    }
    // A restricted field is still descended into, so restricted fields below it are reported as
    // well.
    if (!sel.selection_set) return;
    const FieldDef* field = owner.Field(sel.name);
    if (field == nullptr) return;  // __typename and the introspection roots
    // The base name is the type inside lists and non-null wrappers, the one whose fields are
    // selected.
    const TypeDef* type = schema_.Type(field->type->BaseName());
    if (type != nullptr) Walk(*sel.selection_set, *type);
  }

  const Schema& schema_;
  const Fragments& fragments_;
  const FieldRestrictions& restrictions_;
  // Pairs of fragment name and type it is spread on. As these are finite, the walk also ends if
  // fragments spread each other in a circle.
  std::set<std::pair<std::string, std::string>> walked_;
};

}  // namespace

// A given name must match, even when there is just one operation. Without a name the document must
// hold exactly one; none at all is refused with the same message as several.
Result<const OperationDefinition*> SelectOperation(const Document& document,
                                                   std::string_view name) {
  if (!name.empty()) {
    for (const auto& o : document.operations) {
      if (o.name == name) return &o;
    }
    return std::unexpected(InvalidInput(fmt::format("Unknown operation named \"{}\".", name)));
  }
  if (document.operations.size() == 1) return &document.operations.front();
  return std::unexpected(
      InvalidInput("Must provide operation name if query contains multiple operations."));
}

int OperationDepth(const Document& document, const OperationDefinition& operation) {
  std::map<std::string, int> memo;
  return SelectionDepth(operation.selection_set, FragmentsOf(document), memo);
}

std::vector<ValidationError> RestrictedFields(const Schema& schema, const Document& document,
                                              const OperationDefinition& operation,
                                              const FieldRestrictions& restrictions) {
  const TypeDef* root = operation.type == OperationType::kQuery      ? schema.QueryType()
                        : operation.type == OperationType::kMutation ? schema.MutationType()
                                                                     : schema.SubscriptionType();
  // Nothing to check if the schema has no root type for this operation or nothing is restricted.
  if (root == nullptr || restrictions.empty()) return {};
  // Kept in a variable because the walk holds a reference to it; a temporary would be gone before
  // Walk runs.
  Fragments fragments = FragmentsOf(document);
  RestrictionWalk walk(schema, fragments, restrictions);
  walk.Walk(operation.selection_set, *root);
  // The errors are a member of a local object, so without the move they would be copied.
  return std::move(walk.errors);
}

// The list starts as an array, so no errors are written as {"errors":[]} and not as null.
std::string ErrorDocument(const std::vector<ValidationError>& errors) {
  Json list = Json::array();
  for (const auto& e : errors) {
    Json entry = {{"message", e.message}};
    // A line of 0 means the position is unknown, and "locations" is then left out.
    if (e.location.line > 0) {
      entry["locations"] =
          Json::array({Json{{"line", e.location.line}, {"column", e.location.column}}});
    }
    list.push_back(std::move(entry));
  }
  return JsonText(Json{{"errors", std::move(list)}});
}

}  // namespace orv::platform::graphql
