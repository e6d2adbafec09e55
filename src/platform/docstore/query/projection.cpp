/*
 * Compiles a projection document into a tree of path segments and uses that tree to build reduced
 * copies of documents. Compile decides between inclusion and exclusion, and AddPath grows the tree
 * one dotted path at a time, refusing overlaps. Apply then walks tree and document together,
 * through IncludeDoc and Include or through ExcludeDoc and Exclude, each pair calling the other
 * for nested values. Fields reads the same tree to tell which top-level members are needed. The
 * tree is const once Compile has stored it, so copies of a Projection share it.
 */
#include "platform/docstore/query/projection.hpp"

#include "platform/docstore/query/path.hpp"

namespace orv::platform::docstore {

// Children are searched linearly by exact name. The pointer leads into the vector, so adding a
// sibling may invalidate it.
Projection::Tree* Projection::Tree::Child(const std::string& name) {
  for (auto& c : children) {
    if (c.name == name) return &c.tree;
  }
  return nullptr;
}

const Projection::Tree* Projection::Tree::Child(const std::string& name) const {
  for (const auto& c : children) {
    if (c.name == name) return &c.tree;
  }
  return nullptr;
}

namespace {

Error BadProjection(std::string m) { return Error(std::move(m), ErrorKind::kInvalidArgument); }

// A number or bool is a flag; any other value is taken as an expression. So {"x": 5} includes x,
// while {"x": "$year"} computes it.
bool IsFlag(const Value& v) { return v.IsNumber() || v.type() == Type::kBool; }

Status AddPath(Projection::Tree& root, const std::string& path, Projection::Tree leaf) {
  auto parts = SplitPath(path);
  Projection::Tree* t = &root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty())
      return std::unexpected(BadProjection("FieldPath field names may not be empty strings."));
    Projection::Tree* c = t->Child(parts[i]);
    // An existing node may be shared only as an inner step. "a" then "a.b" fails because a is a
    // leaf, "a.b" then "a" fails because the path ends on an existing node, and "a.b" then "a.c"
    // share a.
    if (c && (c->leaf || c->computed || i + 1 == parts.size())) {
      return std::unexpected(BadProjection("Path collision at " + path));
    }
    if (!c) {
      t->children.emplace_back(parts[i], Projection::Tree{});
      // The new child is now the last one. Its address stays good for the rest of the walk, since
      // later steps add only to deeper vectors.
      c = &t->children.back().tree;
    }
    t = c;
  }
  *t = std::move(leaf);
  return Ok();
}

Result<Value> Include(const Projection::Tree& t, const Value& v, const Document& root);

Result<Document> IncludeDoc(const Projection::Tree& t, const Document& doc, const Document& root,
                            bool keep_id) {
  Document out;
  // Copying _id first puts it at the front of the result wherever the source has it; the loop then
  // skips it so that it is not appended twice.
  if (keep_id) {
    if (const Value* id = doc.Get("_id")) out.Append("_id", *id);
  }
  for (const auto& f : doc) {
    if (keep_id && f.key == "_id") continue;
    const Projection::Tree* c = t.Child(f.key);
    if (!c || c->computed) continue;
    if (c->leaf) {
      out.Append(f.key, f.value);
      continue;
    }
    // A scalar where the path goes deeper is dropped: {"a.b": 1} on {a: 5} gives no a.
    if (f.value.IsDocument() || f.value.IsArray()) {
      auto v = Include(*c, f.value, root);
      if (!v) return std::unexpected(v.error());
      out.Append(f.key, std::move(*v));
    }
  }
  // Computed members follow, in the order given.
  for (const auto& [name, c] : t.children) {
    if (c.computed) {
      auto v = c.computed->Evaluate(root);
      if (!v) return std::unexpected(v.error());
      // An expression may yield no value, and then the member is left out. Set is used because the
      // name may already be in the output, as with a computed _id after the copied one.
      if (*v) out.Set(name, std::move(**v));
    } else if (!c.leaf && !doc.Has(name)) {
      // Nested computed members under a missing parent still produce the parent.
      Document empty;
      auto sub = IncludeDoc(c, empty, root, false);
      if (!sub) return sub;
      // Plain inclusions under a missing parent yield nothing, so {"a.b": 1} on {} does not leave
      // an empty a.
      if (!sub->empty()) out.Append(name, std::move(*sub));
    }
  }
  return out;
}

Result<Value> Include(const Projection::Tree& t, const Value& v, const Document& root) {
  if (v.IsDocument()) {
    auto d = IncludeDoc(t, v.AsDocument(), root, false);
    if (!d) return std::unexpected(d.error());
    return Value(std::move(*d));
  }
  // Callers pass only documents and arrays, so this is an array. Scalar elements are dropped:
  // {"a.b": 1} on {a: [1, {b: 2, c: 3}]} gives {a: [{b: 2}]}.
  Array out;
  for (const auto& e : v.AsArray()) {
    if (!e.IsDocument() && !e.IsArray()) continue;
    auto x = Include(t, e, root);
    if (!x) return x;
    out.push_back(std::move(*x));
  }
  return Value(std::move(out));
}

