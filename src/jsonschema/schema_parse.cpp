// Turning a schema document into the tree of nodes; the first malformed keyword refuses the
// whole schema with its message.
#include <re2/re2.h>

#include "jsonschema/decode.hpp"
#include "jsonschema/format_checkers.hpp"
#include "jsonschema/messages.hpp"
#include "jsonschema/numbers.hpp"
#include "jsonschema/regex.hpp"
#include "jsonschema/schema.hpp"
#include "platform/stack/stack_room.hpp"

namespace orv::jsonschema {

// Builds one Schema by recursive descent. ParseSchema guards size and depth, ParseNode reads the
// keywords, and each subschema goes back through ParseSchema. Node pointers are held while NewNode
// adds more nodes, so nodes_ must keep its elements in place as it grows.
class SchemaParser {
 public:
  explicit SchemaParser(Schema& schema) : s_(schema) {}

  // The root must be stored before the parse starts, because ParseNode compares against root_ to
  // decide which node receives the document's reference. Chains are resolved only after a
  // successful parse, when the links between nodes are final; after a refusal validated_by is left
  // unset.
  Status ParseRoot(const Value& document) {
    s_.root_ = s_.NewNode("(root)", nullptr);
    Status st = ParseSchema(document, s_.root_);
    if (st) ResolveReferenceChains();
    return st;
  }

 private:
  // Deep schemas and long chains of references are refused before the stack runs out, and
  // references that keep naming new places before memory runs out.
  static constexpr int kMaxParseDepth = 2 * kMaxNestingDepth;
  // Compared with '>' after the new node has been made, so a schema may have exactly 200000 nodes
  // and the next one is refused.
  static constexpr std::size_t kMaxNodes = 200000;
  // Targets parsed inside targets: honest schemas stay far below this; a relative path that
  // names a new place at every level would otherwise run into the depth limit only after
  // quadratic work on ever longer references.
  static constexpr int kMaxReferenceDepth = 256;
  // The work per level grows with the reference's length too, so a long relative path (or a
  // long reference of any kind) is refused rather than parsed level after level.
  static constexpr std::size_t kMaxReferenceLength = 8 * 1024;

  // Each nested schema enters here, so depth_ counts the calls now open. The fixed limit alone is
  // not enough on a thread with a small stack, hence the second test of the room that is really
  // left.
  Status ParseSchema(const Value& v, SubSchema* node) {
    if (s_.nodes_.size() > kMaxNodes) {
      return FailWith(Msg::Internal, {{"error", "schema is too large"}});
    }
    // The increment happens even when the call is refused, so this branch has to take it back just
    // as the normal path does.
    if (++depth_ > kMaxParseDepth || platform::stack::Low()) {
      --depth_;
      return FailWith(Msg::Internal, {{"error", "schema nesting is too deep"}});
    }
    Status st = ParseNode(v, node);
    --depth_;
    return st;
  }

  static std::unexpected<Error> InvalidType(std::string expected, std::string given) {
    return FailWith(Msg::InvalidType,
                    {{"expected", std::move(expected)}, {"given", std::move(given)}});
  }
  static std::unexpected<Error> MustBeOfA(std::string x, std::string y) {
    return FailWith(Msg::MustBeOfA, {{"x", std::move(x)}, {"y", std::move(y)}});
  }
  static std::unexpected<Error> MustBeOfAn(std::string x, std::string y) {
    return FailWith(Msg::MustBeOfAn, {{"x", std::move(x)}, {"y", std::move(y)}});
  }

  // A number keyword: a JSON number that reads as a float without overflow.
  static std::optional<double> NumberOf(const Value& v) {
    if (!v.IsNumber()) return std::nullopt;
    bool overflow = false;
    double f = ParseFloat(v.Text(), &overflow);
    // A literal such as 1e400 is reported as not being a number instead of entering the schema as
    // infinity.
    if (overflow) return std::nullopt;
    return f;
  }

