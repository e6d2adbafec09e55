/*
 * Compiles an aggregation pipeline into a list of stages and runs documents through it. Compile
 * sets a leading $match aside, rewrites the other stage documents to save sorting and projecting,
 * turns each into a constant Stage, and works out which stored members are read. Run asks each
 * stage for a fresh Exec, links these through their next pointers with a collector at the end, and
 * pushes the source's documents into the head. Filters and projections pass documents on at once,
 * while $group, $sort and $count hold their answer until Finish travels down the chain, so Finish
 * must follow the last Push.
 */
#include "platform/docstore/query/aggregate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <ranges>
#include <unordered_map>
#include <unordered_set>

#include "platform/docstore/query/expression.hpp"
#include "platform/docstore/query/filter.hpp"
#include "platform/docstore/query/keys.hpp"
#include "platform/docstore/query/path.hpp"
#include "platform/docstore/query/projection.hpp"
#include "platform/docstore/query/sort.hpp"
#include "platform/docstore/query/update.hpp"

namespace orv::platform::docstore {

namespace {

Error BadPipeline(std::string m) { return Error(std::move(m), ErrorKind::kInvalidArgument); }

// ---- runtime ---------------------------------------------------------------------------

struct Exec {
  virtual ~Exec() = default;
  // Not owned. Pipeline::Run sets it before the first Push and keeps the whole chain alive until
  // the run ends.
  Exec* next = nullptr;
  // Takes over the document. A failed status ends the run, so a stage that merely drops a document
  // must return Ok.
  virtual Status Push(Document&& doc) = 0;
  // A stage that holds documents back overrides this, pushes its results and only then finishes
  // next. The default suits stages that keep nothing.
  virtual Status Finish() { return next->Finish(); }
};

// The end of the chain. Its next stays null, so it cannot use the inherited Finish, which
// forwards.
struct Collect : Exec {
  std::vector<Document> out;
  Status Push(Document&& doc) override {
    out.push_back(std::move(doc));
    return Ok();
  }
  Status Finish() override { return Ok(); }
};

// ---- accumulators ----------------------------------------------------------------------

enum class AccKind { kSum, kAvg, kMin, kMax, kFirst, kLast, kPush, kAddToSet };

// The running state of one accumulator in one group. All kinds share the struct and each uses its
// own part; a default-made state is the right starting point for each kind.
struct AccState {
  // $sum / $avg
  std::int64_t isum = 0;
  // Sums every number, integers included, so it can replace isum once a double arrives or isum
  // overflows.
  double dsum = 0;
  // any_long keeps the sum an int64 even when it is small. Either of the other two means that isum
  // no longer holds the answer.
  bool any_long = false, any_double = false, overflow = false;
  std::int64_t count = 0;
  // $min / $max / $first / $last
  std::optional<Value> value;
  // Needed beside value, because the first document may give no value: $first is then settled
  // although value is empty.
  bool seen = false;
  // $push / $addToSet
  Array items;
  // The encoded keys of what is in items, so a repeat is found without comparing it with each
  // item.
  std::unordered_set<std::string> keys;
};

// Feeds one document's value into a group's state. An empty optional means that the expression
// gave nothing: $first and $last record that and later yield null, while the other kinds pass over
// it.
void Accumulate(AccKind kind, AccState& s, std::optional<Value>&& v) {
  switch (kind) {
    case AccKind::kSum:
    case AccKind::kAvg: {
      if (!v || !v->IsNumber()) return;  // non-numbers are ignored
      ++s.count;
      s.dsum += v->AsDouble();
      if (v->type() == Type::kDouble) {
        // Doubles stay out of isum, so from here on only dsum has the full total. Inputs 1, 2.5
        // and 3 leave isum at 4 and dsum at 6.5, and the sum is 6.5.
        s.any_double = true;
        return;
      }
      if (v->type() == Type::kInt64) s.any_long = true;
      // On overflow the builtin stores a wrapped value in isum. The flag is therefore never
      // cleared, and Finalize turns to dsum.
      if (!s.overflow && __builtin_add_overflow(s.isum, v->AsInteger(), &s.isum)) s.overflow = true;
      return;
    }
    case AccKind::kMin:
    case AccKind::kMax: {
      // Null counts as no value here, so it cannot win a $min.
      if (!v || v->IsNull()) return;
      if (!s.value) {
        s.value = std::move(v);
        return;
      }
      int c = Compare(*v, *s.value);
      // Strict comparisons keep the earlier of two values that compare equal.
      if ((kind == AccKind::kMin && c < 0) || (kind == AccKind::kMax && c > 0))
        s.value = std::move(v);
      return;
    }
    case AccKind::kFirst:
      // Tests seen and not value: when the first document lacks the field and the second has 5,
      // the answer is null, not 5.
      if (!s.seen) {
        s.seen = true;
        s.value = std::move(v);
      }
      return;
    case AccKind::kLast:
      s.seen = true;
      s.value = std::move(v);
      return;
    case AccKind::kPush:
      // A missing value adds no element, but an explicit null does.
      if (v) s.items.push_back(std::move(*v));
      return;
    case AccKind::kAddToSet:
      // Two values are the same member when their encoded keys match. insert tells whether the key
      // was new, so items keeps the order of first appearance.
      if (v && s.keys.insert(EncodeKey(*v)).second) s.items.push_back(std::move(*v));
      return;
  }
}

// Turns a state into its output value. It moves value and items out, so it may be called once for
// each state. With no usable input $sum gives 0, $push and $addToSet give an empty array, and the
// other kinds give null.
Value Finalize(AccKind kind, AccState& s) {
  switch (kind) {
    case AccKind::kSum:
      if (s.any_double || s.overflow) return Value(s.dsum);
      // int32 inputs 2 and 3 give an int32 5, int32 2 and int64 3 give an int64 5, and int32
      // 2147483647 plus 1 gives an int64 2147483648.
      if (s.any_long || s.isum < std::numeric_limits<std::int32_t>::min() ||
          s.isum > std::numeric_limits<std::int32_t>::max()) {
        return Value(s.isum);  // an int32 sum that outgrows int32 becomes int64
      }
      return Value(static_cast<std::int32_t>(s.isum));
    case AccKind::kAvg:
      if (s.count == 0) return Value();
      // While the integer total is exact it is converted once, which avoids the rounding that can
      // build up in dsum.
      if (!s.any_double && !s.overflow) {
        return Value(static_cast<double>(s.isum) / static_cast<double>(s.count));
      }
      return Value(s.dsum / static_cast<double>(s.count));
    case AccKind::kMin:
    case AccKind::kMax:
    case AccKind::kFirst:
    case AccKind::kLast:
      return s.value ? std::move(*s.value) : Value();
    case AccKind::kPush:
    case AccKind::kAddToSet:
      return Value(std::move(s.items));
  }
  return Value();
}

}  // namespace

// ---- stages ----------------------------------------------------------------------------

struct Pipeline::Stage {
  virtual ~Stage() = default;
  // The Exec may point into this stage, so the stage must outlive it. State that changes during a
  // run belongs in the Exec, because the stage is const and can be started again.
  virtual std::unique_ptr<Exec> Start() const = 0;
  // Adds the members the stage reads; returns true when the stage replaces documents (later
  // stages no longer read stored members). Sets *whole when it needs whole documents.
  virtual bool CollectFields(std::vector<std::string>& out, bool* whole) const = 0;
};

namespace {

using Stage = Pipeline::Stage;

// Drops the documents that do not match. The pipeline's first stage does not come here when it is
// a $match, since Compile sets it aside.
struct MatchStage : Stage {
  Matcher matcher;
  struct Run : Exec {
    const Matcher* m;
    Status Push(Document&& doc) override {
      if (!m->Matches(doc)) return Ok();
      return next->Push(std::move(doc));
    }
  };
  std::unique_ptr<Exec> Start() const override {
    auto r = std::make_unique<Run>();
    r->m = &matcher;
    return r;
  }
  bool CollectFields(std::vector<std::string>& out, bool* whole) const override {
    // When the matcher cannot list the fields it reads, whole documents have to be fetched.
    if (!matcher.fields())
      *whole = true;
    else
      out.insert(out.end(), matcher.fields()->begin(), matcher.fields()->end());
    return false;
  }
};

struct ProjectStage : Stage {
  Projection projection;
  struct Run : Exec {
    const Projection* p;
    Status Push(Document&& doc) override {
      auto out = p->Apply(doc);
      if (!out) return std::unexpected(out.error());
      return next->Push(std::move(*out));
    }
  };
  std::unique_ptr<Exec> Start() const override {
    auto r = std::make_unique<Run>();
    r->p = &projection;
    return r;
  }
  bool CollectFields(std::vector<std::string>& out, bool* whole) const override {
    auto f = projection.Fields();
    // Both branches return true: even when the fields cannot be listed, later stages see only what
    // the projection made.
    if (!f) {
      *whole = true;
      return true;
    }
    out.insert(out.end(), f->begin(), f->end());
    return true;
  }
};

// Sorts documents into groups by the value of id and keeps one state for each accumulator in each
// group. SortedGroupStage also uses IdOf and EmitAndFinish, so a change to either affects both
// stages.
struct GroupStage : Stage {
  Expression id;
  struct Acc {
    std::string name;
    AccKind kind;
    Expression expr;
  };
  std::vector<Acc> accs;

