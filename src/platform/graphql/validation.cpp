/*
 * Checks a parsed document against a schema and returns the problems found, as messages with
 * locations; an empty list means valid. Run first indexes the fragments, checks definitions and
 * looks for cycles, then walks operations and fragment bodies with types resolved along the way.
 * During a walk NoteVariables appends to current_uses_, and Run files the result under the
 * operation or fragment. Only after these walks can variable uses be judged, since an operation
 * answers for the variables in the fragments it reaches. Checking goes on after an error, so one
 * call can report several.
 */
#include "platform/graphql/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "platform/graphql/introspection.hpp"
#include "platform/graphql/values.hpp"

namespace orv::platform::graphql {
namespace {

const char* LocationOf(OperationType type) {
  switch (type) {
    case OperationType::kQuery:
      return "QUERY";
    case OperationType::kMutation:
      return "MUTATION";
    case OperationType::kSubscription:
      return "SUBSCRIPTION";
  }
  return "QUERY";
}

// One place where a variable stands, kept until the operation's definitions can be compared with
// it.
struct VariableUse {
  std::string name;
  TypeRefPtr type;        // the type expected where it stands; null when unknown
  bool has_default = false;  // that place has a default value of its own
  Location location;
};

// Good for one Run on one document: it holds references and keeps pointers into the document's
// fragments and operations, so both arguments have to outlive it, and Run moves the errors out at
// its end.
class Validator {
 public:
  Validator(const Schema& schema, const Document& doc) : schema_(schema), doc_(doc) {}

  std::vector<ValidationError> Run() {
    // Has to come first, as the later steps look fragments up by name. emplace keeps the first of
    // two fragments with the same name; the second is reported by CheckFragmentDefinitions.
    for (const auto& frag : doc_.fragments) fragments_.emplace(frag.name, &frag);
    CheckOperations();
    CheckFragmentDefinitions();
    bool cyclic = CheckFragmentCycles();
    for (const auto& op : doc_.operations) {
      const TypeDef* root = RootType(op.type);
      if (root == nullptr) continue;
      CheckDirectives(op.directives, LocationOf(op.type));
      CheckVariableDefinitions(op);
      current_uses_.clear();
      CheckSelectionSet(op.selection_set, *root, 0);
      // Keyed by address rather than name, since operations may be anonymous or, in a faulty
      // document, share a name.
      operation_uses_[&op] = std::move(current_uses_);
    }
    for (const auto& frag : doc_.fragments) {
      const TypeDef* cond = schema_.Type(frag.type_condition);
      CheckDirectives(frag.directives, "FRAGMENT_DEFINITION");
      if (cond == nullptr || !cond->IsComposite()) continue;
      std::vector<VariableUse> saved = std::move(current_uses_);
      current_uses_.clear();
      CheckSelectionSet(frag.selection_set, *cond, 0);
      fragment_uses_[frag.name] = std::move(current_uses_);
      current_uses_ = std::move(saved);
    }
    // Runs after both loops because it reads fragment_uses_. An operation without a root type was
    // not walked above, so its own uses are missing and its variables could look unused; the same
    // test leaves it out here.
    if (!cyclic) {
      for (const auto& op : doc_.operations) {
        if (RootType(op.type) != nullptr) CheckVariableUses(op);
      }
    }
    return std::move(errors_);
  }

 private:
  void Report(std::string message, Location where) { errors_.push_back({std::move(message), where}); }

  const TypeDef* RootType(OperationType type) const {
    switch (type) {
      case OperationType::kQuery:
        return schema_.QueryType();
      case OperationType::kMutation:
        return schema_.MutationType();
      case OperationType::kSubscription:
        return schema_.SubscriptionType();
    }
    return nullptr;
  }

  // insert(...).second is false when the name was there before, so the second and later holders of
  // a name are reported, not the first.
  void CheckOperations() {
    std::set<std::string> names;
    for (const auto& op : doc_.operations) {
      if (op.name.empty() && doc_.operations.size() > 1) {
        Report("This anonymous operation must be the only defined operation.", op.location);
      }
      if (!op.name.empty() && !names.insert(op.name).second) {
        Report(fmt::format("There can be only one operation named \"{}\".", op.name), op.location);
      }
      if (op.type == OperationType::kSubscription && op.selection_set.selections.size() != 1) {
        Report("Subscription operations must select only one top level field.", op.location);
      }
    }
  }