  // An integer keyword ("minLength", ...): a plain 32-bit integer literal, 0 or more.
  static Status ReadCount(const Value& node, std::string_view key, std::optional<int>& out) {
    const Value* v = node.Find(key);
    // An absent keyword is no error and leaves the optional empty, which later comparisons read as
    // "no bound".
    if (!v) return Ok();
    std::optional<std::int32_t> i;
    // The spelling counts, not just the value: 5.0 and 1e2 are refused although both are whole.
    // 2147483647 is accepted, while 2147483648 does not fit and gets the same "integer" message.
    if (v->IsNumber()) i = ParseInt32Literal(v->Text());
    if (!i) return MustBeOfAn(std::string(key), "integer");
    // -1 is a valid literal, so it gets past the integer check and receives a message of its own
    // here.
    if (*i < 0) return FailWith(Msg::MustBeGTEZero, {{"key", std::string(key)}});
    out = *i;
    return Ok();
  }

  // An absent keyword leaves `out` at whatever default the node gave it. Strings and numbers are
  // not converted, so "true" and 1 are both refused.
  static Status ReadBool(const Value& node, std::string_view key, bool& out) {
    const Value* v = node.Find(key);
    if (!v) return Ok();
    if (!v->IsBool()) return MustBeOfA(std::string(key), "boolean");
    out = v->AsBool();
    return Ok();
  }

