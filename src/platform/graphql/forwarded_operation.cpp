/*
 * Writes one field of a client's operation as an operation of its own. ForwardField drives a
 * Printer, which appends to one text while it walks the selections and notes each variable it
 * prints. Fields with a source of their own are left out, and the plain parent members those
 * sources read are added instead. The body has to be printed before the head, because the head
 * declares only the variables noted on the way.
 */
#include "platform/graphql/forwarded_operation.hpp"

#include <set>

#include "platform/graphql/limits.hpp"
#include "platform/graphql/values.hpp"

namespace orv::platform::graphql {
namespace {

class Printer {
 public:
  explicit Printer(const ForwardingScope& scope) : scope_(scope) {}

  void Arguments(const std::vector<Argument>& arguments) {
    if (arguments.empty()) return;
    out_ += "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (i > 0) out_ += ", ";
      out_ += arguments[i].name + ": ";
      Literal(arguments[i].value);
    }
    out_ += ")";
  }

  void Directives(const std::vector<Directive>& directives) {
    for (const auto& d : directives) {
      out_ += " @" + d.name;
      Arguments(d.arguments);
    }
  }

  // The selections of `sets` on the type named `type`, as "{ ... }".
  void SelectionSet(const std::vector<const graphql::SelectionSet*>& sets, const std::string& type,
                    int depth) {
    out_ += " {";
    // Taken before any member is written, so an unchanged size later means an empty set. GraphQL
    // does not allow empty braces, and __typename then fills them.
    const std::size_t open = out_.size();
    // The engine tells the members of an abstract type apart by "__typename".
    if (const TypeDef* def = scope_.schema.Type(type); def && def->IsAbstract())
      out_ += " __typename";
    // The limit also ends the recursion through nested fragments: past it the braces hold no
    // selections, only __typename.
    if (depth <= kMaxNestingDepth) {
      Level level;
      for (const auto* set : sets) Selections(*set, type, depth, level);
      // Leaf members without arguments only: they merge with the client's own selections.
      const TypeDef* owner = scope_.schema.Type(type);
      // This waits until all selections are printed, so it does not matter whether a plain field
      // comes before or after the one whose source needs it. Each pair of braces has its own
      // Level, so what is needed inside a fragment is added there.
      for (const auto& member : level.read_by_sources) {
        if (level.asked.contains(member)) continue;
        const FieldDef* def = owner ? owner->Field(member) : nullptr;
        const TypeDef* member_type = def ? scope_.schema.Type(def->type->BaseName()) : nullptr;
        if (member_type && member_type->IsLeaf() && def->arguments.empty()) out_ += " " + member;
      }
    }
    if (out_.size() == open) out_ += " __typename";
    out_ += " }";
  }

  const std::set<std::string>& used_variables() const { return used_; }
  std::string& text() { return out_; }

 private:
  void Literal(const ValueLiteral& literal) {
    CollectVariables(literal);
    out_ += PrintLiteral(literal);
  }

  // Variables can sit inside lists and input objects, as in {name: $n}, hence the recursion. One
  // missed here would be used in the text but not declared.
  void CollectVariables(const ValueLiteral& literal) {
    if (literal.kind == ValueLiteral::Kind::kVariable) used_.insert(literal.text);
    for (const auto& item : literal.items) CollectVariables(item);
    for (const auto& [name, member] : literal.fields) CollectVariables(member);
  }

  // What one selection set has met so far.
  struct Level {
    std::set<std::string> spread;           // fragments being spread
    std::set<std::string> read_by_sources;  // parent members the left-out sources read
    std::set<std::string> asked;            // fields asked as they are (no arguments)
  };