  struct Group {
    Value id;
    // Runs parallel to accs: states[i] belongs to accs[i].
    std::vector<AccState> states;
  };

  // The group's _id for a document (null when the expression gives nothing), and in `key` the
  // key that groups are told apart by.
  Result<Value> IdOf(const Document& doc, std::string& key) const {
    auto idv = id.Evaluate(doc);
    if (!idv) return std::unexpected(idv.error());
    // A missing id becomes null here, so documents without the field share a group with those
    // where it is null.
    Value out = *idv ? std::move(**idv) : Value();
    // The caller reuses this buffer from one document to the next, so the old key has to go before
    // the new one is added.
    key.clear();
    AppendKey(key, out);
    return out;
  }

  // Passes the groups on to `next` as documents (_id, then each accumulator's result), in the
  // order of `order` (indexes into `groups`), then finishes it.
  template <class G, class Order>
  Status EmitAndFinish(Exec& next, std::vector<G>& groups, const Order& order) const {
    // Uses only id and states of G, so the Group of either stage fits. Both are moved from, so an
    // index may occur only once in order.
    for (std::size_t gi : order) {
      G& grp = groups[gi];
      Document out;
      out.reserve(accs.size() + 1);
      out.Append("_id", std::move(grp.id));
      for (std::size_t i = 0; i < accs.size(); ++i) {
        out.Append(accs[i].name, Finalize(accs[i].kind, grp.states[i]));
      }
      auto s = next.Push(std::move(out));
      if (!s) return s;
    }
    groups.clear();
    return next.Finish();
  }

