/*
 * Runs one GraphQL operation against a schema and the data sources configured for its fields.
 * ExecutionHandler::Create turns the planner's configurations into a table looked up by type and
 * field; Execute then parses, validates, picks the operation and coerces its variables before any
 * source is called. The walk itself is recursive: a selection set runs its fields, each field gets
 * a raw value, and completing that value against its declared type leads into the next selection
 * set. Field errors collect beside the data while failed values turn into nulls on the way up. A
 * budget shared by the whole walk ends it by exception.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "platform/graphql/document_parser.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/graphql/introspection.hpp"
#include "platform/graphql/limits.hpp"
#include "platform/graphql/operation.hpp"
#include "platform/graphql/validation.hpp"
#include "platform/graphql/values.hpp"

namespace orv::platform::graphql {

// What was configured for each field, keyed by owning type name and field name. A field without an
// entry is simply read from its parent value under its own name.
struct ExecutionHandler::Plan {
  struct Entry {
    std::optional<FieldMapping> mapping;
    std::unique_ptr<DataSource> source;
    std::vector<std::string> parent_members;  // the source's ParentMembersRead
  };
  std::map<std::pair<std::string, std::string>, Entry, std::less<>> fields;

  const Entry* Find(const std::string& type, const std::string& field) const {
    auto it = fields.find(std::make_pair(type, field));
    return it == fields.end() ? nullptr : &it->second;
  }
};

// Defined here because the header only declares Plan, and the unique_ptr needs the complete type
// to delete it.
ExecutionHandler::~ExecutionHandler() = default;

// Builds every data source up front, so a bad configuration fails here and not during a query. The
// first failure ends the loop and the half-built handler is dropped. The owner is used without a
// null check: this relies on the planner having accepted only types the schema has.
Result<std::shared_ptr<const ExecutionHandler>> ExecutionHandler::Create(
    std::shared_ptr<const Planner> planner, const DataSourceRegistry& kinds,
    TemplateDirectives directives, ExecutionLimits limits) {
  // The constructor is private, which rules out std::make_shared.
  auto handler = std::shared_ptr<ExecutionHandler>(new ExecutionHandler());
  handler->plan_ = std::make_unique<Plan>();
  for (const auto& config : planner->configurations()) {
    const TypeDef* owner = planner->OwnerType(config);
    Plan::Entry entry;
    entry.mapping = config.mapping;
    if (!config.data_source_kind.empty()) {
      const DataSourceFactory* factory = kinds.Find(config.data_source_kind);
      if (factory == nullptr) {
        return std::unexpected(Error(fmt::format("data source kind {:?} of {}.{} is not registered",
                                                 config.data_source_kind, owner->name, config.field_name),
                                     ErrorKind::kNotFound));
      }
      auto source = (*factory)(config.data_source_config);
      if (!source) {
        return std::unexpected(Error(fmt::format("{}.{}: {}", owner->name, config.field_name, source.error().message),
                                     source.error().kind));
      }
      entry.source = std::move(*source);
      entry.parent_members = entry.source->ParentMembersRead();
    }
    // Keyed by the schema's own type name, not the configuration's, since the walk looks entries
    // up with TypeDef names: a configuration for "query" has to be found under the root type's
    // real name. A later configuration of the same field replaces an earlier one.
    handler->plan_->fields[std::make_pair(owner->name, config.field_name)] = std::move(entry);
  }
  // Moved only after the loop, which still calls OwnerType through this pointer and iterates over
  // its configurations.
  handler->planner_ = std::move(planner);
  handler->directives_ = std::move(directives);
  handler->limits_ = limits;
  return std::shared_ptr<const ExecutionHandler>(std::move(handler));
}

namespace {

using Path = std::vector<Json>;

// Why an operation stopped before its end; thrown from wherever the walk stands, so that
// nothing more is called or built, and caught by Execute.
struct LimitReached {
  std::string message;
};

// What an operation has spent of its ExecutionLimits.
class Budget {
 public:
  // The clock starts at construction. The limits are kept by reference, so they must outlive the
  // budget.
  explicit Budget(const ExecutionLimits& limits)
      : limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.max_run_time) {}

  // Time is only looked at between steps. A source call already under way is not interrupted here;
  // its overrun shows at the next check.
  void CheckTime() const {
    if (std::chrono::steady_clock::now() > deadline_) {
      throw LimitReached{fmt::format("The query ran longer than {:g} s.",
                                     std::chrono::duration<double>(limits_.max_run_time).count())};
    }
  }
  // Counts before the call is made: with a limit of 3, the fourth call throws and never reaches
  // its source.
  void SourceCall() {
    if (++source_calls_ > limits_.max_source_calls) {
      throw LimitReached{
          fmt::format("The query needs more than {} data-source calls.", limits_.max_source_calls)};
    }
    CheckTime();
  }
  void AnswerBytes(std::size_t bytes) {
    answer_bytes_ += bytes;
    if (answer_bytes_ > limits_.max_answer_bytes) {
      throw LimitReached{
          fmt::format("The answer would be longer than {} bytes.", limits_.max_answer_bytes)};
    }
  }

 private:
  const ExecutionLimits& limits_;
  const std::chrono::steady_clock::time_point deadline_;
  std::size_t source_calls_ = 0;
  std::size_t answer_bytes_ = 0;
};

// About the length of a value's JSON text (escapes aside), without writing it.
std::size_t TextSize(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : value) n += TextSize(item) + 1;
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2;
      // The 4 stands for the key's two quotes, the colon and a comma: {"a":"b"} counts 2 + 1 + 4 +
      // 3 = 10, against 9 characters written.
      for (const auto& [key, item] : value.items()) n += key.size() + 4 + TextSize(item);
      return n;
    }
    default:
      // Numbers, booleans and null take a flat guess, which spares formatting them.
      return 8;
  }
}

using FieldGroup = std::vector<const Selection*>;
using GroupedFields = std::vector<std::pair<std::string, FieldGroup>>;

// Turns a raw value into what the leaf type may put in the answer, or an error that Complete
// reports at the field. The built-in scalars are told apart by name; an enum accepts only a string
// equal to one of its declared values.
Result<Json> SerializeLeaf(const TypeDef& type, const Json& value) {
  auto fail = [&](std::string_view what) {
    return std::unexpected(Error(fmt::format("{} cannot represent {}value: {}", type.name, what, JsonText(value))));
  };
  if (type.kind == TypeKind::kEnum) {
    if (value.is_string() && type.EnumValue(value.get<std::string>()) != nullptr) return value;
    return std::unexpected(Error(fmt::format("Enum \"{}\" cannot represent value: {}", type.name, JsonText(value))));
  }
  const std::string& n = type.name;
  if (n == "Int") {
    if (value.is_boolean()) return Json(value.get<bool>() ? 1 : 0);
    if (!value.is_number()) return fail("non-integer ");
    double d = value.get<double>();
    // 3.0 passes and 3.5 does not. NaN fails the first test because it differs from itself;
    // infinity equals its own floor, so it needs the second.
    if (std::floor(d) != d || !std::isfinite(d)) return fail("non-integer ");
    // Checked before the cast below, as converting a double too large for the integer type is
    // undefined behaviour. 2147483647 passes, 2147483648 is refused.
    if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max()) {
      return fail("non 32-bit signed integer ");
    }
    return Json(static_cast<std::int64_t>(d));
  }
  if (n == "Float") {
    if (value.is_boolean()) return Json(value.get<bool>() ? 1 : 0);
    if (value.is_number()) return value;
    return fail("non numeric ");
  }
  if (n == "String") {
    if (value.is_string()) return value;
    if (value.is_boolean()) return Json(value.get<bool>() ? "true" : "false");
    // Numbers, and objects or lists where the schema promises text, are written as JSON text.
    return Json(JsonText(value));
  }
  if (n == "Boolean") {
    if (value.is_boolean()) return value;
    if (value.is_number()) return Json(value.get<double>() != 0);
    return fail("a non boolean ");
  }
  if (n == "ID") {
    if (value.is_string()) return value;
    // An integer 7 becomes "7", while a floating-point 7.0 is refused.
    if (value.is_number_integer() || value.is_number_unsigned()) return Json(JsonText(value));
    return fail("");
  }
  return value;  // custom scalars (JSON) carry the value as it is
}

// The walk over one operation, used for a single Run. Throughout, an empty optional means the
// value failed and its error is already in errors_, whereas a JSON null is a legitimate null;
// mixing the two up would lose errors or report them twice.
class Execution {
 public:
  Execution(const Schema& schema, const ExecutionHandler::Plan& plan,
            const TemplateDirectives& directives, const Json& request,
            const std::map<std::string, const FragmentDefinition*>& fragments,
            const Json& variables, Budget& budget)
      : schema_(schema),
        plan_(plan),
        directives_(directives),
        request_(request),
        fragments_(fragments),
        variables_(variables),
        budget_(budget) {}

  // The root's parent value is an empty object, so a root field without a source of its own reads
  // as null. operation_ has to be set before the walk, since Forwarder dereferences it.
  std::optional<Json> Run(const OperationDefinition& op, const TypeDef& root) {
    operation_ = &op;
    Path path;
    std::vector<const SelectionSet*> sets{&op.selection_set};
    return ExecuteSelectionSet(sets, root, ExecValue::Of(Json::object()), path);
  }

  Json& errors() { return errors_; }

 private:
  void AddError(std::string message, const Selection& at, const Path& path) {
    Json e = Json::object();
    e["message"] = std::move(message);
    e["locations"] = Json::array({Json{{"line", at.location.line}, {"column", at.location.column}}});
    // Copies the path as it stands, for instance ["users", 0, "name"], because the walk goes on
    // changing the original.
    e["path"] = path;
    errors_.push_back(std::move(e));
  }

  // A source's error: at the field, its path continued by the source's own.
  void AddSourceError(SourceError error, const Selection& at, const Path& path) {
    AddError(std::move(error.message), at, path);
    Json& added = errors_.back();
    // With the field at ["user"] and a source path of ["address", "city"], the error ends up at
    // ["user", "address", "city"].
    for (auto& step : error.path) added["path"].push_back(std::move(step));
    if (!error.extensions.is_null()) added["extensions"] = std::move(error.extensions);
  }

  // The field a source resolves, forwarded on demand.
  class Forwarder final : public SelectedField {
   public:
    // Keeps references to the caller's locals, so it is valid only during the Resolve call it is
    // passed to.
    Forwarder(const Execution& execution, const TypeDef& parent, const FieldDef& field,
              const FieldGroup& group)
        : execution_(execution), parent_(parent), field_(field), group_(group) {}
    ForwardedOperation Forward() const override {
      const ExecutionHandler::Plan& plan = execution_.plan_;
      // Below a mutation's root fields everything is read: a nested field goes as a query.
      const bool mutation = execution_.operation_->type == OperationType::kMutation &&
                            &parent_ == execution_.schema_.MutationType();
      ForwardingScope scope{execution_.schema_,
                            mutation ? OperationType::kMutation : OperationType::kQuery,
                            execution_.operation_->variables,
                            execution_.variables_,
                            execution_.fragments_,
                            [&plan](const std::string& type, const std::string& field) {
                              // The result points into the plan's entries instead of copying them,
                              // which holds because the plan no longer changes once the handler is
                              // created. A disabled mapping is left out, as if there were none.
                              PlannedField planned;
                              if (const auto* entry = plan.Find(type, field)) {
                                planned.own_source = entry->source != nullptr;
                                planned.parent_members = &entry->parent_members;
                                if (entry->mapping && !entry->mapping->disabled) {
                                  planned.path = &entry->mapping->path;
                                }
                              }
                              return planned;
                            }};
      return ForwardField(scope, field_, group_);
    }

   private:
    const Execution& execution_;
    const TypeDef& parent_;
    const FieldDef& field_;
    const FieldGroup& group_;
  };

  // Either directive alone can drop the selection. A condition that does not coerce to a boolean
  // counts as false, so "skip" then keeps the selection and "include" drops it.
  bool Included(const std::vector<Directive>& directives) {
    static const TypeRefPtr kBoolean = TypeRef::NonNullOf(TypeRef::Named("Boolean"));
    for (const auto& d : directives) {
      if (d.name != "skip" && d.name != "include") continue;
      for (const auto& arg : d.arguments) {
        if (arg.name != "if") continue;
        auto v = CoerceLiteral(schema_, *kBoolean, arg.value, variables_);
        bool flag = v && *v && (*v)->is_boolean() && (*v)->get<bool>();
        if (d.name == "skip" && flag) return false;
        if (d.name == "include" && !flag) return false;
      }
    }
    return true;
  }

  // The object type is always the concrete one at this point. A condition naming an interface or
  // union holds when this type is among its possible types; an unknown condition matches nothing.
  bool FragmentApplies(const TypeDef& object_type, const std::string& condition) {
    if (condition.empty()) return true;
    const TypeDef* cond = schema_.Type(condition);
    if (cond == nullptr) return false;
    if (cond == &object_type) return true;
    return cond->IsAbstract() && schema_.IsPossibleType(*cond, object_type);
  }

  // Flattens fragments and gathers selections by response key, in order of first appearance. For
  // "{ a { x } b a { y } }" the result is a with two selections, then b, so a is resolved once and
  // its sub-selections are joined later in Complete.
  void CollectFields(const TypeDef& type, const SelectionSet& set, GroupedFields& out,
                     std::set<std::string>& visited) {
    for (const auto& sel : set.selections) {
      if (!Included(sel.directives)) continue;
      switch (sel.kind) {
        case Selection::Kind::kField: {
          const std::string& key = sel.ResponseKey();
          auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == key; });
          if (it == out.end()) {
            out.emplace_back(key, FieldGroup{&sel});
          } else {
            it->second.push_back(&sel);
          }
          break;
        }
        case Selection::Kind::kInlineFragment:
          if (FragmentApplies(type, sel.type_condition) && sel.selection_set) {
            CollectFields(type, *sel.selection_set, out, visited);
          }
          break;
        case Selection::Kind::kFragmentSpread: {
          // Each named fragment is expanded once per visited set, which also stops a fragment that
          // reaches itself from recursing without end.
          if (!visited.insert(sel.name).second) break;
          auto it = fragments_.find(sel.name);
          if (it == fragments_.end() || !FragmentApplies(type, it->second->type_condition)) break;
          CollectFields(type, it->second->selection_set, out, visited);
          break;
        }
      }
    }
  }

  // Resolves the grouped fields one after another, so root fields of a mutation run in order.
  // Gives an empty optional when a non-null field failed.
  std::optional<Json> ExecuteSelectionSet(const std::vector<const SelectionSet*>& sets, const TypeDef& type,
                                          const ExecValue& parent, Path& path) {
    GroupedFields grouped;
    // Shared by all the sets, so a fragment spread in two merged selections adds its fields once.
    std::set<std::string> visited;
    for (const SelectionSet* set : sets) CollectFields(type, *set, grouped, visited);
    Json out = Json::object();
    for (const auto& [key, group] : grouped) {
      // The same allowance per key as in TextSize; the value's own bytes are counted when its
      // leaves are completed.
      budget_.AnswerBytes(key.size() + 4);
      path.push_back(key);
      bool non_null = false;
      std::optional<Json> value = ExecuteField(type, parent, group, path, non_null);
      path.pop_back();
      if (!value) {
        // A failed non-null field takes the whole object with it, and the fields after it are not
        // run. A failed nullable one becomes null below and its siblings carry on.
        if (non_null) return std::nullopt;
        value = Json();
      }
      out[key] = std::move(*value);
    }
    return out;
  }

  // Takes each declared argument from the selection, then from its default, and fails if it is
  // required and still has no value. Arguments the definition does not declare are ignored here.
  Result<Json> CoerceArguments(const FieldDef& def, const Selection& sel) {
    Json args = Json::object();
    for (const auto& arg_def : def.arguments) {
      std::optional<Json> value;
      for (const auto& given : sel.arguments) {
        if (given.name != arg_def.name) continue;
        auto v = CoerceLiteral(schema_, *arg_def.type, given.value, variables_);
        if (!v) return std::unexpected(v.error());
        value = std::move(*v);
      }
      // A given literal can also coerce to no value at all; the default then applies as if the
      // argument had not been written.
      if (!value && arg_def.default_value) {
        // Defaults are constants, hence the empty set of variables.
        auto v = CoerceLiteral(schema_, *arg_def.type, *arg_def.default_value, Json::object());
        if (!v) return std::unexpected(v.error());
        value = std::move(*v);
      }
      if (!value) {
        if (arg_def.type->IsNonNull()) {
          return std::unexpected(Error(fmt::format("Argument \"{}\" of required type \"{}\" was not provided.",
                                                   arg_def.name, arg_def.type->ToString())));
        }
        // Left out of the result altogether instead of being set to null.
        continue;
      }
      args[arg_def.name] = std::move(*value);
    }
    return args;
  }

  // Finds the field's definition, coerces its arguments, obtains a raw value and hands it to
  // Complete. non_null tells the caller how far a failure spreads; it is set as soon as the
  // definition is known, so that bad arguments on a non-null field also fail the enclosing object.
  std::optional<Json> ExecuteField(const TypeDef& parent_type, const ExecValue& parent, const FieldGroup& group,
                                   Path& path, bool& non_null) {
    // Only the first selection of the group supplies the name and arguments; the others contribute
    // just their sub-selections.
    const Selection& sel = *group.front();
    // Checked per field because a long list of plain fields makes no source calls, and would
    // otherwise run on past the deadline.
    budget_.CheckTime();
    if (sel.name == "__typename") {
      non_null = true;
      return Json(parent_type.name);
    }
    const FieldDef* def = parent_type.Field(sel.name);
    bool meta = false;
    if (def == nullptr && parent.kind != ExecValue::Kind::kIntrospection) {
      def = MetaField(schema_, parent_type, sel.name);
      meta = def != nullptr;
    }
    if (def == nullptr) {
      AddError(fmt::format("Cannot query field \"{}\" on type \"{}\".", sel.name, parent_type.name), sel, path);
      return std::nullopt;
    }
    non_null = def->type->IsNonNull();
    auto args = CoerceArguments(*def, sel);
    if (!args) {
      AddError(args.error().message, sel, path);
      return std::nullopt;
    }
    ExecValue value;
    std::string type_hint;
    if (parent.kind == ExecValue::Kind::kIntrospection) {
      value = ResolveIntrospectionField(schema_, parent.ref, sel.name, *args);
    } else if (meta && sel.name == "__schema") {
      value = ExecValue::Of(IntrospectionRef{});
    } else if (meta) {
      // Any meta field other than "__schema" is taken as a type lookup by its "name" argument,
      // which must hold a string. An unknown type name gives null, not an error.
      const TypeDef* t = schema_.Type((*args)["name"].get<std::string>());
      value = t ? ExecValue::Of(TypeRefValue(schema_, TypeRef::Named(t->name))) : ExecValue::Of(Json());
    } else {
      // The parent type is the concrete object type, so an entry configured on an interface is not
      // found for the types that implement it.
      const ExecutionHandler::Plan::Entry* entry = plan_.Find(parent_type.name, sel.name);
      bool mapped = entry && entry->mapping && !entry->mapping->disabled;
      if (entry && entry->source) {
        static const Json kEmpty = Json::object();
        const Json& object = parent.json.is_object() ? parent.json : kEmpty;
        Projection reach = ProjectionFor(*def->type, group, 0);
        // The projection describes the source's whole answer, while the mapping picks one member
        // of it. With the path "data" and a reach of {id}, the source is told {data: {id}}.
        if (mapped) {
          Projection wrapped;
          wrapped.members.emplace(entry->mapping->path, std::move(reach));
          reach = std::move(wrapped);
        }
        budget_.SourceCall();
        const Forwarder selected(*this, parent_type, *def, group);
        ResolveOutput out =
            entry->source->Resolve({*args, object, request_, directives_, &reach, &selected});
        // These are reported whether or not a value came along, so a field can have both data and
        // errors.
        for (auto& error : out.errors) AddSourceError(std::move(error), sel, path);
        if (out.introspection) {
          value = ExecValue::Of(IntrospectionRef{});
        } else if (!out.value) {
          // The null still passes through Complete, which for a non-null field adds its own error
          // after this one.
          if (!out.error.empty()) AddError(std::move(out.error), sel, path);
          value = ExecValue::Of(Json());
        } else {
          // The path is one member name, not a dotted route: "a.b" looks for a member called
          // exactly that.
          value = ExecValue::Of(mapped ? Member(*out.value, entry->mapping->path) : std::move(*out.value));
          type_hint = std::move(out.type_name);
        }
      } else {
        value = ExecValue::Of(Member(parent.json, mapped ? entry->mapping->path : sel.name));
      }
    }
    return Complete(*def->type, group, value, type_hint, parent_type, path);
  }

  // What of a field's value its selections can reach: a leaf whole; of an object the members
  // its fields read under every type condition, and all of it as soon as one of those fields
  // has a source of its own (whose templates may read any member of the object).
  Projection ProjectionFor(const TypeRef& type, const FieldGroup& group, int depth) {
    Projection reach;
    const TypeDef* def = schema_.Type(type.BaseName());
    // Beyond the depth limit the reach falls back to the whole value, which ends the recursion and
    // errs towards reading more, not less.
    if (def == nullptr || def->IsLeaf() || depth > kMaxNestingDepth) {
      reach.whole = true;
      return reach;
    }
    std::vector<const TypeDef*> types;
    // The concrete type is only known once the source has answered, so the fields of all possible
    // types are considered.
    if (def->IsAbstract()) {
      types = schema_.PossibleTypes(*def);
    } else {
      types.push_back(def);
    }
    std::set<std::string> visited;
    for (const Selection* s : group) {
      if (s->selection_set) AddReach(*s->selection_set, types, reach, depth, visited);
    }
    return reach;
  }

  // Neither type conditions nor "skip" and "include" are evaluated, so the reach may cover more
  // than the walk will read. A field that none of the types has adds nothing.
  void AddReach(const SelectionSet& set, const std::vector<const TypeDef*>& types, Projection& reach, int depth,
                std::set<std::string>& visited) {
    for (const auto& sel : set.selections) {
      if (reach.whole) return;
      switch (sel.kind) {
        case Selection::Kind::kField:
          for (const TypeDef* owner : types) {
            const FieldDef* field = owner->Field(sel.name);
            if (field == nullptr) continue;
            const ExecutionHandler::Plan::Entry* entry = plan_.Find(owner->name, sel.name);
            if (entry && entry->source) {
              // The members gathered so far are pointless once everything is needed; the check at
              // the top of the loop then ends the callers' loops too.
              reach.whole = true;
              reach.members.clear();
              return;
            }
            const bool mapped = entry && entry->mapping && !entry->mapping->disabled;
            // Merged, not assigned, because several selections can read one member: "a: user { id
            // } b: user { name }" has to reach both id and name under user.
            reach.members[mapped ? entry->mapping->path : sel.name].Merge(
                ProjectionFor(*field->type, FieldGroup{&sel}, depth + 1));
          }
          break;
        case Selection::Kind::kInlineFragment:
          if (sel.selection_set) AddReach(*sel.selection_set, types, reach, depth, visited);
          break;
        case Selection::Kind::kFragmentSpread: {
          if (!visited.insert(sel.name).second) break;
          auto it = fragments_.find(sel.name);
          if (it != fragments_.end()) AddReach(it->second->selection_set, types, reach, depth, visited);
          break;
        }
      }
    }
  }

  // A missing member and a parent that is not an object both read as null.
  static Json Member(const Json& object, const std::string& name) {
    if (!object.is_object()) return Json();
    auto it = object.find(name);
    return it == object.end() ? Json() : *it;
  }

  // Peels the type one layer per call: "[Int!]!" goes through non-null, list and non-null before
  // it reaches the leaf. Objects continue into ExecuteSelectionSet, which closes the recursion.
  std::optional<Json> Complete(const TypeRef& type, const FieldGroup& group, const ExecValue& value,
                               const std::string& type_hint, const TypeDef& parent_type, Path& path) {
    const Selection& sel = *group.front();
    if (type.kind == TypeRef::Kind::kNonNull) {
      auto inner = Complete(*type.of, group, value, type_hint, parent_type, path);
      // The failure was reported further down, so it is passed on without a second error.
      if (!inner) return std::nullopt;
      if (inner->is_null()) {
        AddError(fmt::format("Cannot return null for non-nullable field {}.{}.", parent_type.name, sel.name), sel, path);
        return std::nullopt;
      }
      return inner;
    }
    // Must come after the non-null layer, which turns this null into an error.
    if (value.kind == ExecValue::Kind::kJson && value.json.is_null()) return Json();
    if (type.kind == TypeRef::Kind::kList) {
      std::vector<ExecValue> items;
      if (value.kind == ExecValue::Kind::kList) {
        items = value.items;
      } else if (value.kind == ExecValue::Kind::kJson && value.json.is_array()) {
        for (const auto& item : value.json) items.push_back(ExecValue::Of(item));
      } else {
        AddError(fmt::format("Expected Iterable, but did not find one for field \"{}.{}\".", parent_type.name, sel.name), sel, path);
        return std::nullopt;
      }
      Json out = Json::array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        path.push_back(i);
        auto item = Complete(*type.of, group, items[i], type_hint, parent_type, path);
        path.pop_back();
        if (!item) {
          // For [1, null, 3], a "[Int!]" reports the error at index 1 and fails as a whole,
          // whereas "[Int]" keeps all three items with null in the middle.
          if (type.of->IsNonNull()) return std::nullopt;
          item = Json();
        }
        out.push_back(std::move(*item));
      }
      return out;
    }
    const TypeDef* def = schema_.Type(type.name);
    if (def->IsLeaf()) {
      auto serialized = SerializeLeaf(*def, value.json);
      if (!serialized) {
        AddError(serialized.error().message, sel, path);
        return std::nullopt;
      }
      // Counted as the leaf is built, so a huge answer stops early. Leaves later discarded by a
      // failing non-null field stay in the count.
      budget_.AnswerBytes(TextSize(*serialized));
      return std::move(*serialized);
    }
    const TypeDef* object_type = def;
    if (def->IsAbstract()) {
      // The name the source gave comes first, and for a list it applies to every item. Only
      // without it is the value's "__typename" read, or the introspection value asked for its
      // type.
      std::string name = type_hint;
      if (name.empty() && value.kind == ExecValue::Kind::kJson) {
        Json tn = Member(value.json, "__typename");
        if (tn.is_string()) name = tn.get<std::string>();
      }
      if (name.empty() && value.kind == ExecValue::Kind::kIntrospection) name = value.ref.TypeName();
      object_type = name.empty() ? nullptr : schema_.Type(name);
      // The name comes from data, so it must prove to be an object type that belongs to the
      // abstract type before its fields are looked up.
      if (object_type == nullptr || object_type->kind != TypeKind::kObject || !schema_.IsPossibleType(*def, *object_type)) {
        AddError(name.empty() ? fmt::format("Abstract type \"{}\" must resolve to an Object type at runtime for field \"{}.{}\".", def->name, parent_type.name, sel.name)
                              : fmt::format("Runtime Object type \"{}\" is not a possible type for \"{}\".", name, def->name),
                 sel, path);
        return std::nullopt;
      }
    }
    if (value.kind == ExecValue::Kind::kJson && !value.json.is_object()) {
      AddError(fmt::format("Expected a value of type \"{}\" but received: {}", object_type->name, JsonText(value.json)), sel, path);
      return std::nullopt;
    }
    // Joins the sub-selections of all selections sharing the response key, so "a { x } a { y }"
    // yields one object with both x and y.
    std::vector<const SelectionSet*> sets;
    for (const Selection* s : group) {
      if (s->selection_set) sets.push_back(s->selection_set.get());
    }
    return ExecuteSelectionSet(sets, *object_type, value, path);
  }

  // These references belong to the handler or to Execute's locals and must outlive the walk.
  const Schema& schema_;
  const ExecutionHandler::Plan& plan_;
  const TemplateDirectives& directives_;
  const Json& request_;
  const std::map<std::string, const FragmentDefinition*>& fragments_;
  const Json& variables_;
  Budget& budget_;
  const OperationDefinition* operation_ = nullptr;
  Json errors_ = Json::array();
};

}  // namespace

// Every refusal comes before the budget is created and the first source is called, so a request
// error has no side effects through data sources. Later problems go into the result beside the
// data instead.
ExecutionOutcome ExecutionHandler::Execute(const GraphQLRequest& request, const Json& request_context) const {
  ExecutionOutcome outcome;
  auto refuse = [&](std::string why) {
    outcome.kind = ExecutionOutcome::Kind::kRequestError;
    outcome.errors.push_back(std::move(why));
    return outcome;
  };
  const Schema& schema = planner_->schema();
  auto document = ParseDocument(request.query);
  if (!document) return refuse(document.error().message);
  auto problems = Validate(schema, *document);
  if (!problems.empty()) {
    outcome.kind = ExecutionOutcome::Kind::kRequestError;
    for (auto& p : problems) outcome.errors.push_back(std::move(p.message));
    return outcome;
  }
  // Points into the parsed document, which therefore has to stay alive until the walk is over.
  std::map<std::string, const FragmentDefinition*> fragments;
  for (const auto& f : document->fragments) fragments.emplace(f.name, &f);
  auto selected = SelectOperation(*document, request.operation_name);
  if (!selected) return refuse(selected.error().message);
  const OperationDefinition* op = *selected;
  // The walk recurses with each level of selections, so its depth is bounded before it starts.
  if (OperationDepth(*document, *op) > kMaxNestingDepth) {
    return refuse(fmt::format("Selections are nested deeper than {} levels.", kMaxNestingDepth));
  }
  // Subscriptions get no root type and are refused below, as are mutations when the schema offers
  // no mutation type.
  const TypeDef* root = op->type == OperationType::kQuery      ? schema.QueryType()
                        : op->type == OperationType::kMutation ? schema.MutationType()
                                                               : nullptr;
  if (root == nullptr) {
    return refuse(fmt::format("Schema is not configured to execute {} operation.",
                              op->type == OperationType::kMutation ? "mutation" : "subscription"));
  }
  Json variables = Json::object();
  for (const auto& def : op->variables) {
    // An explicit null counts as given and is coerced as such, so the default does not replace it.
    // A nullable variable with neither a value nor a default stays absent from the map.
    auto given = request.variables.find(def.name);
    if (given != request.variables.end()) {
      auto v = CoerceInputValue(schema, *def.type, *given);
      if (!v) return refuse(fmt::format("Variable \"${}\" got invalid value {}; {}", def.name, JsonText(*given), v.error().message));
      variables[def.name] = std::move(*v);
    } else if (def.default_value) {
      auto v = CoerceLiteral(schema, *def.type, *def.default_value, Json::object());
      if (!v) return refuse(v.error().message);
      if (*v) variables[def.name] = std::move(**v);
    } else if (def.type->IsNonNull()) {
      return refuse(fmt::format("Variable \"${}\" of required type \"{}\" was not provided.", def.name, def.type->ToString()));
    }
  }
  // Created only now, so parsing, validation and variable coercion do not use up the run time.
  Budget budget(limits_);
  Execution execution(schema, *plan_, directives_, request_context, fragments, variables, budget);
  std::optional<Json> data;
  try {
    data = execution.Run(*op, *root);
  } catch (const LimitReached& stop) {
    // What was built so far is dropped: an answer cut at a limit would read as complete.
    outcome.result =
        Json{{"data", nullptr}, {"errors", Json::array({Json{{"message", stop.message}}})}};
    // The kind stays kOk: a reached limit is an ordinary result with null data and one error.
    return outcome;
  }
  outcome.result = Json::object();
  // Null here means a failed non-null field carried its failure all the way up to the root.
  outcome.result["data"] = data ? std::move(*data) : Json();
  if (!execution.errors().empty()) outcome.result["errors"] = std::move(execution.errors());
  return outcome;
}

}  // namespace orv::platform::graphql