Value Exclude(const Projection::Tree& t, const Value& v);

// Members not in the tree are copied, leaves are dropped and inner nodes are descended into, with
// order kept. Nothing here can fail, as Compile refuses expressions in an exclusion.
Document ExcludeDoc(const Projection::Tree& t, const Document& doc) {
  Document out;
  for (const auto& f : doc) {
    const Projection::Tree* c = t.Child(f.key);
    if (!c) {
      out.Append(f.key, f.value);
    } else if (!c->leaf) {
      out.Append(f.key,
                 (f.value.IsDocument() || f.value.IsArray()) ? Exclude(*c, f.value) : f.value);
    }
  }
  return out;
}

Value Exclude(const Projection::Tree& t, const Value& v) {
  if (v.IsDocument()) return Value(ExcludeDoc(t, v.AsDocument()));
  Array out;
  for (const auto& e : v.AsArray()) {
    // Unlike inclusion, scalar elements are kept, because an excluded path cannot name anything
    // inside them.
    out.push_back((e.IsDocument() || e.IsArray()) ? Exclude(t, e) : e);
  }
  return Value(std::move(out));
}

}  // namespace

Result<Projection> Projection::Compile(const Document& spec, bool allow_expressions) {
  Projection p;
  if (spec.empty()) return p;
  auto tree = std::make_shared<Tree>();
  // Unset until a member other than an _id flag settles the mode. An _id flag goes with either
  // mode and is kept apart in include_id_.
  std::optional<bool> exclusion;
  for (const auto& f : spec) {
    if (f.key == "_id" && IsFlag(f.value)) {
      p.include_id_ = f.value.Truthy();
      continue;
    }
    Tree leaf;
    if (IsFlag(f.value)) {
      bool include = f.value.Truthy();
      // The two are equal exactly when the modes clash. In {"a": 1, "b": 0}, a sets exclusion to
      // false, then b has include false, and the projection is refused.
      if (exclusion && *exclusion == include) {
        return std::unexpected(BadProjection(
            include ? "Cannot do inclusion on field " + f.key + " in exclusion projection"
                    : "Cannot do exclusion on field " + f.key + " in inclusion projection"));
      }
      exclusion = !include;
      leaf.leaf = true;
    } else {
      if (!allow_expressions) {
        return std::unexpected(BadProjection("Unsupported projection option: " + f.key + ": " +
                                             ToExtendedJson(f.value)));
      }
      if (exclusion && *exclusion) {
        return std::unexpected(BadProjection("Cannot use an expression in exclusion projection"));
      }
      exclusion = false;
      auto e = Expression::Compile(f.value);
      if (!e) return std::unexpected(e.error());
      leaf.computed = std::move(*e);
    }
    auto s = AddPath(*tree, f.key, std::move(leaf));
    if (!s) return std::unexpected(s.error());
  }
  if (!exclusion) {
    // Only _id was named.
    if (p.include_id_) {
      tree->children.emplace_back("_id", Tree{true, std::nullopt, {}});
      p.exclusion_ = false;
    } else {
      tree->children.emplace_back("_id", Tree{true, std::nullopt, {}});
      p.exclusion_ = true;
    }
    p.tree_ = tree;
    return p;
  }
  p.exclusion_ = *exclusion;
  // ExcludeDoc knows nothing of include_id_, so dropping _id takes a leaf in the tree.
  if (p.exclusion_ && !p.include_id_)
    tree->children.emplace_back("_id", Tree{true, std::nullopt, {}});
  p.tree_ = tree;
  return p;
}

Result<Document> Projection::Apply(const Document& doc) const {
  if (!tree_) return doc;
  if (exclusion_) return ExcludeDoc(*tree_, doc);
  // The document is passed a second time as the root, so expressions at any depth read the whole
  // source and not the partial output.
  return IncludeDoc(*tree_, doc, doc, include_id_);
}

// Nested paths are reduced to their first segment: {"a.b": 1} gives _id and a. Names may repeat,
// and an expression that sets whole turns the answer into nullopt.
std::optional<std::vector<std::string>> Projection::Fields() const {
  if (!tree_ || exclusion_) return std::nullopt;
  std::vector<std::string> out;
  if (include_id_) out.push_back("_id");
  bool whole = false;
  for (const auto& [name, c] : tree_->children) {
    if (c.computed) {
      c.computed->CollectFields(out, &whole);
    } else {
      out.push_back(name);
      // Nested computed members may read anything; be safe.
      std::vector<const Tree*> stack{&c};
      while (!stack.empty()) {
        const Tree* t = stack.back();
        stack.pop_back();
        if (t->computed) t->computed->CollectFields(out, &whole);
        for (const auto& ch : t->children) stack.push_back(&ch.tree);
      }
    }
  }
  if (whole) return std::nullopt;
  return out;
}

}  // namespace orv::platform::docstore