  void CheckFragmentDefinitions() {
    std::set<std::string> names;
    std::set<std::string> used;
    std::function<void(const SelectionSet&)> collect = [&](const SelectionSet& set) {
      for (const auto& sel : set.selections) {
        if (sel.kind == Selection::Kind::kFragmentSpread) used.insert(sel.name);
        if (sel.selection_set) collect(*sel.selection_set);
      }
    };
    for (const auto& op : doc_.operations) collect(op.selection_set);
    for (const auto& frag : doc_.fragments) collect(frag.selection_set);
    for (const auto& frag : doc_.fragments) {
      if (!names.insert(frag.name).second) {
        Report(fmt::format("There can be only one fragment named \"{}\".", frag.name), frag.location);
      }
      const TypeDef* cond = schema_.Type(frag.type_condition);
      if (cond == nullptr) {
        Report(fmt::format("Unknown type \"{}\".", frag.type_condition), frag.location);
      } else if (!cond->IsComposite()) {
        Report(fmt::format("Fragment \"{}\" cannot condition on non composite type \"{}\".", frag.name, frag.type_condition), frag.location);
      }
      if (!used.contains(frag.name)) {
        Report(fmt::format("Fragment \"{}\" is never used.", frag.name), frag.location);
      }
    }
  }

  // True when some fragment spreads itself, directly or through others.
  bool CheckFragmentCycles() {
    bool cyclic = false;
    // Depth-first search: a spread that leads to a name still at 1 closes a loop. With A spreading
    // B and B spreading A, visit(A) marks A 1, visit(B) marks B 1, and the spread of A inside B is
    // reported. Fragments at 2 are not walked again, so this loop gives one error, not one for
    // each fragment in it.
    std::map<std::string, int> state;  // 1 visiting, 2 done
    std::function<void(const std::string&)> visit = [&](const std::string& name) {
      auto it = fragments_.find(name);
      // An unknown name keeps state 0 and is left to CheckSelectionSet to report.
      if (it == fragments_.end()) return;
      state[name] = 1;
      std::function<void(const SelectionSet&)> walk = [&](const SelectionSet& set) {
        for (const auto& sel : set.selections) {
          if (sel.kind == Selection::Kind::kFragmentSpread) {
            int s = state[sel.name];
            if (s == 1) {
              cyclic = true;
              Report(fmt::format("Cannot spread fragment \"{}\" within itself.", sel.name), sel.location);
            } else if (s == 0) {
              visit(sel.name);
            }
          }
          if (sel.selection_set) walk(*sel.selection_set);
        }
      };
      walk(it->second->selection_set);
      state[name] = 2;
    };
    for (const auto& frag : doc_.fragments) {
      if (state[frag.name] == 0) visit(frag.name);
    }
    return cyclic;
  }

  void CheckVariableDefinitions(const OperationDefinition& op) {
    std::set<std::string> names;
    for (const auto& var : op.variables) {
      if (!names.insert(var.name).second) {
        Report(fmt::format("There can be only one variable named \"${}\".", var.name), var.location);
      }
      const TypeDef* t = schema_.Type(var.type->BaseName());
      if (t == nullptr) {
        Report(fmt::format("Unknown type \"{}\".", var.type->BaseName()), var.location);
        // Without a known input type the default value cannot be judged, so the remaining checks
        // are left out for this variable.
        continue;
      }
      if (!t->IsInput()) {
        Report(fmt::format("Variable \"${}\" cannot be non-input type \"{}\".", var.name, var.type->ToString()), var.location);
        continue;
      }
      if (var.default_value) {
        if (auto p = LiteralProblem(schema_, *var.type, *var.default_value)) Report(*p, var.default_value->location);
      }
      CheckDirectives(var.directives, "VARIABLE_DEFINITION");
    }
  }