  struct Run : Exec {
    const GroupStage* g;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<Group> groups;  // in order of first appearance
    std::string key;
    Status Push(Document&& doc) override {
      auto id = g->IdOf(doc, key);
      if (!id) return std::unexpected(id.error());
      // The size taken here is the slot that push_back fills next, so index and groups must grow
      // together. With two groups held, a new key maps to 2 and its group lands in groups[2].
      auto [it, fresh] = index.try_emplace(key, groups.size());
      if (fresh) groups.push_back(Group{std::move(*id), std::vector<AccState>(g->accs.size())});
      // Looked up after the push_back, which can relocate the groups and would leave an earlier
      // reference dangling.
      Group& grp = groups[it->second];
      for (std::size_t i = 0; i < g->accs.size(); ++i) {
        auto v = g->accs[i].expr.Evaluate(doc);
        if (!v) return std::unexpected(v.error());
        Accumulate(g->accs[i].kind, grp.states[i], std::move(*v));
      }
      return Ok();
    }
    Status Finish() override {
      return g->EmitAndFinish(*next, groups, std::views::iota(std::size_t{0}, groups.size()));
    }
  };
  std::unique_ptr<Exec> Start() const override {
    auto r = std::make_unique<Run>();
    r->g = this;
    return r;
  }
  bool CollectFields(std::vector<std::string>& out, bool* whole) const override {
    id.CollectFields(out, whole);
    for (const auto& a : accs) a.expr.CollectFields(out, whole);
    return true;
  }
};

// Holds every document until Finish, because the last one pushed may sort first.
struct SortStage : Stage {
  SortSpec spec;
  struct Run : Exec {
    const SortSpec* spec;
    std::vector<Document> docs;
    Status Push(Document&& doc) override {
      docs.push_back(std::move(doc));
      return Ok();
    }
    Status Finish() override {
      spec->Sort(docs);
      for (auto& d : docs) {
        auto s = next->Push(std::move(d));
        if (!s) return s;
      }
      docs.clear();
      return next->Finish();
    }
  };
  std::unique_ptr<Exec> Start() const override {
    auto r = std::make_unique<Run>();
    r->spec = &spec;
    return r;
  }
  bool CollectFields(std::vector<std::string>& out, bool*) const override {
    spec.CollectFields(out);
    return false;
  }
};

// A $sort followed by a $group whose accumulators do not depend on the order of their input
// beyond $first and $last: the group is computed from the unsorted stream, $first and $last
// keep the values of the documents that would come first and last after a stable sort, and
// the groups leave in the order in which a sorted stream would have opened them. The answer
// is the sorted one without holding and sorting every document.
struct SortedGroupStage : Stage {
  SortSpec spec;
  std::shared_ptr<const GroupStage> group;