  // Reads the keywords in a fixed order, not in document order. If several are malformed, the
  // first in this order decides the message, so moving a block can change which error a schema
  // reports.
  Status ParseNode(const Value& v, SubSchema* node) {
    // Several callers pass elements on without looking at their kind. In {"anyOf":[1]} the 1 is
    // caught here, with the general message instead of one that names anyOf.
    if (!v.IsObject()) return InvalidType("object", "schema");
    // Gives relative references in the document a base to resolve against. This has to come before
    // "$ref", which dereferences node->ref without a null test.
    if (node == s_.root_) {
      node->ref = std::make_shared<const JsonReference>(s_.document_reference_);
    }

    // 1. "$subSchema"
    if (const Value* sub = v.Find("$subSchema")) {
      if (!sub->IsString()) return InvalidType("string", "$subSchema");
      auto r = JsonReference::Parse(sub->Text());
      if (!r) return std::unexpected(r.error());
      node->sub_schema = std::move(*r);
    }

    // 2. "$ref"
    if (const Value* ref = v.Find("$ref")) {
      if (!ref->IsString()) return InvalidType("string", "$ref");
      auto parsed = JsonReference::Parse(ref->Text());
      if (!parsed) return std::unexpected(parsed.error());
      if (parsed->HasFullUrl()) {
        node->ref = std::make_shared<const JsonReference>(std::move(*parsed));
      } else {
        // Up to this point node->ref is the base; the resolved reference then replaces it. A
        // reference with a full URL needs no base and skips this step.
        auto resolved = node->ref->Inherits(*parsed);
        if (!resolved) return std::unexpected(resolved.error());
        node->ref = std::make_shared<const JsonReference>(std::move(*resolved));
      }
      // Measures the resolved text, not the written one. A short relative path can grow with its
      // base at each level, so its own length says little.
      if (node->ref->String().size() > kMaxReferenceLength) {
        return FailWith(Msg::Internal, {{"error", "schema reference is too long"}});
      }
      // The key joins the resolved reference with the text as written. The same place written as
      // "#/d" and as "user.json#/d" therefore gets two entries and is parsed once for each
      // spelling.
      std::string key = node->ref->String() + ref->Text();
      // A known key only links to the existing node, which may still be in the middle of its own
      // parse. That is how recursive schemas end. The node then goes on to its other keywords.
      if (SubSchema* known = s_.reference_pool_.Get(key)) {
        node->ref_schema = known;
      } else {
        // The first meeting of a key ends this node, so its sibling keywords are not read. Sibling
        // "definitions" can still be reached, since targets are looked up in the JSON document and
        // not in node->definitions.
        return ParseReference(node, std::move(key));
      }
    }

    // 3. "definitions"
    if (const Value* defs = v.Find("definitions")) {
      if (!defs->IsObject()) return InvalidType("array of schemas", "definitions");
      for (const auto& [name, def] : defs->Members()) {
        // Checked here so that the message names "definitions"; left to ParseSchema, the same
        // value would be refused with the general schema message.
        if (!def.IsObject()) return InvalidType("array of schemas", "definitions");
        SubSchema* child = s_.NewNode("definitions", node);
        node->definitions[name] = child;
        if (auto st = ParseSchema(def, child); !st) return st;
      }
    }

    // 4. "$id", "title", "description"
    for (auto [key, field] : {std::pair{"$id", &node->id}, std::pair{"title", &node->title},
                              std::pair{"description", &node->description}}) {
      if (const Value* text = v.Find(key)) {
        if (!text->IsString()) return InvalidType("string", key);
        *field = text->Text();
      }
    }

    // 5. "type"
    if (const Value* type = v.Find("type")) {
      if (type->IsString()) {
        // Add refuses unknown names as well as repeated ones, so ["string","string"] fails on its
        // second element.
        if (auto st = node->types.Add(type->Text()); !st) return st;
      } else if (type->IsArray()) {
        for (const auto& t : type->Items()) {
          if (!t.IsString()) return InvalidType("string/array of strings", "type");
          if (auto st = node->types.Add(t.Text()); !st) return st;
        }
      } else {
        return InvalidType("string/array of strings", "type");
      }
    }

    // 6. "properties"
    if (const Value* props = v.Find("properties")) {
      if (auto st = ParseProperties(*props, node); !st) return st;
    }

    // 7. "additionalProperties"
    if (const Value* ap = v.Find("additionalProperties")) {
      if (auto st = ParseAdditional(*ap, node, "additionalProperties", node->additional_properties);
          !st) {
        return st;
      }
    }

    // 8. "patternProperties"
    if (const Value* pp = v.Find("patternProperties")) {
      if (!pp->IsObject()) return InvalidType("schema", "patternProperties");
      for (const auto& [pattern, schema] : pp->Members()) {
        // A pattern that does not compile, such as "(", gives null and refuses the schema at once,
        // so the pattern list holds only usable expressions.
        auto rx = CompileRegex(pattern);
        if (!rx) return FailWith(Msg::RegexPattern, {{"pattern", pattern}});
        SubSchema* child = s_.NewNode(pattern, node);
        node->pattern_properties.push_back({pattern, std::move(rx), child});
        if (auto st = ParseSchema(schema, child); !st) return st;
      }
    }

    // 9. "dependencies"
    if (const Value* deps = v.Find("dependencies")) {
      if (auto st = ParseDependencies(*deps, node); !st) return st;
    }

    // 10. "items"
    if (const Value* items = v.Find("items")) {
      if (items->IsArray()) {
        for (const auto& item : items->Items()) {
          if (!item.IsObject()) return InvalidType("schema/array of schemas", "items");
          SubSchema* child = s_.NewNode("items", node);
          node->items_children.push_back(child);
          if (auto st = ParseSchema(item, child); !st) return st;
        }
        // The flag tells [{}] apart from {}, since both leave exactly one child. An array gives
        // one schema for each position, while a single object applies to all elements.
        node->items_children_is_single_schema = false;
      } else if (items->IsObject()) {
        SubSchema* child = s_.NewNode("items", node);
        node->items_children.push_back(child);
        if (auto st = ParseSchema(*items, child); !st) return st;
        node->items_children_is_single_schema = true;
      } else {
        return InvalidType("schema/array of schemas", "items");
      }
    }

    // 11. "additionalItems"
    if (const Value* ai = v.Find("additionalItems")) {
      if (auto st = ParseAdditional(*ai, node, "additionalItems", node->additional_items); !st) {
        return st;
      }
    }

    // 12.-17. numbers
    if (const Value* m = v.Find("multipleOf")) {
      auto f = NumberOf(*m);
      if (!f) return InvalidType("number", "multipleOf");
      // Zero is refused along with negative numbers, because no value can be tested as a multiple
      // of 0.
      if (*f <= 0) return FailWith(Msg::GreaterThanZero, {{"number", "multipleOf"}});
      node->multiple_of = *f;
    }
    if (const Value* m = v.Find("minimum")) {
      auto f = NumberOf(*m);
      if (!f) return MustBeOfA("minimum", "number");
      node->minimum = *f;
    }
    // This keyword is a boolean that modifies "minimum", not a bound of its own. "minimum" must
    // therefore be read first; with the blocks swapped, each schema that uses both would be
    // refused.
    if (const Value* e = v.Find("exclusiveMinimum")) {
      if (!e->IsBool()) return MustBeOfA("exclusiveMinimum", "boolean");
      if (!node->minimum) {
        return FailWith(Msg::CannotBeUsedWithout, {{"x", "exclusiveMinimum"}, {"y", "minimum"}});
      }
      node->exclusive_minimum = e->AsBool();
    }
    if (const Value* m = v.Find("maximum")) {
      auto f = NumberOf(*m);
      if (!f) return MustBeOfA("maximum", "number");
      node->maximum = *f;
    }
    // Depends on "maximum" having been read just above, in the same way.
    // {"exclusiveMaximum":5,"maximum":10} fails on the type check before the bound is looked at.
    if (const Value* e = v.Find("exclusiveMaximum")) {
      if (!e->IsBool()) return MustBeOfA("exclusiveMaximum", "boolean");
      if (!node->maximum) {
        return FailWith(Msg::CannotBeUsedWithout, {{"x", "exclusiveMaximum"}, {"y", "maximum"}});
      }
      node->exclusive_maximum = e->AsBool();
    }
    // Only a pair of bounds can conflict, and equal bounds pass: 3 and 3 are accepted, 3 and 2 are
    // refused.
    if (node->minimum && node->maximum && *node->minimum > *node->maximum) {
      return FailWith(Msg::CannotBeGT, {{"x", "minimum"}, {"y", "maximum"}});
    }

    // 18.-23. strings
    if (auto st = ReadCount(v, "minLength", node->min_length); !st) return st;
    if (auto st = ReadCount(v, "maxLength", node->max_length); !st) return st;
    if (node->min_length && node->max_length && *node->min_length > *node->max_length) {
      return FailWith(Msg::CannotBeGT, {{"x", "minLength"}, {"y", "maxLength"}});
    }
    if (auto st = ReadCount(v, "minNumeric", node->min_numeric); !st) return st;
    if (auto st = ReadCount(v, "minSpecial", node->min_special); !st) return st;
    if (auto st = ReadBool(v, "multiCase", node->multi_case); !st) return st;
    if (auto st = ReadBool(v, "disableSequential", node->disable_sequential); !st) return st;
    if (const Value* p = v.Find("pattern")) {
      if (!p->IsString()) return MustBeOfA("pattern", "string");
      node->pattern = CompileRegex(p->Text());
      if (!node->pattern) return FailWith(Msg::MustBeValidRegex, {{"key", "pattern"}});
      node->pattern_text = p->Text();
    }
    if (const Value* f = v.Find("format")) {
      // The string test comes first, so Text() is used as a format name only for strings. Both
      // failures share one message that prints the value as given: "date" ends in date, 5 ends in
      // 5.
      if (!f->IsString() || !FormatCheckers().Has(f->Text())) {
        return FailWith(Msg::MustBeValidFormat, {{"key", "format"}, {"given", *f}});
      }
      node->format = f->Text();
    }

    // 24.-26. objects
    if (auto st = ReadCount(v, "minProperties", node->min_properties); !st) return st;
    if (auto st = ReadCount(v, "maxProperties", node->max_properties); !st) return st;
    if (node->min_properties && node->max_properties &&
        *node->min_properties > *node->max_properties) {
      return FailWith(Msg::KeyCannotBeGreaterThan,
                      {{"key", "minProperties"}, {"y", "maxProperties"}});
    }
    if (const Value* req = v.Find("required")) {
      if (!req->IsArray()) return MustBeOfAn("required", "array");
      for (const auto& name : req->Items()) {
        if (!name.IsString()) {
          return FailWith(Msg::KeyItemsMustBeOfType, {{"key", "required"}, {"type", "string"}});
        }
        // AddRequired reports a repeated name, so ["a","a"] is refused on its second item.
        if (auto st = node->AddRequired(name.Text()); !st) return st;
      }
    }

    // 27.-29. arrays and enum
    if (auto st = ReadCount(v, "minItems", node->min_items); !st) return st;
    if (auto st = ReadCount(v, "maxItems", node->max_items); !st) return st;
    if (auto st = ReadBool(v, "uniqueItems", node->unique_items); !st) return st;
    if (const Value* e = v.Find("enum")) {
      if (!e->IsArray()) return MustBeOfAn("enum", "array");
      for (const auto& item : e->Items()) {
        // AddEnum refuses duplicates by value. Two objects that differ only in key order count as
        // equal, while 1 and 1.0 count as different items.
        if (auto st = node->AddEnum(item); !st) return st;
      }
    }

    // 30.-31. combinations
    for (auto [key, list] : {std::pair{"oneOf", &node->one_of}, std::pair{"anyOf", &node->any_of},
                             std::pair{"allOf", &node->all_of}}) {
      const Value* branches = v.Find(key);
      if (!branches) continue;
      if (!branches->IsArray()) return MustBeOfAn(key, "array");
      for (const auto& branch : branches->Items()) {
        SubSchema* child = s_.NewNode(key, node);
        list->push_back(child);
        if (auto st = ParseSchema(branch, child); !st) return st;
      }
    }
    if (const Value* n = v.Find("not")) {
      // Tested before the node is made so that the message names the keyword: {"not":[]} gives
      // "not must be of an object".
      if (!n->IsObject()) return MustBeOfAn("not", "object");
      node->not_schema = s_.NewNode("not", node);
      if (auto st = ParseSchema(*n, node->not_schema); !st) return st;
    }
    return Ok();
  }