  // Adds the uses of a fragment and of those it spreads, at whatever depth. seen lets each
  // fragment count once per operation and also ends the recursion should it come back to a
  // fragment.
  void GatherUses(const std::string& fragment, std::set<std::string>& seen, std::vector<VariableUse>& out) {
    if (!seen.insert(fragment).second) return;
    auto it = fragment_uses_.find(fragment);
    if (it != fragment_uses_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    auto def = fragments_.find(fragment);
    if (def == fragments_.end()) return;
    std::function<void(const SelectionSet&)> walk = [&](const SelectionSet& set) {
      for (const auto& sel : set.selections) {
        if (sel.kind == Selection::Kind::kFragmentSpread) GatherUses(sel.name, seen, out);
        if (sel.selection_set) walk(*sel.selection_set);
      }
    };
    walk(def->second->selection_set);
  }

  // The operation's own variable uses and those of every fragment it spreads, judged against
  // its definitions; runs once every fragment's uses are known.
  void CheckVariableUses(const OperationDefinition& op) {
    // A copy, so that fragment uses can be appended without changing operation_uses_. A fragment
    // spread by two operations is thereby judged against the definitions of each.
    std::vector<VariableUse> uses = operation_uses_[&op];
    std::set<std::string> seen;
    std::function<void(const SelectionSet&)> walk = [&](const SelectionSet& set) {
      for (const auto& sel : set.selections) {
        if (sel.kind == Selection::Kind::kFragmentSpread) GatherUses(sel.name, seen, uses);
        if (sel.selection_set) walk(*sel.selection_set);
      }
    };
    walk(op.selection_set);
    std::set<std::string> used;
    for (const auto& use : uses) {
      // Marked even if the checks below fail, so that a misused variable is not also reported as
      // unused.
      used.insert(use.name);
      const VariableDefinition* def = nullptr;
      for (const auto& v : op.variables) {
        if (v.name == use.name) def = &v;
      }
      if (def == nullptr) {
        Report(op.name.empty() ? fmt::format("Variable \"${}\" is not defined.", use.name)
                               : fmt::format("Variable \"${}\" is not defined by operation \"{}\".", use.name, op.name),
               use.location);
        continue;
      }
      if (!use.type) continue;
      TypeRefPtr var_type = def->type;
      // A nullable variable may stand in a non-null place if it has a non-null default or the
      // place has a default. For $n: Int = 1 in an Int! place, the "!" is stripped and Int is
      // compared with Int. Without either default, Int against Int! goes to the check below.
      if (use.type->IsNonNull() && !var_type->IsNonNull()) {
        bool var_default = def->default_value && def->default_value->kind != ValueLiteral::Kind::kNull;
        if (var_default || use.has_default) {
          if (schema_.IsSubtype(*var_type, *use.type->of)) continue;
        }
      }
      if (!schema_.IsSubtype(*var_type, *use.type)) {
        Report(fmt::format("Variable \"${}\" of type \"{}\" used in position expecting type \"{}\".", use.name,
                           var_type->ToString(), use.type->ToString()),
               use.location);
      }
    }
    for (const auto& v : op.variables) {
      if (!used.contains(v.name)) {
        Report(op.name.empty() ? fmt::format("Variable \"${}\" is never used.", v.name)
                               : fmt::format("Variable \"${}\" is never used in operation \"{}\".", v.name, op.name),
               v.location);
      }
    }
  }

  // Walks a literal and its expected type side by side and records the variables in it. For {ids:
  // [$a]} against an input type whose ids is [ID!]!, the member gets [ID!]!, its "!" is dropped,
  // and $a is recorded with ID!. Where the two do not fit, the type turns null but the variable is
  // still recorded.
  void NoteVariables(const ValueLiteral& value, const TypeRefPtr& type, bool has_default) {
    using K = ValueLiteral::Kind;
    if (value.kind == K::kVariable) {
      current_uses_.push_back({value.text, type, has_default, value.location});
      return;
    }
    TypeRefPtr inner = type;
    if (inner && inner->IsNonNull()) inner = inner->of;
    if (value.kind == K::kList) {
      TypeRefPtr item = inner && inner->kind == TypeRef::Kind::kList ? inner->of : nullptr;
      for (const auto& i : value.items) NoteVariables(i, item, false);
    } else if (value.kind == K::kObject) {
      const TypeDef* def = inner && inner->kind == TypeRef::Kind::kNamed ? schema_.Type(inner->name) : nullptr;
      for (const auto& [name, member] : value.fields) {
        const InputValueDef* f = def ? def->InputField(name) : nullptr;
        NoteVariables(member, f ? f->type : nullptr, f && f->default_value);
      }
    }
  }

  void CheckArguments(const std::vector<Argument>& given, const std::vector<InputValueDef>& defined,
                      const std::string& owner, bool is_directive, Location where) {
    std::set<std::string> names;
    for (const auto& arg : given) {
      if (!names.insert(arg.name).second) {
        Report(fmt::format("There can be only one argument named \"{}\".", arg.name), arg.location);
      }
      const InputValueDef* def = nullptr;
      for (const auto& d : defined) {
        if (d.name == arg.name) def = &d;
      }
      if (def == nullptr) {
        Report(is_directive ? fmt::format("Unknown argument \"{}\" on directive \"@{}\".", arg.name, owner)
                            : fmt::format("Unknown argument \"{}\" on field \"{}\".", arg.name, owner),
               arg.location);
        // The argument's variables still count as used; the null type keeps them out of the type
        // check.
        NoteVariables(arg.value, nullptr, false);
        continue;
      }
      if (auto p = LiteralProblem(schema_, *def->type, arg.value)) Report(*p, arg.value.location);
      NoteVariables(arg.value, def->type, def->default_value.has_value());
    }
    for (const auto& d : defined) {
      // Only a non-null argument without a default is required; one declared Int! = 1 may be left
      // out.
      if (!d.type->IsNonNull() || d.default_value) continue;
      bool present = false;
      for (const auto& arg : given) present = present || arg.name == d.name;
      if (!present) {
        Report(is_directive ? fmt::format("Directive \"@{}\" argument \"{}\" of type \"{}\" is required, but it was not provided.", owner, d.name, d.type->ToString())
                            : fmt::format("Field \"{}\" argument \"{}\" of type \"{}\" is required, but it was not provided.", owner, d.name, d.type->ToString()),
               where);
      }
    }
  }

  void CheckDirectives(const std::vector<Directive>& directives, std::string_view location) {
    std::set<std::string> seen;
    for (const auto& d : directives) {
      const DirectiveDef* def = schema_.Directive(d.name);
      if (def == nullptr) {
        Report(fmt::format("Unknown directive \"@{}\".", d.name), d.location);
        continue;
      }
      // A misplaced directive is reported and then checked further, so its arguments can add
      // errors of their own.
      if (!def->AllowedAt(location)) {
        Report(fmt::format("Directive \"@{}\" may not be used on {}.", d.name, location), d.location);
      }
      if (!def->repeatable && !seen.insert(d.name).second) {
        Report(fmt::format("The directive \"@{}\" can only be used once at this location.", d.name), d.location);
      }
      CheckArguments(d.arguments, def->arguments, d.name, true, d.location);
    }
  }

  // A selected field with the type it was selected on. parent can differ between entries of one
  // response key, as inline fragments and spreads narrow it; def is null when no such field is
  // found on that type.
  struct FieldInSet {
    const Selection* selection;
    const TypeDef* parent;
    const FieldDef* def;
  };

  // Flattens a set into its fields grouped by response key, looking through inline fragments and
  // spreads but not into the fields' own selections. In { a: echo a: people { id } } both fields
  // land under "a".
  void CollectFields(const SelectionSet& set, const TypeDef& parent, std::map<std::string, std::vector<FieldInSet>>& out,
                     std::set<std::string>& spread_seen) {
    for (const auto& sel : set.selections) {
      if (sel.kind == Selection::Kind::kField) {
        out[sel.ResponseKey()].push_back({&sel, &parent, FieldOf(parent, sel.name)});
      } else if (sel.kind == Selection::Kind::kInlineFragment) {
        const TypeDef* t = sel.type_condition.empty() ? &parent : schema_.Type(sel.type_condition);
        if (t != nullptr && sel.selection_set) CollectFields(*sel.selection_set, *t, out, spread_seen);
      } else {
        // One expansion per fragment is enough, since a second would add the same fields. It also
        // ends the recursion when fragments form a cycle, which matters because this runs even if
        // a cycle was found.
        if (!spread_seen.insert(sel.name).second) continue;
        auto it = fragments_.find(sel.name);
        if (it == fragments_.end()) continue;
        const TypeDef* t = schema_.Type(it->second->type_condition);
        if (t != nullptr) CollectFields(it->second->selection_set, *t, out, spread_seen);
      }
    }
  }

  // Sorting makes the order of arguments irrelevant: (a: 1, b: 2) and (b: 2, a: 1) give the same
  // key.
  static std::string ArgumentsKey(const std::vector<Argument>& args) {
    std::vector<std::string> parts;
    for (const auto& a : args) parts.push_back(a.name + ":" + PrintLiteral(a.value));
    std::sort(parts.begin(), parts.end());
    std::string key;
    for (const auto& p : parts) key += p + ",";
    return key;
  }

  // Compares the fields that share a response key pair by pair: three fields give the pairs 1-0,
  // 2-0 and 2-1. It returns at the first conflict, so one call adds at most one error.
  void CheckMergeable(const SelectionSet& set, const TypeDef& parent) {
    std::map<std::string, std::vector<FieldInSet>> fields;
    std::set<std::string> spread_seen;
    CollectFields(set, parent, fields, spread_seen);
    for (const auto& [key, list] : fields) {
      for (std::size_t i = 1; i < list.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          const FieldInSet& a = list[j];
          const FieldInSet& b = list[i];
          // Two different object types cannot both match one object, so in ... on A { x: p } ...
          // on B { x: q } the names and arguments may differ. With an interface or union involved
          // both could match together, and the check applies.
          bool exclusive = a.parent != b.parent && a.parent->kind == TypeKind::kObject &&
                           b.parent->kind == TypeKind::kObject;
          if (!exclusive) {
            if (a.selection->name != b.selection->name) {
              Report(fmt::format("Fields \"{}\" conflict because \"{}\" and \"{}\" are different fields. Use different aliases on the fields to fetch both if this was intentional.", key, a.selection->name, b.selection->name), b.selection->location);
              return;
            }
            if (ArgumentsKey(a.selection->arguments) != ArgumentsKey(b.selection->arguments)) {
              Report(fmt::format("Fields \"{}\" conflict because they have differing arguments. Use different aliases on the fields to fetch both if this was intentional.", key), b.selection->location);
              return;
            }
          }
          // The shape has to agree even for exclusive parents, because the response key would
          // otherwise change its type from object to object.
          if (a.def != nullptr && b.def != nullptr && !SameShape(*a.def->type, *b.def->type)) {
            Report(fmt::format("Fields \"{}\" conflict because they return conflicting types \"{}\" and \"{}\". Use different aliases on the fields to fetch both if this was intentional.", key, a.def->type->ToString(), b.def->type->ToString()), b.selection->location);
            return;
          }
        }
      }
    }
  }