  struct Group {
    Value id;
    std::vector<AccState> states;
    std::vector<Value> lead_key;  // of the document that sorts first
    // The input position of the document behind lead_key; it orders groups whose lead keys tie.
    std::size_t lead_seq = 0;
    std::vector<Value> tail_key;  // of the document that sorts last
  };
  struct Run : Exec {
    const SortedGroupStage* st;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<Group> groups;
    std::string key;
    std::size_t seq = 0;
    // Keeps, for each group, the sort keys of its first and last document so far. With a sort on
    // {t: 1} and one group, inputs with t of 5, 2 and 5 go like this: the first is both lead and
    // tail, the second takes the lead as 2 is below 5, and the third ties with the tail and
    // replaces it. $first then comes from the second document and $last from the third.
    Status Push(Document&& doc) override {
      const GroupStage& g = *st->group;
      auto id = g.IdOf(doc, key);
      if (!id) return std::unexpected(id.error());
      std::vector<Value> sort_key = st->spec.KeyOf(doc);
      auto [it, fresh] = index.try_emplace(key, groups.size());
      // The document that opens a group is both its first and its last so far.
      bool lead = fresh, tail = fresh;
      if (fresh) {
        groups.push_back(
            Group{std::move(*id), std::vector<AccState>(g.accs.size()), sort_key, seq, sort_key});
      } else {
        Group& grp = groups[it->second];
        // Ties keep the earlier document first and the later one last, as a stable sort does.
        lead = st->spec.CompareKeys(sort_key, grp.lead_key) < 0;
        tail = st->spec.CompareKeys(sort_key, grp.tail_key) >= 0;
        if (lead) {
          grp.lead_key = sort_key;
          grp.lead_seq = seq;
        }
        if (tail) grp.tail_key = std::move(sort_key);
      }
      ++seq;
      Group& grp = groups[it->second];
      for (std::size_t i = 0; i < g.accs.size(); ++i) {
        AccKind kind = g.accs[i].kind;
        // $first and $last take a document only when it becomes the new lead or tail; the other
        // kinds take each one.
        if ((kind == AccKind::kFirst && !lead) || (kind == AccKind::kLast && !tail)) continue;
        auto v = g.accs[i].expr.Evaluate(doc);
        if (!v) return std::unexpected(v.error());
        // Accumulate ignores a $first whose seen flag is set, so a new lead needs a clean state.
        // $last overwrites and needs no reset.
        if (kind == AccKind::kFirst) grp.states[i] = AccState{};
        Accumulate(kind, grp.states[i], std::move(*v));
      }
      return Ok();
    }
    Status Finish() override {
      const GroupStage& g = *st->group;
      std::vector<std::size_t> order(groups.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // A sorted stream opens a group at its lead document. In an ascending sort, groups 0, 1 and
      // 2 with lead keys 4, 2 and 4 and lead_seq 0, 1 and 2 leave in the order 1, 0, 2. A document
      // belongs to one group, so no two lead_seq are equal and std::sort need not be stable.
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        int c = st->spec.CompareKeys(groups[a].lead_key, groups[b].lead_key);
        return c ? c < 0 : groups[a].lead_seq < groups[b].lead_seq;
      });
      return g.EmitAndFinish(*next, groups, order);
    }
  };
  std::unique_ptr<Exec> Start() const override {
    auto r = std::make_unique<Run>();
    r->st = this;
    return r;
  }
  bool CollectFields(std::vector<std::string>& out, bool* whole) const override {
    // The sort keys are still read from the stored documents, even where the group does not name
    // them.
    spec.CollectFields(out);
    return group->CollectFields(out, whole);
  }
};

// Whether every accumulator of the group gives the same answer in any input order, apart from
// $first and $last.
bool OrderFree(const GroupStage& g) {
  // The arrays made by $push and $addToSet follow the input order, so a group with either keeps
  // its real sort.
  return std::all_of(g.accs.begin(), g.accs.end(), [](const GroupStage::Acc& a) {
    return a.kind != AccKind::kPush && a.kind != AccKind::kAddToSet;
  });
}

// A stable sort on "_id" whose order only breaks the ties of a later sort (with nothing but
// filters and projections that keep "_id" between them) becomes that sort's last key.
std::vector<Document> FoldIdSorts(std::vector<Document> stages) {
  // Gives null for anything but a well-formed $sort. Malformed stages stay where they are for
  // CompileStage to report.
  auto sort_spec = [](const Document& st) -> const Document* {
    if (st.size() != 1 || st.front().key != "$sort" || !st.front().value.IsDocument()) {
      return nullptr;
    }
    return &st.front().value.AsDocument();
  };
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const Document* by_id = sort_spec(stages[i]);
    if (!by_id || by_id->size() != 1 || by_id->front().key != "_id") continue;
    for (std::size_t j = i + 1; j < stages.size(); ++j) {
      if (const Document* later = sort_spec(stages[j])) {
        // A later sort that names "_id" orders by it already and is left alone. An empty sort is
        // left for CompileStage to refuse; with "_id" appended it would be accepted.
        if (!later->Has("_id") && !later->empty()) {
          Document merged = *later;
          // {_id: 1} followed by {a: -1} becomes {a: -1, _id: 1}, so documents with equal a still
          // come out in "_id" order.
          merged.Append("_id", by_id->front().value);
          stages[j] = Document{{"$sort", std::move(merged)}};
          // by_id does not survive this erase, which is why merged took its copy first and the
          // scan ends below.
          stages.erase(stages.begin() + static_cast<std::ptrdiff_t>(i));
          // Another stage has moved into slot i and must be looked at too. At i = 0 the unsigned
          // value wraps, and the loop's ++i brings it back to 0.
          --i;
        }
        break;
      }
      const Document& st = stages[j];
      bool keeps_id = st.size() == 1 && st.front().value.IsDocument() &&
                      (st.front().key == "$match" ||
                       (st.front().key == "$project" && !st.front().value.AsDocument().Has("_id")));
      // Other stages may depend on the order itself: a $limit in between would pick the documents
      // that the "_id" sort puts first.
      if (!keeps_id) break;
    }
  }
  return stages;
}

// ---- field-path projections read by a group --------------------------------------------

// The stored field each member of a $project reads, by the member's name: for a projection
// whose every member is a field path ("$a.b") or an inclusion, and that keeps "_id" or names
// its source. Nothing when the projection has any other form.
using ProjectedPaths = std::map<std::string, std::string, std::less<>>;