  // Shared by additionalProperties and additionalItems; `key` serves both as the child's name and
  // in the error text. The kind is set along with its value, so a reader of `out` must look at the
  // kind first to know which of the two fields counts.
  Status ParseAdditional(const Value& v, SubSchema* node, const char* key, Additional& out) {
    if (v.IsBool()) {
      out.kind = Additional::Kind::Bool;
      out.allowed = v.AsBool();
      return Ok();
    }
    if (v.IsObject()) {
      out.kind = Additional::Kind::Schema;
      out.schema = s_.NewNode(key, node);
      return ParseSchema(v, out.schema);
    }
    return InvalidType("boolean/schema", key);
  }

  // Adds one child for each member, in the order Members() yields them. That order matters for
  // references: the first child to use a key parses the target, and later ones only link to it.
  Status ParseProperties(const Value& v, SubSchema* node) {
    if (!v.IsObject()) {
      return FailWith(Msg::MustBeOfType, {{"key", "properties"}, {"type", "object"}});
    }
    for (const auto& [name, schema] : v.Members()) {
      SubSchema* child = s_.NewNode(name, node);
      node->properties_children.push_back(child);
      if (auto st = ParseSchema(schema, child); !st) return st;
    }
    return Ok();
  }

  Status ParseDependencies(const Value& v, SubSchema* node) {
    if (!v.IsObject()) {
      return FailWith(Msg::MustBeOfType, {{"key", "dependencies"}, {"type", "object"}});
    }
    // Creates the map even for an empty object, so "dependencies": {} stays distinguishable from
    // an absent keyword.
    node->dependencies.emplace();
    auto refuse = [] {
      return FailWith(Msg::MustBeOfType,
                      {{"key", "dependency"}, {"type", "schema or array of strings"}});
    };
    for (const auto& [name, dep] : v.Members()) {
      if (dep.IsObject()) {
        SubSchema* child = s_.NewNode(name, node);
        (*node->dependencies)[name].schema = child;
        if (auto st = ParseSchema(dep, child); !st) return st;
      } else if (dep.IsArray()) {
        std::vector<std::string> names;
        for (const auto& item : dep.Items()) {
          if (!item.IsString()) return refuse();
          names.push_back(item.Text());
        }
        // An empty list demands nothing, so the name gets no entry at all.
        if (!names.empty()) (*node->dependencies)[name].names = std::move(names);
      } else {
        return refuse();
      }
    }
    return Ok();
  }

