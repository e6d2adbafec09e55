/*
 * Compiles update documents and applies them to stored documents. Updater::Compile yields either a
 * whole replacement or a list of ops, having checked operators, arguments and path conflicts up
 * front. Updater::Apply guards _id and then hands each op to ApplyOp, which finds its target
 * through Slot, the walker that can create missing steps. SetPath uses the same walker for a
 * single value, and SeedFromFilter uses SetPath to build a starting document from the equalities
 * in a filter.
 */
#include "platform/docstore/query/update.hpp"

#include <limits>

#include "platform/docstore/query/filter.hpp"
#include "platform/docstore/query/path.hpp"

namespace orv::platform::docstore {

namespace {

Error BadUpdate(std::string message) {
  return Error(std::move(message), ErrorKind::kInvalidArgument);
}

// Joins the first `upto` segments for error messages: a, 0, b with 2 gives "a.0".
std::string Joined(const std::vector<std::string>& parts, std::size_t upto) {
  std::string out;
  for (std::size_t i = 0; i < upto && i < parts.size(); ++i) {
    if (i) out.push_back('.');
    out += parts[i];
  }
  return out;
}

}  // namespace

struct Updater::Op {
  enum Kind { kSet, kUnset, kInc, kPush, kAddToSet, kPull };
  Kind kind = kSet;
  // The dotted form serves conflict checks and messages; the split form serves the walk.
  std::string path;
  std::vector<std::string> parts;
  Value value;
  std::vector<Value> each;                         // $push / $addToSet
  std::shared_ptr<const Matcher::Node> condition;  // $pull
};

namespace {

// The slot a path names, created (documents, and nulls to pad arrays) when `create` is set.
// Returns nullptr when missing and not created; fails when a scalar is in the way.
Result<Value*> Slot(Document& doc, const std::vector<std::string>& parts, bool create) {
  // While walking, a non-null d is the document to look in; when d is null, cur is an array and
  // the next part must be an index.
  Value* cur = nullptr;
  Document* d = &doc;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (d) {
      cur = d->GetMutable(part);
      if (!cur) {
        if (!create) return static_cast<Value*>(nullptr);
        // The last step starts as null for the caller to fill, earlier ones as documents. A
        // missing parent becomes a document even before a numeric part: "a.0" on {} gives {a:
        // {"0": null}}.
        d->Append(part, i + 1 == parts.size() ? Value() : Value(Document{}));
        // Looked up again after the append to get the address of the stored value.
        cur = d->GetMutable(part);
      }
    } else {
      Array& arr = cur->AsArray();
      std::size_t index = 0;
      // This fails whether or not `create` is set; Unset treats the failure as nothing to remove.
      if (!IsArrayIndex(part, &index)) {
        return std::unexpected(BadUpdate("Cannot create field '" + part + "' in element {" +
                                         Joined(parts, i) + ": " + ToExtendedJson(*cur) + "}"));
      }
      if (index >= arr.size()) {
        if (!create) return static_cast<Value*>(nullptr);
        arr.resize(index + 1);
        // Only the element the path goes through becomes a document; the padding before it stays
        // null. Setting "a.2.x" on {a: [7]} gives [7, null, {x: ...}].
        if (i + 1 < parts.size()) arr[index] = Value(Document{});
      }
      cur = &arr[index];
    }
    // Stop before looking at the type: the final value may be anything, including a scalar about
    // to be overwritten.
    if (i + 1 == parts.size()) break;
    if (cur->IsDocument()) {
      d = &cur->AsDocument();
    } else if (cur->IsArray()) {
      // When creating, a null in the middle of a path counts as absent and is replaced by a
      // document; other scalars are an error.
      d = nullptr;
    } else if (cur->IsNull() && create) {
      *cur = Value(Document{});
      d = &cur->AsDocument();
    } else if (!create) {
      return static_cast<Value*>(nullptr);
    } else {
      return std::unexpected(BadUpdate("Cannot create field '" + parts[i + 1] + "' in element {" +
                                       part + ": " + ToExtendedJson(*cur) + "}"));
    }
  }
  return cur;
}

Status Unset(Document& doc, const std::vector<std::string>& parts) {
  if (parts.size() == 1) {
    doc.Erase(parts[0]);
    return Ok();
  }
  std::vector<std::string> parent(parts.begin(), parts.end() - 1);
  auto slot = Slot(doc, parent, false);
  // A missing parent, or one that cannot be walked, means there is nothing to unset, so this
  // succeeds.
  if (!slot || !*slot) return Ok();
  Value* p = *slot;
  if (p->IsDocument()) {
    p->AsDocument().Erase(parts.back());
  } else if (p->IsArray()) {
    std::size_t index = 0;
    // An array position is nulled, not removed, so other positions keep their meaning.
    if (IsArrayIndex(parts.back(), &index) && index < p->AsArray().size()) {
      p->AsArray()[index] = Value();
    }
  }
  return Ok();
}

// A double on either side makes the sum a double. Integers are added in 64 bits, and a sum that
// overflows those falls back to a double.
Value AddNumbers(const Value& a, const Value& b) {
  if (a.type() == Type::kDouble || b.type() == Type::kDouble)
    return Value(a.AsDouble() + b.AsDouble());
  std::int64_t x = a.AsInteger(), y = b.AsInteger(), r = 0;
  if (__builtin_add_overflow(x, y, &r))
    return Value(static_cast<double>(x) + static_cast<double>(y));
  // Two int32 values stay int32 while the sum fits: 2147483647 + 1 becomes the int64 2147483648.
  // If either side was int64, the result stays int64 however small.
  if (a.type() == Type::kInt32 && b.type() == Type::kInt32 &&
      r >= std::numeric_limits<std::int32_t>::min() &&
      r <= std::numeric_limits<std::int32_t>::max()) {
    return Value(static_cast<std::int32_t>(r));
  }
  return Value(r);
}

std::string IdText(const Document& doc) {
  const Value* id = doc.Get("_id");
  return id ? "{_id: " + ToExtendedJson(*id) + "}" : "{}";
}

Status ApplyOp(const Updater::Op& op, Document& doc) {
  using Op = Updater::Op;
  switch (op.kind) {
    case Op::kSet: {
      auto slot = Slot(doc, op.parts, true);
      if (!slot) return std::unexpected(slot.error());
      **slot = op.value;
      return Ok();
    }
    case Op::kUnset:
      return Unset(doc, op.parts);
    case Op::kInc: {
      // This must be asked before Slot runs, because Slot creates the field as null and a new
      // field could then not be told from a stored non-number. A new field simply takes the
      // increment as its value.
      bool existed = LookupPath(doc, op.parts) != nullptr;
      auto slot = Slot(doc, op.parts, true);
      if (!slot) return std::unexpected(slot.error());
      Value& v = **slot;
      if (!existed) {
        v = op.value;
        return Ok();
      }
      if (!v.IsNumber()) {
        return std::unexpected(BadUpdate("Cannot apply $inc to a value of non-numeric type. " +
                                         IdText(doc) + " has the field '" + op.parts.back() +
                                         "' of non-numeric type " +
                                         std::string(TypeName(v.type()))));
      }
      v = AddNumbers(v, op.value);
      return Ok();
    }
    case Op::kPush:
    case Op::kAddToSet: {
      bool existed = LookupPath(doc, op.parts) != nullptr;
      auto slot = Slot(doc, op.parts, true);
      if (!slot) return std::unexpected(slot.error());
      Value& v = **slot;
      // A field just created holds null, so it is made an array before the type check.
      if (!existed) v = Value(Array{});
      if (!v.IsArray()) {
        return std::unexpected(
            BadUpdate("The field '" + op.path + "' must be an array but is of type " +
                      std::string(TypeName(v.type())) + " in document " + IdText(doc)));
      }
      Array& arr = v.AsArray();
      for (const auto& e : op.each) {
        if (op.kind == Op::kAddToSet) {
          bool present = false;
          // The scan covers elements this op has already added, so $addToSet with $each [1, 1]
          // adds a single 1.
          for (const auto& have : arr) {
            if (have == e) {
              present = true;
              break;
            }
          }
          if (present) continue;
        }
        arr.push_back(e);
      }
      return Ok();
    }
    case Op::kPull: {
      // Nothing is created here, and a missing field leaves the document as it is.
      auto slot = Slot(doc, op.parts, false);
      if (!slot) return std::unexpected(slot.error());
      if (!*slot) return Ok();
      Value& v = **slot;
      if (!v.IsArray()) {
        return std::unexpected(BadUpdate("Cannot apply $pull to a non-array value"));
      }
      Array& arr = v.AsArray();
      Array kept;
      kept.reserve(arr.size());
      for (auto& e : arr) {
        // Elements that match the condition are left out; the rest are moved over in their order.
        if (!MatchesValue(*op.condition, e)) kept.push_back(std::move(e));
      }
      arr = std::move(kept);
      return Ok();
    }
  }
  return Ok();
}

bool PathsConflict(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto prefix = [](const std::string& p, const std::string& q) {
    // The dot check keeps this to whole segments: "a" is a prefix of "a.b" but not of "ab".
    return q.size() > p.size() && q.compare(0, p.size(), p) == 0 && q[p.size()] == '.';
  };
  return prefix(a, b) || prefix(b, a);
}

}  // namespace