// {n: "$x.y", a: 1} gives n from x.y, a from a and _id from _id. {_id: 0, a: 1} gives a alone. An
// exclusion such as {b: 0} gives nothing, because the members it keeps cannot be listed.
std::optional<ProjectedPaths> PathsOfProjection(const Document& spec) {
  auto field_path = [](const Value& v) -> std::optional<std::string> {
    if (!v.IsString()) return std::nullopt;
    const std::string& s = v.AsString();
    // Two dollar signs mark a variable and not a field, and a lone "$" names no field.
    if (s.size() < 2 || s[0] != '$' || s[1] == '$') return std::nullopt;
    return s.substr(1);
  };
  ProjectedPaths paths;
  bool id_named = false;
  for (const auto& f : spec) {
    if (f.key.empty() || f.key[0] == '$' || f.key.find('.') != std::string::npos) {
      return std::nullopt;
    }
    if (f.key == "_id") id_named = true;
    if (auto path = field_path(f.value)) {
      paths[f.key] = *path;
    } else if ((f.value.IsNumber() || f.value.type() == Type::kBool) && f.value.Truthy()) {
      paths[f.key] = f.key;
    } else if (f.key == "_id" && (f.value.IsNumber() || f.value.type() == Type::kBool)) {
      // Named but not in the map, so the default below is not added and a group that reads "$_id"
      // is not folded.
      continue;  // "_id" left out
    } else {
      return std::nullopt;
    }
  }
  if (paths.empty() || (paths.size() == 1 && paths.contains("_id"))) return std::nullopt;
  if (!id_named) paths["_id"] = "_id";
  return paths;
}

// Makes every field path of an expression read the stored field its projected name came
// from. False when the expression reads anything else: a name the projection does not
// make, a part of a projected member ("$name.part"), a variable ("$$ROOT"), or a $literal.
bool ReadStoredFields(Value& v, const ProjectedPaths& paths) {
  if (v.IsString()) {
    const std::string& s = v.AsString();
    if (s.empty() || s[0] != '$') return true;
    if (s.size() > 1 && s[1] == '$') return false;
    // Projected names hold no dot, so "$name.part" is not found and the fold is given up.
    auto it = paths.find(std::string_view(s).substr(1));
    if (it == paths.end()) return false;
    // With n read from x.y, "$n" becomes "$x.y".
    v = Value("$" + it->second);
    return true;
  }
  if (v.IsDocument()) {
    for (auto& f : v.AsDocument()) {
      // Rewrites values and leaves keys alone, as those are operators or output names. On false,
      // members visited earlier have already changed, so the caller must discard v.
      if (f.key == "$literal" || !ReadStoredFields(f.value, paths)) return false;
    }
  }
  if (v.IsArray()) {
    for (auto& e : v.AsArray()) {
      if (!ReadStoredFields(e, paths)) return false;
    }
  }
  return true;
}

// A $project of field paths followed by $sort stages and a $group is folded into them: they
// read the stored fields directly, and no projected document is made for each document.
// Sort keys are folded only where they name a projected member read from a top-level field
// (a path through arrays sorts by other rules than the array the projection would make).
std::vector<Document> FoldFieldProjections(std::vector<Document> stages) {
  auto spec_of = [&](std::size_t i, std::string_view name) -> const Document* {
    const Document& st = stages[i];
    if (st.size() != 1 || st.front().key != name || !st.front().value.IsDocument()) return nullptr;
    return &st.front().value.AsDocument();
  };
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const Document* project = spec_of(i, "$project");
    if (!project) continue;
    auto paths = PathsOfProjection(*project);
    if (!paths) continue;
    // Built aside, so stages is untouched when a later check gives up the fold.
    std::vector<Document> folded;
    std::size_t j = i + 1;
    bool ok = true;
    for (; ok && j < stages.size() && spec_of(j, "$sort"); ++j) {
      Document sort;
      for (const auto& k : *spec_of(j, "$sort")) {
        auto it = paths->find(k.key);
        // One key that fails any of these tests keeps the original stages. A direction other than
        // 1 or -1 is thus left for SortSpec::Compile to judge.
        ok = ok && it != paths->end() && it->second.find('.') == std::string::npos &&
             k.value.IsNumber() && std::abs(k.value.AsDouble()) == 1;
        if (ok) sort.Append(it->second, k.value);
      }
      folded.push_back(Document{{"$sort", std::move(sort)}});
    }
    // Without a $group straight after the sorts, the projected documents themselves would be
    // passed on, so the $project has to stay.
    if (!ok || j == stages.size() || !spec_of(j, "$group")) continue;
    // A copy, because ReadStoredFields can leave its argument half rewritten.
    Value group = stages[j].front().value;
    if (!ReadStoredFields(group, *paths)) continue;
    folded.push_back(Document{{"$group", std::move(group)}});
    stages.erase(stages.begin() + static_cast<std::ptrdiff_t>(i),
                 stages.begin() + static_cast<std::ptrdiff_t>(j) + 1);
    stages.insert(stages.begin() + static_cast<std::ptrdiff_t>(i), folded.begin(), folded.end());
    // Steps to the folded group. For $project, $sort and $group at 0 to 2, folded holds two
    // stages, i becomes 1, and the loop goes on at 2.
    i += folded.size() - 1;
  }
  return stages;
}

struct SkipStage : Stage {
  std::int64_t n = 0;
  struct Run : Exec {
    // Lives in the Exec, so each run starts counting from n again.
    std::int64_t left;
    Status Push(Document&& doc) override {
      if (left > 0) {
        --left;
        return Ok();
      }
      return next->Push(std::move(doc));
    }
  };
  std::unique_ptr<Exec> Start() const override {
    auto r = std::make_unique<Run>();
    r->left = n;
    return r;
  }
  bool CollectFields(std::vector<std::string>&, bool*) const override { return false; }
};

