/*
 * Compiles a filter document into a tree of const nodes and tests documents against it.
 * Compiler::CompileDocument makes one node per member: CompileLogical handles $and and $or and
 * calls back into CompileDocument, while a path goes through CompileConditions and
 * CompileOperator, which fill a list of Cond. On matching, a node hands EvalCond a visit callback
 * bound to its path, and EvalCond supplies the predicate for each kind. Malformed filters are
 * refused while compiling, since Match can only answer yes or no.
 */
#include "platform/docstore/query/filter.hpp"

#include <algorithm>

#include "platform/docstore/query/path.hpp"
#include "platform/docstore/query/regex.hpp"

namespace orv::platform::docstore {

struct Matcher::Node {
  virtual ~Node() = default;
  virtual bool Match(const Document& doc, const MatchContext& ctx) const = 0;
};

namespace {

Error BadQuery(std::string message) {
  return Error(std::move(message), ErrorKind::kInvalidArgument);
}

// One condition on the values a path reaches.
struct Cond {
  enum Kind { kEq, kNe, kGt, kGte, kLt, kLte, kIn, kNin, kExists, kRegex, kNot, kElemMatch, kSize };
  Kind kind = kEq;
  Value value;
  std::vector<Value> values;                      // $in / $nin
  std::vector<CompiledRegex> regexes;             // $in / $nin / $regex
  std::vector<Cond> inner;                        // $not, $elemMatch in operator form
  std::shared_ptr<const Matcher::Node> elem_doc;  // $elemMatch in document form
  bool flag = false;                              // $exists
  std::int64_t size = 0;                          // $size
};

bool SameGroup(const Value& a, const Value& b) {
  return CanonicalTypeRank(a.type()) == CanonicalTypeRank(b.type());
}

// A null pointer stands for a missing member. Wanting null accepts both a missing member and a
// stored null, so {a: null} matches {} as well; any other wanted value needs the member to be
// there.
bool EqualsCandidate(const Value& want, const Value* v) {
  if (want.IsNull()) return v == nullptr || v->IsNull();
  return v && *v == want;
}

// Plain values go through EqualsCandidate, so a null in the list also matches a missing member.
// Patterns are tried on strings only: {$in: [5, /^a/]} accepts 5 and "abc".
bool InCandidate(const Cond& c, const Value* v) {
  for (const auto& want : c.values) {
    if (EqualsCandidate(want, v)) return true;
  }
  if (v && v->IsString()) {
    for (const auto& re : c.regexes) {
      if (re.Search(v->AsString())) return true;
    }
  }
  return false;
}

bool CompareCandidate(const Cond& c, const Value* v) {
  if (c.value.IsNull()) {
    // Only the inclusive bounds reach null (and missing members).
    return (c.kind == Cond::kGte || c.kind == Cond::kLte) && EqualsCandidate(c.value, v);
  }
  // Ordering stays inside one type group: {$gt: 5} rejects the string "9" and a missing member
  // instead of ranking them against the number.
  if (!v || !SameGroup(*v, c.value)) return false;
  int r = Compare(*v, c.value);
  switch (c.kind) {
    case Cond::kGt:
      return r > 0;
    case Cond::kGte:
      return r >= 0;
    case Cond::kLt:
      return r < 0;
    case Cond::kLte:
      return r <= 0;
    default:
      return false;
  }
}

template <class Visit>
bool EvalCond(const Cond& c, const Visit& visit);

// Tests a single array element. The document form needs the element to be a document; the operator
// form runs the conditions on the element itself, so all of them have to hold for the same one.
bool ElementMatches(const Cond& c, const Value& element) {
  if (c.elem_doc) {
    // An empty context is enough, because $text, whose node reads it, is refused inside $elemMatch
    // when compiling.
    return element.IsDocument() && c.elem_doc->Match(element.AsDocument(), {});
  }
  static const std::vector<std::string> kNoParts;
  auto visit = [&](bool expand, auto&& pred) {
    return VisitQueryPath(element, kNoParts, 0, expand, pred);
  };
  for (const auto& in : c.inner) {
    if (!EvalCond(in, visit)) return false;
  }
  return true;
}

// visit(expand, pred) returns true as soon as pred accepts a value the path reaches. Passing true
// also offers the elements of an array at the end of the path; false offers that array only as a
// whole. For a: [1, 2] and {$eq: 2}, pred sees the array, then 1, then 2, and the search ends with
// true.
template <class Visit>
bool EvalCond(const Cond& c, const Visit& visit) {
  switch (c.kind) {
    case Cond::kEq:
      return visit(true, [&](const Value* v) { return EqualsCandidate(c.value, v); });
    // The negation is outside the search, so no reached value may be equal: a: [1, 2] fails {$ne:
    // 1} although 2 differs. A missing member passes unless the operand is null.
    case Cond::kNe:
      return !visit(true, [&](const Value* v) { return EqualsCandidate(c.value, v); });
    case Cond::kGt:
    case Cond::kGte:
    case Cond::kLt:
    case Cond::kLte:
      return visit(true, [&](const Value* v) { return CompareCandidate(c, v); });
    case Cond::kIn:
      return visit(true, [&](const Value* v) { return InCandidate(c, v); });
    case Cond::kNin:
      return !visit(true, [&](const Value* v) { return InCandidate(c, v); });
    // Found is compared with wanted, so the same test serves true and false. A stored null counts
    // as existing, because only the pointer is checked.
    case Cond::kExists:
      return c.flag == visit(false, [](const Value* v) { return v != nullptr; });
    case Cond::kRegex:
      return visit(true, [&](const Value* v) {
        return v && v->IsString() && c.regexes.front().Search(v->AsString());
      });
    // Negates the inner conditions taken together: {$not: {$gt: 1, $lt: 5}} holds as soon as one
    // of them fails. Each inner condition is still an any-search over the same path.
    case Cond::kNot:
      for (const auto& in : c.inner) {
        if (!EvalCond(in, visit)) return true;
      }
      return false;
    // No expansion here: with a: [[1, 2]] the size tested is 1, and the inner array's 2 is not
    // considered.
    case Cond::kSize:
      return visit(false, [&](const Value* v) {
        return v && v->IsArray() && static_cast<std::int64_t>(v->AsArray().size()) == c.size;
      });
    case Cond::kElemMatch:
      return visit(false, [&](const Value* v) {
        if (!v || !v->IsArray()) return false;
        for (const auto& e : v->AsArray()) {
          if (ElementMatches(c, e)) return true;
        }
        return false;
      });
  }
  return false;
}

}  // namespace

namespace {

struct TrueNode : Matcher::Node {
  bool Match(const Document&, const MatchContext&) const override { return true; }
};

struct AndNode : Matcher::Node {
  std::vector<std::shared_ptr<const Matcher::Node>> children;
  bool Match(const Document& doc, const MatchContext& ctx) const override {
    for (const auto& c : children) {
      if (!c->Match(doc, ctx)) return false;
    }
    return true;
  }
};

struct OrNode : Matcher::Node {
  std::vector<std::shared_ptr<const Matcher::Node>> children;
  bool Match(const Document& doc, const MatchContext& ctx) const override {
    for (const auto& c : children) {
      if (c->Match(doc, ctx)) return true;
    }
    return false;
  }
};

// Checks the result of a text search that has run beforehand. Without text_hits the node is false,
// so a caller with a $text filter has to supply the hits and the row id of the document.
struct TextNode : Matcher::Node {
  bool Match(const Document&, const MatchContext& ctx) const override {
    return ctx.text_hits && ctx.text_hits->contains(ctx.row_id);
  }
};

// The conditions are separate searches along one path, so different array elements may satisfy
// them: a: [0, 9] matches {$gt: 1, $lt: 5}, since 9 passes the first and 0 the second. $elemMatch
// ties conditions to one element.
struct PathNode : Matcher::Node {
  std::vector<std::string> parts;
  std::vector<Cond> conds;
  bool Match(const Document& doc, const MatchContext&) const override {
    auto visit = [&](bool expand, auto&& pred) {
      return VisitQueryPathInDoc(doc, parts, 0, expand, pred);
    };
    for (const auto& c : conds) {
      if (!EvalCond(c, visit)) return false;
    }
    return true;
  }
};

// A node testing a bare value (the path is the value itself).
struct ValueNode : Matcher::Node {
  std::vector<Cond> conds;
  // MatchesValue recognises this type and calls MatchValue instead, since Match can only be given
  // documents.
  bool Match(const Document&, const MatchContext&) const override { return false; }
  bool MatchValue(const Value& v) const {
    static const std::vector<std::string> kNoParts;
    auto visit = [&](bool expand, auto&& pred) {
      return VisitQueryPath(v, kNoParts, 0, expand, pred);
    };
    for (const auto& c : conds) {
      if (!EvalCond(c, visit)) return false;
    }
    return true;
  }
};

// State of one compilation. text_search and fields are gathered from clauses inside $and and $or
// too, because CompileLogical recurses on the same object. A depth above 0 marks a filter applied
// to an element or bare value, whose member names are not top-level ones of the stored document:
// no fields are recorded and $text is refused.
struct Compiler {
  std::optional<std::string> text_search;
  std::vector<std::string> fields;
  int depth = 0;