  // Finds the JSON the reference points to, parses it as a new node and links `node` to that.
  // Expects node->ref to be resolved already and `key` to be absent from the pool.
  Status ParseReference(SubSchema* node, std::string key) {
    const Value* target = nullptr;
    // A document without a reference of its own answers each "$ref" by the pointer part alone.
    // {"$ref":"x/y"} has no pointer, so it finds the root again, under a longer path each time.
    if (const auto& standalone = s_.pool_.GetStandaloneDocument()) {
      auto found = ResolvePointer(*standalone, node->ref->PointerTokens());
      if (!found) return std::unexpected(found.error());
      target = *found;
    } else {
      // The local handle ends with this block while `target` is used below, so the pool has to
      // keep the document alive.
      auto document = s_.pool_.GetDocument(*node->ref);
      if (!document) return std::unexpected(document.error());
      auto found = ResolvePointer(**document, node->ref->PointerTokens());
      if (!found) return std::unexpected(found.error());
      target = *found;
    }
    if (!target->IsObject()) {
      return FailWith(Msg::MustBeOfType, {{"key", "schema"}, {"type", "object"}});
    }
    // Counts targets parsed inside one another, not references in total. Many references side by
    // side never add up, because each one gives its level back when done.
    if (reference_depth_ >= kMaxReferenceDepth) {
      return FailWith(Msg::Internal, {{"error", "schema references nest too deeply"}});
    }
    SubSchema* child = s_.NewNode("$ref", node);
    // Must come before the target is parsed. A reference inside the target that leads back to it
    // then finds this entry and links to it; otherwise it would parse the same target again until
    // a limit refused the schema.
    s_.reference_pool_.Add(std::move(key), child);
    ++reference_depth_;
    Status st = ParseSchema(*target, child);
    // Restored before the status is looked at, so a failed target leaves the count balanced too.
    --reference_depth_;
    if (!st) return st;
    node->ref_schema = child;
    return Ok();
  }