struct LimitStage : Stage {
  std::int64_t n = 0;
  struct Run : Exec {
    std::int64_t left;
    Status Push(Document&& doc) override {
      // Answers Ok beyond the limit, since a failure here would make the whole run fail. Later
      // documents still arrive and are dropped.
      if (left <= 0) return Ok();
      --left;
      return next->Push(std::move(doc));
    }
  };
  std::unique_ptr<Exec> Start() const override {
    auto r = std::make_unique<Run>();
    r->left = n;
    return r;
  }
  bool CollectFields(std::vector<std::string>&, bool*) const override { return false; }
};

// Sends on one copy of the document for each array element, with the element in the array's place.
// {_id: 1, t: ["a", "b"]} gives {_id: 1, t: "a"} and {_id: 1, t: "b"}, and index_field, when set,
// receives 0 and 1.
struct UnwindStage : Stage {
  // Must hold at least one part, since CollectFields reads parts[0] and Push reads parts.back().
  std::vector<std::string> parts;
  std::string index_field;
  bool preserve = false;
  struct Run : Exec {
    const UnwindStage* u;
    Status Push(Document&& doc) override {
      const Value* v = LookupPath(doc, u->parts);
      if (v && v->IsArray() && !v->AsArray().empty()) {
        // A separate copy, so its elements can be moved out while doc stays whole as the pattern
        // for the next copy.
        Array items = v->AsArray();
        for (std::size_t i = 0; i < items.size(); ++i) {
          Document copy = doc;
          auto s = SetPath(copy, u->parts, std::move(items[i]));
          if (!s) return s;
          if (!u->index_field.empty()) {
            s = SetPath(copy, SplitPath(u->index_field), Value(static_cast<std::int64_t>(i)));
            if (!s) return s;
          }
          s = next->Push(std::move(copy));
          if (!s) return s;
        }
        return Ok();
      }
      // An array that gets this far is empty. A plain value such as 5 does not count as empty and
      // goes on whatever preserve says.
      bool empty = !v || v->IsNull() || v->IsArray();
      if (empty && !u->preserve) return Ok();  // missing, null and [] are dropped
      if (!u->index_field.empty()) {
        auto s = SetPath(doc, SplitPath(u->index_field),
                         empty ? Value() : Value(static_cast<std::int64_t>(0)));
        if (!s) return s;
      }
      if (v && v->IsArray()) {
        // A preserved empty array leaves the member out.
        std::vector<std::string> parent(u->parts.begin(), u->parts.end() - 1);
        if (parent.empty()) {
          doc.Erase(u->parts.back());
        } else if (Value* p = const_cast<Value*>(LookupPath(doc, parent)); p && p->IsDocument()) {
          p->AsDocument().Erase(u->parts.back());
        }
      }
      return next->Push(std::move(doc));
    }
  };
  std::unique_ptr<Exec> Start() const override {
    auto r = std::make_unique<Run>();
    r->u = this;
    return r;
  }
  bool CollectFields(std::vector<std::string>& out, bool*) const override {
    // For a path such as a.b this lists a, the top-level member that holds the array.
    out.push_back(parts[0]);
    return false;
  }
};

// Sends a single document with the count when the input ends. With no input it sends nothing at
// all, not a count of 0.
struct CountStage : Stage {
  std::string name;
  struct Run : Exec {
    const CountStage* c;
    std::int64_t n = 0;
    Status Push(Document&&) override {
      ++n;
      return Ok();
    }
    Status Finish() override {
      if (n > 0) {
        Document out;
        if (n <= std::numeric_limits<std::int32_t>::max()) {
          out.Append(c->name, Value(static_cast<std::int32_t>(n)));
        } else {
          out.Append(c->name, Value(n));
        }
        auto s = next->Push(std::move(out));
        if (!s) return s;
      }
      return next->Finish();
    }
  };
  std::unique_ptr<Exec> Start() const override {
    auto r = std::make_unique<Run>();
    r->c = this;
    return r;
  }
  // Reads no member and replaces the documents, so a lone $count asks for an empty list of fields.
  bool CollectFields(std::vector<std::string>&, bool*) const override { return true; }
};

// Reads the argument of $skip or $limit. Comparing the double with the integer refuses fractions
// such as 2.5. allow_zero is what sets the two stages apart: a $skip of 0 passes and a $limit of 0
// is an error.
Result<std::int64_t> PositiveCount(const Value& v, std::string_view stage, bool allow_zero) {
  if (!v.IsNumber() || v.AsDouble() != static_cast<double>(v.AsInteger())) {
    return std::unexpected(BadPipeline("invalid argument to " + std::string(stage) +
                                       " stage: Expected an integer: " + ToExtendedJson(v)));
  }
  std::int64_t n = v.AsInteger();
  if (n < 0 || (n == 0 && !allow_zero)) {
    return std::unexpected(
        BadPipeline("invalid argument to " + std::string(stage) + " stage: Expected a " +
                    (allow_zero ? "non-negative" : "positive") +
                    " number in: " + std::string(stage) + ": " + ToExtendedJson(v)));
  }
  return n;
}