Result<Updater> Updater::Compile(const Document& update, bool allow_replacement) {
  Updater u;
  // The first key alone chooses the form. After that, mixing is an error both ways: a $ key in a
  // replacement, or a plain key among operators.
  bool has_ops = !update.empty() && !update.front().key.empty() && update.front().key[0] == '$';
  if (!has_ops) {
    if (!allow_replacement) {
      return std::unexpected(BadUpdate("Update document requires atomic operators"));
    }
    for (const auto& f : update) {
      if (!f.key.empty() && f.key[0] == '$') {
        return std::unexpected(BadUpdate("The dollar ($) prefixed field '" + f.key + "' in '" +
                                         f.key + "' is not valid for storage."));
      }
    }
    u.replacement_ = std::make_shared<Document>(update);
    return u;
  }
  auto ops = std::make_shared<std::vector<Op>>();
  for (const auto& group : update) {
    Op::Kind kind;
    if (group.key == "$set")
      kind = Op::kSet;
    else if (group.key == "$unset")
      kind = Op::kUnset;
    else if (group.key == "$inc")
      kind = Op::kInc;
    else if (group.key == "$push")
      kind = Op::kPush;
    else if (group.key == "$addToSet")
      kind = Op::kAddToSet;
    else if (group.key == "$pull")
      kind = Op::kPull;
    else if (!group.key.empty() && group.key[0] == '$') {
      return std::unexpected(BadUpdate("Unknown modifier: " + group.key));
    } else {
      return std::unexpected(BadUpdate("Unknown modifier: " + group.key +
                                       ". Expected a valid update modifier or pipeline-style "
                                       "update specified as an array"));
    }
    if (!group.value.IsDocument()) {
      return std::unexpected(BadUpdate("Modifiers operate on fields but we found type " +
                                       std::string(TypeName(group.value.type())) + " instead."));
    }
    for (const auto& f : group.value.AsDocument()) {
      Op op;
      op.kind = kind;
      op.path = f.key;
      op.parts = SplitPath(f.key);
      for (const auto& p : op.parts) {
        if (p.empty()) {
          return std::unexpected(
              BadUpdate("The update path '" + f.key +
                        "' contains an empty field name, which is not allowed."));
        }
      }
      op.value = f.value;
      if (kind == Op::kInc && !f.value.IsNumber()) {
        return std::unexpected(BadUpdate("Cannot increment with non-numeric argument: {" + f.key +
                                         ": " + ToExtendedJson(f.value) + "}"));
      }
      if (kind == Op::kPush || kind == Op::kAddToSet) {
        // {"$each": [1, 2]} adds two elements, whereas a bare [1, 2] is added as one element that
        // is itself an array.
        const Value* each = f.value.IsDocument() ? f.value.AsDocument().Get("$each") : nullptr;
        if (each) {
          if (!each->IsArray()) {
            return std::unexpected(BadUpdate("The argument to $each in " + group.key +
                                             " must be an array but it was of type " +
                                             std::string(TypeName(each->type()))));
          }
          if (f.value.AsDocument().size() != 1) {
            return std::unexpected(BadUpdate("only $each is supported with " + group.key));
          }
          op.each = each->AsArray();
        } else {
          op.each.push_back(f.value);
        }
      }
      if (kind == Op::kPull) {
        auto cond = CompileValueCondition(f.value);
        if (!cond) return std::unexpected(cond.error());
        op.condition = *cond;
      }
      // Checked against the ops of all operators so far, so $set on "a" and $inc on "a.b" in one
      // update are refused.
      for (const auto& other : *ops) {
        if (PathsConflict(other.path, op.path)) {
          return std::unexpected(BadUpdate("Updating the path '" + op.path +
                                           "' would create a conflict at '" + other.path + "'"));
        }
      }
      ops->push_back(std::move(op));
    }
  }
  u.ops_ = std::move(ops);
  return u;
}