  // Wrappers have to match level by level, so [Int!] and [Int] differ at the item. Leaf types have
  // to be the same type, while two composite types pass here whatever their fields.
  bool SameShape(const TypeRef& a, const TypeRef& b) const {
    if (a.kind != b.kind) return false;
    if (a.kind != TypeRef::Kind::kNamed) return SameShape(*a.of, *b.of);
    const TypeDef* ta = schema_.Type(a.name);
    const TypeDef* tb = schema_.Type(b.name);
    if (ta == nullptr || tb == nullptr) return true;
    if (ta->IsLeaf() || tb->IsLeaf()) return ta == tb;
    return true;
  }

  const FieldDef* FieldOf(const TypeDef& parent, const std::string& name) const {
    if (const FieldDef* f = parent.Field(name)) return f;
    return MetaField(schema_, parent, name);
  }

  void CheckSelectionSet(const SelectionSet& set, const TypeDef& parent, int depth) {
    // Inline fragments arrive with a depth above 0, as CollectFields already gathered their fields
    // into the enclosing set. Nested field sets arrive with 1, since CheckField has compared them
    // just before.
    if (depth == 0) CheckMergeable(set, parent);
    for (const auto& sel : set.selections) {
      switch (sel.kind) {
        case Selection::Kind::kField:
          CheckDirectives(sel.directives, "FIELD");
          CheckField(sel, parent);
          break;
        case Selection::Kind::kInlineFragment: {
          CheckDirectives(sel.directives, "INLINE_FRAGMENT");
          const TypeDef* t = &parent;
          if (!sel.type_condition.empty()) {
            t = schema_.Type(sel.type_condition);
            if (t == nullptr) {
              Report(fmt::format("Unknown type \"{}\".", sel.type_condition), sel.location);
              break;
            }
            if (!t->IsComposite()) {
              Report(fmt::format("Fragment cannot condition on non composite type \"{}\".", sel.type_condition), sel.location);
              break;
            }
            if (!Overlap(parent, *t)) {
              Report(fmt::format("Fragment cannot be spread here as objects of type \"{}\" can never be of type \"{}\".", parent.name, t->name), sel.location);
            }
          }
          if (sel.selection_set) CheckSelectionSet(*sel.selection_set, *t, depth + 1);
          break;
        }
        case Selection::Kind::kFragmentSpread: {
          CheckDirectives(sel.directives, "FRAGMENT_SPREAD");
          auto it = fragments_.find(sel.name);
          if (it == fragments_.end()) {
            Report(fmt::format("Unknown fragment \"{}\".", sel.name), sel.location);
            break;
          }
          const TypeDef* t = schema_.Type(it->second->type_condition);
          // The fragment's body is not entered here: Run walks it under its own type condition,
          // and following spreads from here would not end on a cycle.
          if (t != nullptr && t->IsComposite() && !Overlap(parent, *t)) {
            Report(fmt::format("Fragment \"{}\" cannot be spread here as objects of type \"{}\" can never be of type \"{}\".", sel.name, parent.name, t->name), sel.location);
          }
          break;
        }
      }
    }
  }