// A name added here needs a case in Accumulate and in Finalize. OrderFree must be checked too,
// since it takes a kind it does not list as independent of order.
Result<AccKind> AccumulatorKind(const std::string& name) {
  if (name == "$sum") return AccKind::kSum;
  if (name == "$avg") return AccKind::kAvg;
  if (name == "$min") return AccKind::kMin;
  if (name == "$max") return AccKind::kMax;
  if (name == "$first") return AccKind::kFirst;
  if (name == "$last") return AccKind::kLast;
  if (name == "$push") return AccKind::kPush;
  if (name == "$addToSet") return AccKind::kAddToSet;
  return std::unexpected(BadPipeline("unknown group operator '" + name + "'"));
}

// Checks the shape of one stage document and compiles it. Mistakes are reported here, before a
// document is read, so the Exec types can rely on their settings.
Result<std::shared_ptr<const Stage>> CompileStage(const Document& stage) {
  if (stage.size() != 1) {
    return std::unexpected(BadPipeline("A pipeline stage object must contain exactly one field."));
  }
  const std::string& name = stage.front().key;
  const Value& spec = stage.front().value;
  auto need_doc = [&]() -> Status {
    if (!spec.IsDocument()) {
      return std::unexpected(BadPipeline("the " + name + " stage must be given as an object"));
    }
    return Ok();
  };
  if (name == "$match") {
    if (auto s = need_doc(); !s) return std::unexpected(s.error());
    auto m = Matcher::Compile(spec.AsDocument());
    if (!m) return std::unexpected(m.error());
    // Pipeline::Compile handles a leading $match without this test, so $text can pass there and
    // nowhere else.
    if (m->text_search()) {
      return std::unexpected(
          BadPipeline("$match with $text is only allowed as the first pipeline stage"));
    }
    auto st = std::make_shared<MatchStage>();
    st->matcher = std::move(*m);
    return st;
  }
  if (name == "$project") {
    if (auto s = need_doc(); !s) return std::unexpected(s.error());
    if (spec.AsDocument().empty()) {
      return std::unexpected(BadPipeline("$project requires at least one output field"));
    }
    auto p = Projection::Compile(spec.AsDocument(), true);
    if (!p) return std::unexpected(p.error());
    auto st = std::make_shared<ProjectStage>();
    st->projection = std::move(*p);
    return st;
  }
  if (name == "$group") {
    if (auto s = need_doc(); !s) return std::unexpected(s.error());
    auto st = std::make_shared<GroupStage>();
    bool has_id = false;
    for (const auto& f : spec.AsDocument()) {
      if (f.key == "_id") {
        auto e = Expression::Compile(f.value);
        if (!e) return std::unexpected(e.error());
        st->id = std::move(*e);
        has_id = true;
        continue;
      }
      // The result is appended under this exact name, so a dot would not make a nested member.
      if (f.key.find('.') != std::string::npos) {
        return std::unexpected(BadPipeline("The field name '" + f.key + "' cannot contain '.'"));
      }
      if (!f.value.IsDocument() || f.value.AsDocument().size() != 1) {
        return std::unexpected(
            BadPipeline("The field '" + f.key + "' must be an accumulator object"));
      }
      const auto& acc = f.value.AsDocument().front();
      auto kind = AccumulatorKind(acc.key);
      if (!kind) return std::unexpected(kind.error());
      auto e = Expression::Compile(acc.value);
      if (!e) return std::unexpected(e.error());
      st->accs.push_back(GroupStage::Acc{f.key, *kind, std::move(*e)});
    }
    if (!has_id) {
      return std::unexpected(BadPipeline("a $group stage must include an _id"));
    }
    return st;
  }
  if (name == "$sort") {
    if (auto s = need_doc(); !s) return std::unexpected(s.error());
    if (spec.AsDocument().empty()) {
      return std::unexpected(BadPipeline("$sort stage must have at least one sort key"));
    }
    auto sp = SortSpec::Compile(spec.AsDocument());
    if (!sp) return std::unexpected(sp.error());
    auto st = std::make_shared<SortStage>();
    st->spec = std::move(*sp);
    return st;
  }
  if (name == "$skip" || name == "$limit") {
    auto n = PositiveCount(spec, name, name == "$skip");
    if (!n) return std::unexpected(n.error());
    if (name == "$skip") {
      auto st = std::make_shared<SkipStage>();
      st->n = *n;
      return st;
    }
    auto st = std::make_shared<LimitStage>();
    st->n = *n;
    return st;
  }
  if (name == "$unwind") {
    auto st = std::make_shared<UnwindStage>();
    // Points at spec itself for the short form, "$items", and is redirected by the object form. An
    // object that leaves it pointing at spec has given no path.
    const Value* path = &spec;
    if (spec.IsDocument()) {
      for (const auto& f : spec.AsDocument()) {
        if (f.key == "path") {
          path = &f.value;
        } else if (f.key == "preserveNullAndEmptyArrays") {
          st->preserve = f.value.Truthy();
        } else if (f.key == "includeArrayIndex") {
          if (!f.value.IsString() || f.value.AsString().empty() || f.value.AsString()[0] == '$') {
            return std::unexpected(BadPipeline("includeArrayIndex must be a non-empty field name"));
          }
          st->index_field = f.value.AsString();
        } else {
          return std::unexpected(BadPipeline("unrecognized option to $unwind stage: " + f.key));
        }
      }
      if (path == &spec) return std::unexpected(BadPipeline("no path specified to $unwind stage"));
    }
    if (!path->IsString() || path->AsString().size() < 2 || path->AsString()[0] != '$') {
      return std::unexpected(BadPipeline(
          "path option to $unwind stage should be prefixed with a '$': " + ToExtendedJson(*path)));
    }
    // The test above leaves at least one character after the '$'. "$a.b" is split into a and b.
    st->parts = SplitPath(std::string_view(path->AsString()).substr(1));
    return st;
  }
  if (name == "$count") {
    if (!spec.IsString() || spec.AsString().empty() || spec.AsString()[0] == '$' ||
        spec.AsString().find('.') != std::string::npos) {
      return std::unexpected(
          BadPipeline("the count field must be a non-empty string that neither starts with '$' nor "
                      "contains '.'"));
    }
    auto st = std::make_shared<CountStage>();
    st->name = spec.AsString();
    return st;
  }
  return std::unexpected(BadPipeline("Unrecognized pipeline stage name: '" + name + "'"));
}

}  // namespace