  void Selections(const graphql::SelectionSet& set, const std::string& type, int depth,
                  Level& level) {
    const TypeDef* owner = scope_.schema.Type(type);
    for (const auto& sel : set.selections) {
      switch (sel.kind) {
        case Selection::Kind::kField: {
          if (sel.name == "__typename") {
            out_ += " __typename";
            Directives(sel.directives);
            break;
          }
          const FieldDef* def = owner ? owner->Field(sel.name) : nullptr;
          if (def == nullptr) break;  // validation keeps these out
          PlannedField planned = scope_.planned(type, sel.name);
          // If nothing else is selected and the source reads no parent member, the set ends up as
          // __typename alone.
          if (planned.own_source) {
            if (planned.parent_members) {
              level.read_by_sources.insert(planned.parent_members->begin(),
                                           planned.parent_members->end());
            }
            break;
          }
          out_ += " ";
          // The planned path becomes the alias, so the answer holds the value under that key: path
          // serial_no for the field serial prints "serial_no: serial".
          if (planned.path && *planned.path != sel.name) out_ += *planned.path + ": ";
          out_ += sel.name;
          // Only a plain field counts as asked. Arguments can change the value, a directive may
          // drop the field and a path may put it under another key, so a source that needs the
          // member gets it separately.
          if (sel.arguments.empty() && sel.directives.empty() && !planned.path) {
            level.asked.insert(sel.name);
          }
          Arguments(sel.arguments);
          Directives(sel.directives);
          if (sel.selection_set)
            SelectionSet({sel.selection_set.get()}, def->type->BaseName(), depth + 1);
          break;
        }
        case Selection::Kind::kInlineFragment: {
          const std::string& on = sel.type_condition.empty() ? type : sel.type_condition;
          out_ += " ...";
          if (!sel.type_condition.empty()) out_ += " on " + sel.type_condition;
          Directives(sel.directives);
          if (sel.selection_set) SelectionSet({sel.selection_set.get()}, on, depth + 1);
          break;
        }
        case Selection::Kind::kFragmentSpread: {
          auto it = scope_.fragments.find(sel.name);
          // A fragment that spreads itself again (refused by validation) is followed once.
          if (it == scope_.fragments.end() || !level.spread.insert(sel.name).second) break;
          const FragmentDefinition& fragment = *it->second;
          out_ += " ... on " + fragment.type_condition;
          Directives(sel.directives);
          SelectionSet({&fragment.selection_set}, fragment.type_condition, depth + 1);
          level.spread.erase(sel.name);
          break;
        }
      }
    }
  }

  const ForwardingScope& scope_;
  std::string out_;
  std::set<std::string> used_;
};

}  // namespace

// The group must not be empty. Arguments come from its first selection, while the sub-selections
// of the whole group go into one set. With $id declared as ID!, user(id: $id) { name } becomes
// query($id: ID!) { user(id: $id) { name } }.
ForwardedOperation ForwardField(const ForwardingScope& scope, const FieldDef& field,
                                const std::vector<const Selection*>& group) {
  Printer body(scope);
  const Selection& first = *group.front();
  body.text() += " " + field.name;
  body.Arguments(first.arguments);
  std::vector<const SelectionSet*> sets;
  for (const Selection* s : group) {
    if (s->selection_set) sets.push_back(s->selection_set.get());
  }
  if (!sets.empty()) body.SelectionSet(sets, field.type->BaseName(), 1);

  ForwardedOperation forwarded;
  forwarded.field_name = field.name;
  forwarded.query = scope.operation == OperationType::kMutation ? "mutation" : "query";
  std::string declared;
  for (const auto& definition : scope.variable_definitions) {
    // GraphQL refuses an operation that declares a variable it does not use, so definitions needed
    // only elsewhere in the client's operation are passed over.
    if (!body.used_variables().contains(definition.name)) continue;
    declared += (declared.empty() ? "" : ", ") + ("$" + definition.name) + ": " +
                definition.type->ToString();
    // A variable without a value is declared but gets no entry, so it stays absent instead of
    // becoming null.
    if (auto value = scope.variables.find(definition.name); value != scope.variables.end()) {
      forwarded.variables[definition.name] = *value;
    }
  }
  if (!declared.empty()) forwarded.query += "(" + declared + ")";
  forwarded.query += " {" + body.text() + " }";
  return forwarded;
}

}  // namespace orv::platform::graphql