Status Updater::Apply(Document& doc) const {
  const Value* old_id_ptr = doc.Get("_id");
  std::optional<Value> old_id;
  if (old_id_ptr) old_id = *old_id_ptr;
  if (replacement_) {
    // The replacement is built aside and assigned at the end, so a refused _id leaves the document
    // untouched. An existing _id goes first and is kept even if the replacement omits it.
    Document fresh;
    if (old_id) fresh.Append("_id", *old_id);
    for (const auto& f : *replacement_) {
      if (f.key == "_id") {
        // The type must agree too, so an int32 1 cannot be replaced by a double 1.0 even if the
        // two compare equal.
        if (old_id && !(f.value == *old_id && f.value.type() == old_id->type())) {
          return std::unexpected(BadUpdate(
              "After applying the update, the (immutable) field '_id' was found to have been "
              "altered to _id: " +
              ToExtendedJson(f.value)));
        }
        if (!old_id) fresh.Append("_id", f.value);
        continue;
      }
      fresh.Append(f.key, f.value);
    }
    doc = std::move(fresh);
    return Ok();
  }
  for (const auto& op : *ops_) {
    // Testing the first segment covers "_id.x" as well. A document without an _id may still be
    // given one.
    if (old_id && op.parts[0] == "_id") {
      return std::unexpected(
          BadUpdate("Performing an update on the path '_id' would modify the "
                    "immutable field '_id'"));
    }
    // Ops edit the document in place, so when one fails, the changes of those before it remain.
    auto s = ApplyOp(op, doc);
    if (!s) return s;
  }
  return Ok();
}