  // A node with "$ref" is validated only through its target; follow each chain to the first
  // node without one. A chain that comes back on itself never reaches a schema: it is marked
  // so that validation treats it as the empty schema instead of looping.
  void ResolveReferenceChains() {
    for (auto& node : s_.nodes_) {
      const SubSchema* at = &node;
      std::size_t hops = 0;
      while (at && at->ref_schema) {
        at = at->ref_schema;
        // A path without repeats has fewer hops than there are nodes, so one hop more than the
        // node count proves a loop without a list of visited nodes.
        // {"definitions":{"a":{"$ref":"#/definitions/a"}}} makes three nodes, the last linked to
        // itself, and the fourth hop stops the walk.
        if (++hops > s_.nodes_.size()) {
          at = nullptr;
          break;
        }
      }
      // A node without a reference gets itself here, and null is the mark for a loop.
      node.validated_by = at;
    }
  }

  Schema& s_;
  int depth_ = 0;
  int reference_depth_ = 0;
};

// Loads the document through one of two routes and parses it. On any failure the half-built schema
// is destroyed with its unique_ptr, so callers see either a complete schema or an error.
Result<std::unique_ptr<Schema>> Schema::New(const JsonLoader& loader) {
  auto reference = loader.GetJsonReference();
  if (!reference) return std::unexpected(reference.error());
  std::unique_ptr<Schema> schema(new Schema());
  schema->document_reference_ = *reference;
  // Replaces the whole pool, so it must happen before a document is put into it.
  schema->pool_ = SchemaPool(loader.LoaderFactory());
  const Value* document = nullptr;
  // A loader with a reference goes through the pool, so a later "$ref" to the same document can be
  // answered from there. Without a reference there is nothing to look it up by, and it becomes the
  // standalone document.
  if (!reference->String().empty()) {
    auto doc = schema->pool_.GetDocument(*reference);
    if (!doc) return std::unexpected(doc.error());
    document = doc->get();
  } else {
    auto doc = loader.LoadJson();
    if (!doc) return std::unexpected(doc.error());
    auto shared = std::make_shared<const Value>(std::move(*doc));
    // Taken before the move below, which leaves `shared` null; the pool then owns the value this
    // points to.
    document = shared.get();
    schema->pool_.SetStandaloneDocument(std::move(shared));
  }
  SchemaParser parser(*schema);
  if (auto st = parser.ParseRoot(*document); !st) return std::unexpected(st.error());
  return schema;
}

// Does the work of New for a document that is already decoded, so nothing is loaded for the root
// itself; the factory serves references to other documents.
Result<std::unique_ptr<Schema>> Schema::NewFromDocument(
    const JsonReference& reference, Value document,
    std::shared_ptr<const JsonLoaderFactory> factory) {
  std::unique_ptr<Schema> schema(new Schema());
  schema->document_reference_ = reference;
  schema->pool_ = SchemaPool(std::move(factory));
  auto shared = std::make_shared<const Value>(std::move(document));
  const Value* root = shared.get();
  if (!reference.String().empty()) {
    // The document is entered under this reference directly, without a load, so the reference must
    // already be in canonical form. An empty reference is exempt and takes the standalone route.
    if (!reference.IsCanonical()) {
      return FailWith(Msg::ReferenceMustBeCanonical, {{"reference", reference.String()}});
    }
    schema->pool_.AddDocument(reference, std::move(shared));
  } else {
    schema->pool_.SetStandaloneDocument(std::move(shared));
  }
  SchemaParser parser(*schema);
  if (auto st = parser.ParseRoot(*root); !st) return std::unexpected(st.error());
  return schema;
}

}  // namespace orv::jsonschema