Result<Pipeline> Pipeline::Compile(const std::vector<Document>& stages) {
  Pipeline p;
  std::size_t first = 0;
  if (!stages.empty() && stages[0].size() == 1 && stages[0].front().key == "$match") {
    if (!stages[0].front().value.IsDocument()) {
      return std::unexpected(BadPipeline("the match filter must be an expression in an object"));
    }
    // Checked here so that a bad filter fails before the engine reads anything.
    auto m = Matcher::Compile(stages[0].front().value.AsDocument());
    if (!m) return std::unexpected(m.error());
    // Kept apart and not made a stage, so Run does not test it: the source has to supply documents
    // that already satisfy it.
    p.leading_match_ = stages[0].front().value.AsDocument();
    first = 1;
  }
  // The "_id" sorts go first, because merging them can leave a $project directly before its $sort
  // and $group. Sort {_id: 1}, project {a: 1}, sort {a: -1} and a group become project, sort {a:
  // -1, _id: 1} and group. If the group reads only a or _id, the project then folds away too.
  std::vector<Document> rest = FoldFieldProjections(FoldIdSorts(
      std::vector<Document>(stages.begin() + static_cast<std::ptrdiff_t>(first), stages.end())));
  for (const auto& stage : rest) {
    auto st = CompileStage(stage);
    if (!st) return std::unexpected(st.error());
    p.stages_.push_back(*st);
  }
  // A sort that only feeds a group is folded into it.
  for (std::size_t i = 0; i + 1 < p.stages_.size(); ++i) {
    // A cast gives null for a stage of another type. Sort, group and limit become one fused stage
    // and the limit.
    auto sort = std::dynamic_pointer_cast<const SortStage>(p.stages_[i]);
    auto group = std::dynamic_pointer_cast<const GroupStage>(p.stages_[i + 1]);
    if (!sort || !group || !OrderFree(*group)) continue;
    auto fused = std::make_shared<SortedGroupStage>();
    fused->spec = sort->spec;
    fused->group = group;
    p.stages_[i] = fused;
    p.stages_.erase(p.stages_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
  std::vector<std::string> fields;
  bool whole = false, replaced = false;
  for (const auto& st : p.stages_) {
    // Stops at the first stage that replaces documents. Names read after it belong to the
    // documents it made and must not be taken for stored members.
    if (st->CollectFields(fields, &whole)) {
      replaced = true;
      break;
    }
  }
  // A list is given only if some stage replaces the documents and none before it needs them whole.
  // With just a $sort the stored documents are the result, so no list is set. The leading $match's
  // own fields are not in it.
  if (replaced && !whole) {
    std::sort(fields.begin(), fields.end());
    fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
    p.needed_ = std::move(fields);
  }
  return p;
}

Result<std::vector<Document>> Pipeline::Run(const Source& source) const {
  std::vector<std::unique_ptr<Exec>> execs;
  for (const auto& st : stages_) execs.push_back(st->Start());
  auto collect = std::make_unique<Collect>();
  for (std::size_t i = 0; i < execs.size(); ++i) {
    // Links each Exec to the one after it and the last one to the collector.
    execs[i]->next = i + 1 < execs.size() ? execs[i + 1].get() : collect.get();
  }
  // With no stages, the source's documents go straight to the collector.
  Exec* head = execs.empty() ? collect.get() : execs.front().get();
  Status failed;
  auto s = source([&](Document&& doc) {
    auto r = head->Push(std::move(doc));
    if (!r) {
      // The source learns only that it should stop, so the reason is kept here and returned after
      // it ends.
      failed = r;
      return false;
    }
    return true;
  });
  if (!s) return std::unexpected(s.error());
  if (!failed) return std::unexpected(failed.error());
  // Reached only when reading and pushing both succeeded. It runs even if no document came, so
  // each stage still gets its end signal.
  auto f = head->Finish();
  if (!f) return std::unexpected(f.error());
  // out belongs to an object behind a pointer and is not moved implicitly on return, so without
  // std::move the result would be copied.
  return std::move(collect->out);
}

}  // namespace orv::platform::docstore