Status SetPath(Document& doc, const std::vector<std::string>& parts, Value value) {
  auto slot = Slot(doc, parts, true);
  if (!slot) return std::unexpected(slot.error());
  **slot = std::move(value);
  return Ok();
}

namespace {

// Gathers the values a filter fixes by equality, descending into $and. For {a: 1, $and: [{b: {$eq:
// 2}}], c: {$gt: 3}} the seed is {a: 1, b: 2}. Other top-level operators such as $or are skipped.
void SeedInto(Document& seed, const Document& filter) {
  for (const auto& f : filter) {
    if (f.key == "$and" && f.value.IsArray()) {
      for (const auto& e : f.value.AsArray()) {
        if (e.IsDocument()) SeedInto(seed, e.AsDocument());
      }
      continue;
    }
    if (!f.key.empty() && f.key[0] == '$') continue;
    const Value* v = &f.value;
    // A document whose first key starts with $ is a condition, of which only $eq gives a value;
    // any other non-empty document is a literal to copy.
    if (v->IsDocument() && !v->AsDocument().empty() && v->AsDocument().front().key[0] == '$') {
      v = v->AsDocument().Get("$eq");
      if (!v) continue;
    }
    // A regex describes many strings, so it gives no value to store.
    if (v->type() == Type::kRegex) continue;
    (void)SetPath(seed, SplitPath(f.key), *v);
  }
}

}  // namespace

Document SeedFromFilter(const Document& filter) {
  Document seed;
  SeedInto(seed, filter);
  return seed;
}

}  // namespace orv::platform::docstore