  Result<std::shared_ptr<const Matcher::Node>> CompileDocument(const Document& filter, bool top);
  Status CompileConditions(const Value& spec, std::vector<Cond>& out);
  Status CompileOperator(std::string_view op, const Value& operand, const Document& siblings,
                         std::vector<Cond>& out);
  Result<CompiledRegex> RegexFrom(const Value& v, std::string_view options);
  Result<std::shared_ptr<const Matcher::Node>> CompileLogical(std::string_view op,
                                                              const Value& operand);
};

// Only the first key decides. For CompileConditions, {$gt: 1, b: 2} is an operator document and is
// refused at b, whereas {b: 2, $gt: 1} and {} are plain values to compare for equality.
bool IsOperatorDocument(const Value& v) {
  return v.IsDocument() && !v.AsDocument().empty() && !v.AsDocument().front().key.empty() &&
         v.AsDocument().front().key[0] == '$';
}

Result<CompiledRegex> Compiler::RegexFrom(const Value& v, std::string_view options) {
  if (v.type() == Type::kRegex) {
    std::string opts = v.AsRegex().options;
    // Options given beside the pattern replace those stored in the regex value; the two are not
    // merged.
    if (!options.empty()) opts = std::string(options);
    return CompiledRegex::Compile(v.AsRegex().pattern, opts);
  }
  if (v.IsString()) return CompiledRegex::Compile(v.AsString(), options);
  return std::unexpected(BadQuery("$regex has to be a string"));
}

Status Compiler::CompileOperator(std::string_view op, const Value& operand,
                                 const Document& siblings, std::vector<Cond>& out) {
  Cond c;
  auto simple = [&](Cond::Kind k) {
    c.kind = k;
    c.value = operand;
    out.push_back(std::move(c));
    return Ok();
  };
  // A regex operand of $eq is compared as a value, not run as a pattern.
  if (op == "$eq") return simple(Cond::kEq);
  if (op == "$ne") return simple(Cond::kNe);
  if (op == "$gt") return simple(Cond::kGt);
  if (op == "$gte") return simple(Cond::kGte);
  if (op == "$lt") return simple(Cond::kLt);
  if (op == "$lte") return simple(Cond::kLte);
  if (op == "$in" || op == "$nin") {
    if (!operand.IsArray()) return std::unexpected(BadQuery(std::string(op) + " needs an array"));
    c.kind = op == "$in" ? Cond::kIn : Cond::kNin;
    for (const auto& e : operand.AsArray()) {
      if (e.type() == Type::kRegex) {
        auto re = RegexFrom(e, "");
        if (!re) return std::unexpected(re.error());
        c.regexes.push_back(std::move(*re));
      } else {
        c.values.push_back(e);
      }
    }
    out.push_back(std::move(c));
    return Ok();
  }
  if (op == "$exists") {
    c.kind = Cond::kExists;
    c.flag = operand.Truthy();
    out.push_back(std::move(c));
    return Ok();
  }
  if (op == "$regex") {
    std::string options;
    if (const Value* o = siblings.Get("$options")) {
      if (!o->IsString()) return std::unexpected(BadQuery("$options has to be a string"));
      options = o->AsString();
    }
    auto re = RegexFrom(operand, options);
    if (!re) return std::unexpected(re.error());
    c.kind = Cond::kRegex;
    c.regexes.push_back(std::move(*re));
    out.push_back(std::move(c));
    return Ok();
  }
  // The $regex branch reads the options through siblings, in whichever order the two members come,
  // so this adds no condition and only refuses $options standing alone.
  if (op == "$options") {
    if (!siblings.Has("$regex")) return std::unexpected(BadQuery("$options needs a $regex"));
    return Ok();
  }
  if (op == "$not") {
    c.kind = Cond::kNot;
    if (operand.type() == Type::kRegex) {
      auto re = RegexFrom(operand, "");
      if (!re) return std::unexpected(re.error());
      Cond r;
      r.kind = Cond::kRegex;
      r.regexes.push_back(std::move(*re));
      c.inner.push_back(std::move(r));
    } else if (IsOperatorDocument(operand)) {
      auto s = CompileConditions(operand, c.inner);
      if (!s) return s;
    } else {
      return std::unexpected(BadQuery("$not needs a regex or a document"));
    }
    out.push_back(std::move(c));
    return Ok();
  }
  if (op == "$size") {
    if (!operand.IsNumber()) return std::unexpected(BadQuery("$size needs a number"));
    c.kind = Cond::kSize;
    c.size = operand.AsInteger();
    out.push_back(std::move(c));
    return Ok();
  }
  if (op == "$elemMatch") {
    if (!operand.IsDocument()) return std::unexpected(BadQuery("$elemMatch needs an Object"));
    c.kind = Cond::kElemMatch;
    const auto& d = operand.AsDocument();
    // $and and $or combine whole documents, so an operand that starts with one of them takes the
    // document form despite its '$'.
    bool operator_form =
        IsOperatorDocument(operand) && d.front().key != "$and" && d.front().key != "$or";
    if (operator_form) {
      auto s = CompileConditions(operand, c.inner);
      if (!s) return s;
    } else {
      // A separate compiler keeps the elements' member names out of this filter's fields, and the
      // raised depth makes $text fail.
      Compiler nested;
      nested.depth = depth + 1;
      auto node = nested.CompileDocument(d, false);
      if (!node) return std::unexpected(node.error());
      c.elem_doc = *node;
    }
    out.push_back(std::move(c));
    return Ok();
  }
  return std::unexpected(BadQuery("unknown operator: " + std::string(op)));
}

// Appends to out what stands after a path: a regex gives one pattern, an operator document one
// condition per operator except $options, and anything else one equality with the whole value.
Status Compiler::CompileConditions(const Value& spec, std::vector<Cond>& out) {
  if (spec.type() == Type::kRegex) {
    auto re = RegexFrom(spec, "");
    if (!re) return std::unexpected(re.error());
    Cond c;
    c.kind = Cond::kRegex;
    c.regexes.push_back(std::move(*re));
    out.push_back(std::move(c));
    return Ok();
  }
  if (!IsOperatorDocument(spec)) {
    Cond c;
    c.kind = Cond::kEq;
    c.value = spec;
    out.push_back(std::move(c));
    return Ok();
  }
  const auto& d = spec.AsDocument();
  for (const auto& f : d) {
    if (f.key.empty() || f.key[0] != '$') {
      return std::unexpected(BadQuery("unknown operator: " + f.key));
    }
    auto s = CompileOperator(f.key, f.value, d, out);
    if (!s) return s;
  }
  return Ok();
}

Result<std::shared_ptr<const Matcher::Node>> Compiler::CompileLogical(std::string_view op,
                                                                      const Value& operand) {
  if (!operand.IsArray() || operand.AsArray().empty()) {
    return std::unexpected(BadQuery(std::string(op) + " must be a nonempty array"));
  }
  std::vector<std::shared_ptr<const Matcher::Node>> children;
  for (const auto& e : operand.AsArray()) {
    if (!e.IsDocument()) {
      return std::unexpected(BadQuery("$or/$and/$nor entries need to be full objects"));
    }
    auto child = CompileDocument(e.AsDocument(), false);
    if (!child) return child;
    children.push_back(*child);
  }
  if (op == "$and") {
    auto n = std::make_shared<AndNode>();
    n->children = std::move(children);
    return n;
  }
  auto n = std::make_shared<OrNode>();
  n->children = std::move(children);
  return n;
}

Result<std::shared_ptr<const Matcher::Node>> Compiler::CompileDocument(const Document& filter,
                                                                       bool top) {
  auto all = std::make_shared<AndNode>();
  for (const auto& f : filter) {
    if (!f.key.empty() && f.key[0] == '$') {
      if (f.key == "$and" || f.key == "$or") {
        auto n = CompileLogical(f.key, f.value);
        if (!n) return n;
        all->children.push_back(*n);
        continue;
      }
      if (f.key == "$text") {
        if (depth > 0) return std::unexpected(BadQuery("$text is not allowed in this context"));
        const Value* search = f.value.IsDocument() ? f.value.AsDocument().Get("$search") : nullptr;
        if (!search || !search->IsString()) {
          return std::unexpected(BadQuery("$search needs a String"));
        }
        // A filter carries one search text, so a second $text is refused wherever it stands, even
        // in another $or branch.
        if (text_search) return std::unexpected(BadQuery("Too many text expressions"));
        text_search = search->AsString();
        all->children.push_back(std::make_shared<TextNode>());
        continue;
      }
      return std::unexpected(BadQuery("unknown top level operator: " + f.key));
    }
    auto n = std::make_shared<PathNode>();
    n->parts = SplitPath(f.key);
    auto s = CompileConditions(f.value, n->conds);
    if (!s) return std::unexpected(s.error());
    // Only the first part is recorded, "a" for "a.b". SplitPath returns at least one part, so
    // index 0 exists.
    if (depth == 0) fields.push_back(n->parts[0]);
    all->children.push_back(std::move(n));
  }
  if (all->children.size() == 1) return all->children.front();
  return all;
}

}  // namespace

Result<Matcher> Matcher::Compile(const Document& filter) {
  Compiler c;
  Matcher m;
  // The empty field list says that no member is read, unlike nullopt, which means that any may be.
  // MatchesAll recognises this filter by its TrueNode.
  if (filter.empty()) {
    m.root_ = std::make_shared<TrueNode>();
    m.fields_ = std::vector<std::string>{};
    return m;
  }
  auto root = c.CompileDocument(filter, true);
  if (!root) return std::unexpected(root.error());
  m.root_ = *root;
  m.text_search_ = c.text_search;
  std::sort(c.fields.begin(), c.fields.end());
  c.fields.erase(std::unique(c.fields.begin(), c.fields.end()), c.fields.end());
  m.fields_ = std::move(c.fields);
  return m;
}

bool Matcher::Matches(const Document& doc, const MatchContext& ctx) const {
  return root_->Match(doc, ctx);
}

bool Matcher::MatchesAll() const { return dynamic_cast<const TrueNode*>(root_.get()) != nullptr; }

// A plain document becomes a query on an element's members, so {x: 1} also accepts {x: 1, y: 2}
// here, and {} accepts any document. Other conditions go into a ValueNode and test the value
// itself.
Result<std::shared_ptr<const Matcher::Node>> CompileValueCondition(const Value& condition) {
  Compiler c;
  c.depth = 1;
  auto n = std::make_shared<ValueNode>();
  if (condition.IsDocument() && !IsOperatorDocument(condition)) {
    // A document condition of $pull matches elements that are documents by query.
    auto doc = c.CompileDocument(condition.AsDocument(), false);
    if (!doc) return doc;
    struct DocNode : Matcher::Node {
      std::shared_ptr<const Matcher::Node> inner;
      bool Match(const Document& d, const MatchContext& ctx) const override {
        return inner->Match(d, ctx);
      }
    };
    auto dn = std::make_shared<DocNode>();
    dn->inner = *doc;
    return dn;
  }
  auto s = c.CompileConditions(condition, n->conds);
  if (!s) return std::unexpected(s.error());
  return n;
}

// The ValueNode check has to come first, because its Match is false for every document. With other
// nodes only documents can match, so the condition {x: 1} rejects the value 5.
bool MatchesValue(const Matcher::Node& node, const Value& value) {
  if (const auto* vn = dynamic_cast<const ValueNode*>(&node)) return vn->MatchValue(value);
  return value.IsDocument() && node.Match(value.AsDocument(), {});
}

}  // namespace orv::platform::docstore