  // True when at least one possible type fits both sides: two different object types share none,
  // while an interface and one of its implementations share that one. Addresses are compared, so
  // this relies on the schema holding one TypeDef per type.
  bool Overlap(const TypeDef& a, const TypeDef& b) const {
    for (const TypeDef* x : schema_.PossibleTypes(a)) {
      for (const TypeDef* y : schema_.PossibleTypes(b)) {
        if (x == y) return true;
      }
    }
    return false;
  }

  void CheckField(const Selection& sel, const TypeDef& parent) {
    const FieldDef* def = FieldOf(parent, sel.name);
    if (def == nullptr) {
      Report(fmt::format("Cannot query field \"{}\" on type \"{}\".", sel.name, parent.name), sel.location);
      // Keeps variables given to an unknown field from being reported as unused as well.
      for (const auto& arg : sel.arguments) NoteVariables(arg.value, nullptr, false);
      return;
    }
    CheckArguments(sel.arguments, def->arguments, parent.name + "." + sel.name, false, sel.location);
    const TypeDef* type = schema_.Type(def->type->BaseName());
    if (type == nullptr) return;
    if (type->IsLeaf()) {
      if (sel.selection_set) {
        Report(fmt::format("Field \"{}\" must not have a selection since type \"{}\" has no subfields.", sel.name, def->type->ToString()), sel.location);
      }
      return;
    }
    if (!sel.selection_set) {
      // {{ and }} are fmt's escapes for single braces, so the hint for a field named friends reads
      // "friends { ... }".
      Report(fmt::format("Field \"{}\" of type \"{}\" must have a selection of subfields. Did you mean \"{} {{ ... }}\"?", sel.name, def->type->ToString(), sel.name), sel.location);
      return;
    }
    CheckMergeable(*sel.selection_set, *type);
    CheckSelectionSet(*sel.selection_set, *type, 1);
  }

  const Schema& schema_;
  const Document& doc_;
  std::map<std::string, const FragmentDefinition*> fragments_;
  std::map<std::string, std::vector<VariableUse>> fragment_uses_;
  std::map<const OperationDefinition*, std::vector<VariableUse>> operation_uses_;
  // Filled by the walk in progress; Run moves it out when that walk ends.
  std::vector<VariableUse> current_uses_;
  std::vector<ValidationError> errors_;
};

}  // namespace

std::vector<ValidationError> Validate(const Schema& schema, const Document& document) {
  return Validator(schema, document).Run();
}

}  // namespace orv::platform::graphql
