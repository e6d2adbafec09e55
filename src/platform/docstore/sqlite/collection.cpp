/*
 * Keeps a collection in SQLite, one row a document: the encoded _id as the key and the whole
 * document as BSON. Reads by filter go through ForEachMatch, where SQL narrows the rows and the
 * matcher decides; reads by a plain id may go straight to the id column. Writes run in one
 * transaction through the Write helper, which must look up the text index before it stores or
 * removes. Index definitions live in _orv_indexes and change together with the SQLite objects
 * behind them. Two caches hold answers, checked against the state of the database file.
 */
#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "platform/docstore/bson.hpp"
#include "platform/docstore/document_rules.hpp"
#include "platform/docstore/query/aggregate.hpp"
#include "platform/docstore/query/keys.hpp"
#include "platform/docstore/query/path.hpp"
#include "platform/docstore/query/projection.hpp"
#include "platform/docstore/query/sort.hpp"
#include "platform/docstore/query/update.hpp"
#include "platform/docstore/sqlite/engine.hpp"
#include "platform/docstore/sqlite/pushdown.hpp"
#include "platform/docstore/sqlite/text_search.hpp"
#include "platform/docstore/sqlite/vector_cursor.hpp"

namespace orv::platform::docstore::sqlite {

namespace {

// SQLite keeps tables and indexes in one name space, so the x. prefix sets these apart from the c.
// and t. tables. Write::Duplicate strips the same prefix from SQLite's error messages to get the
// index name back, so the two must change together.
std::string IndexTable(const std::string& coll, const std::string& index) {
  return QuoteIdent("x." + coll + "." + index);
}

// On false the direction is left as it was, so the 0 that CompileFind starts with remains. {_id:
// -1} gives -1, while {_id: 1, name: 1} is refused: the SQL orders by the id column alone.
bool IdOnlySort(const Document& sort, int* direction) {
  if (sort.size() != 1 || sort.front().key != "_id" || !sort.front().value.IsNumber()) return false;
  *direction = sort.front().value.AsDouble() < 0 ? -1 : 1;
  return true;
}

std::optional<std::vector<std::string>> Union(const std::optional<std::vector<std::string>>& a,
                                              const std::optional<std::vector<std::string>>& b) {
  // No list means the whole document, and a union with the whole is the whole.
  if (!a || !b) return std::nullopt;
  std::vector<std::string> out = *a;
  out.insert(out.end(), b->begin(), b->end());
  // Sorted first because unique removes only neighbouring duplicates: {b, a} and {a} become {a,
  // b}.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Room for the lists of a few organisations of thousands of large documents each.
constexpr std::size_t kKeptFindBytes = 64 * 1024 * 1024;
// Room for a few thousand large documents read one at a time.
constexpr std::size_t kKeptByIdBytes = 32 * 1024 * 1024;

// `read(conn)` over an idle connection that gives up at once on a lock held by a writer; the
// read would wait (ReadWouldWaitError) when no connection is idle or a lock is held.
template <class F>
auto ReadWithoutWaiting(Pool& pool, F&& read) -> decltype(read(std::declval<Connection&>())) {
  // A connection is taken only if one is idle; to wait for one here would defeat the purpose.
  std::optional<Pool::Lease> conn = pool.AcquireIdle();
  if (!conn) return std::unexpected(ReadWouldWaitError());
  (*conn)->WaitWhenBusy(false);
  // Nothing may return between this read and the line below it: the connection goes back to the
  // pool, and its next user expects it to wait on a lock.
  auto result = read(**conn);
  (*conn)->WaitWhenBusy(true);
  // With waiting switched off, a timeout means that a lock was held. It becomes the would-wait
  // error, so that the caller can tell it from a real failure and read again in a way that waits.
  if (!result && result.error().Is(ErrorKind::kTimeout)) {
    return std::unexpected(ReadWouldWaitError());
  }
  return result;
}

}  // namespace

// The later members are built from the earlier ones: table_ and fts_ from name_, by_id_sql_ from
// table_. C++ initialises members in the order the class declares them, not in the order of this
// list, so the declarations must keep this order too.
EmbeddedCollection::EmbeddedCollection(std::shared_ptr<Pool> pool, std::string db_name,
                                       std::string name)
    : pool_(std::move(pool)),
      db_name_(std::move(db_name)),
      name_(std::move(name)),
      table_(QuoteIdent("c." + name_)),
      fts_(QuoteIdent("t." + name_)),
      by_id_sql_("SELECT doc FROM " + table_ + " WHERE id = ?"),
      kept_finds_(kKeptFindBytes),
      kept_by_id_(kKeptByIdBytes) {}

// Here the name is a value compared with a column, so it is bound without the quotes that table_
// carries.
Result<bool> EmbeddedCollection::TableExists(Connection& conn) {
  auto st = conn.Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!st) return std::unexpected(st.error());
  std::string name = "c." + name_;
  (*st)->BindText(1, name);
  return (*st)->Step();
}

// Turns a failed read into its answer: Ok means that the collection is to be taken as empty, and
// an error is what the caller should report. Failures whose message does not name the table are
// settled by looking for it.
Status EmbeddedCollection::MissingTableOr(Connection& conn, const Error& failed) {
  // A read that found no table saw an empty collection, even if another connection makes the
  // table a moment later (the first insert): looking for the table now would find it and turn
  // the empty answer into a failure.
  if (failed.message.find("no such table: c." + name_) != std::string::npos) return Ok();
  auto exists = TableExists(conn);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return Ok();
  return std::unexpected(failed);
}

// UNIQUE on id is what makes a second document with the same _id fail, and it serves as the index
// on _id. The declared rowid stays fixed for the life of a row, which the text table needs: its
// rows carry the same rowid as their documents.
Status EmbeddedCollection::EnsureTable(Connection& conn) {
  return conn.Exec("CREATE TABLE IF NOT EXISTS " + table_ +
                   "(rowid INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE, doc BLOB NOT NULL)");
}

// The built-in _id index has no row in _orv_indexes, so it is not in this list; ListIndexes adds
// it by hand.
Result<std::vector<IndexInfo>> EmbeddedCollection::Indexes(Connection& conn) {
  auto st = conn.Prepare("SELECT name, keys, is_unique, is_text FROM _orv_indexes WHERE coll = ?");
  if (!st) return std::unexpected(st.error());
  (*st)->BindText(1, name_);
  std::vector<IndexInfo> out;
  while (true) {
    auto row = (*st)->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    IndexInfo info;
    info.name = std::string((*st)->ColumnText(0));
    // The key pattern is kept as BSON because the order and the sign of its members are part of
    // the index's identity, and IndexPresent compares both.
    auto keys = DecodeBson((*st)->ColumnBlob(1));
    if (!keys) return std::unexpected(keys.error());
    info.keys = std::move(*keys);
    info.unique = (*st)->ColumnInt(2) != 0;
    info.text = (*st)->ColumnInt(3) != 0;
    out.push_back(std::move(info));
  }
  return out;
}

// Collects the row ids of the text matches before the main walk starts, so that the matcher can
// settle $text for a row by a look into this set.
Result<std::unordered_set<std::int64_t>> EmbeddedCollection::TextHits(Connection& conn,
                                                                      const std::string& search) {
  auto indexes = Indexes(conn);
  if (!indexes) return std::unexpected(indexes.error());
  bool has_text =
      std::any_of(indexes->begin(), indexes->end(), [](const IndexInfo& i) { return i.text; });
  if (!has_text) return Fail("text index required for $text query", ErrorKind::kInvalidArgument);
  std::unordered_set<std::int64_t> hits;
  // A search that gives no query finds nothing, which is not an error. The index is checked before
  // this, so a collection without a text index is still reported.
  auto query = FtsQuery(search);
  if (!query) return hits;
  // With the table's own name on the left of MATCH, FTS5 searches the whole row.
  auto st = conn.Prepare("SELECT rowid FROM " + fts_ + " WHERE " + fts_ + " MATCH ?");
  if (!st) return std::unexpected(st.error());
  (*st)->BindText(1, *query);
  while (true) {
    auto row = (*st)->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    hits.insert((*st)->ColumnInt(0));
  }
  return hits;
}

// Hands each matching row to `f`, which returns false to stop. `fields` names the members f needs
// decoded: nullopt means the whole document, an empty list none beyond those the matcher reads.
// `keep` trims the bytes passed to a three-argument f to those top-level members. The bytes are a
// view into the current row or a reused buffer, so f must copy what it wants to hold; the document
// is f's to move from.
template <class F>
Status EmbeddedCollection::ForEachMatch(Connection& conn, const Matcher& matcher,
                                        const Document& filter,
                                        const std::optional<std::vector<std::string>>& fields,
                                        int id_order, F&& f,
                                        const std::optional<std::vector<std::string>>& keep) {
  std::unordered_set<std::int64_t> hits;
  MatchContext ctx;
  if (matcher.text_search()) {
    auto h = TextHits(conn, *matcher.text_search());
    if (!h) return std::unexpected(h.error());
    hits = std::move(*h);
    ctx.text_hits = &hits;
  }
  // A collection without its table holds nothing. The read itself tells: only when it fails
  // is the table looked for, so that other failures stay what they are.
  auto missing_table = [&](const Error& failed) { return MissingTableOr(conn, failed); };
  // The condition may let through rows that do not match, since the matcher checks again below. It
  // must not drop a row that does match: nothing later would bring it back.
  SqlFilter sf = PushDown(filter);
  std::string sql = "SELECT rowid, doc FROM " + table_;
  if (!sf.where.empty()) sql += " WHERE " + sf.where;
  // With 0 no order is asked for, and the rows come as SQLite finds them.
  if (id_order) sql += id_order > 0 ? " ORDER BY id" : " ORDER BY id DESC";
  auto st = conn.Prepare(sql);
  if (!st) return missing_table(st.error());
  // SQL parameters count from 1, the vector from 0.
  for (std::size_t i = 0; i < sf.params.size(); ++i)
    (*st)->BindBlob(static_cast<int>(i + 1), sf.params[i]);
  // The matcher's members are decoded too, or it would take them for missing. With fields {name}
  // and a filter on age both are read, so f may see more members than it asked for.
  auto decode_fields = Union(fields, matcher.fields());
  bool match_all = matcher.MatchesAll();
  // With no member asked for by the caller, the decoded members are read by the matcher alone,
  // which looks each up by name: the first of each name is all it sees.
  const bool matcher_reads_alone = fields && fields->empty();
  // With members to decode and members to keep, both are found in one walk over each row.
  std::optional<BsonMemberNames> split;  // first the decoded members, then the kept ones
  if (decode_fields && keep) split.emplace(*decode_fields, *keep);
  std::string kept;  // the kept members of the current row
  // Only a failure of the first step can mean an empty collection. Once rows have been handed to
  // f, a failure has to be reported, or a partial answer would pass for a complete one.
  for (bool first = true;; first = false) {
    auto row = (*st)->Step();
    // The table may have gone since the statement was kept.
    if (!row) return first ? missing_table(row.error()) : std::unexpected(row.error());
    if (!*row) break;
    // The text hits are row ids, so the context must carry this row's id before Matches is asked.
    ctx.row_id = (*st)->ColumnInt(0);
    std::string_view blob = (*st)->ColumnBlob(1);
    // Starts as an empty document rather than an error, so that SplitBsonMembers can write into
    // it.
    Result<Document> doc;
    if (split) {
      if (auto s = SplitBsonMembers(blob, *split, *doc, kept); !s) {
        return std::unexpected(s.error());
      }
      blob = kept;
    } else {
      if (!decode_fields) {
        doc = DecodeBson(blob);
      } else if (matcher_reads_alone) {
        doc = DecodeFirstBsonMembers(blob, *decode_fields);
      } else {
        doc = DecodeBsonMembers(blob, *decode_fields);
      }
      if (!doc) return std::unexpected(doc.error());
      // Reached only when the whole document was decoded: with a list of members to decode,
      // `split` has already done both.
      if (keep) {
        auto trimmed = KeepBsonMembers(blob, *keep);
        if (!trimmed) return std::unexpected(trimmed.error());
        kept = std::move(*trimmed);
        blob = kept;
      }
    }
    if (!match_all && !matcher.Matches(*doc, ctx)) continue;
    // The shape of f decides whether it is given the stored bytes; callers that want just the
    // document take two arguments.
    if constexpr (std::is_invocable_v<F&, std::int64_t, Document&&, std::string_view>) {
      if (!f(ctx.row_id, std::move(*doc), blob)) break;
    } else {
      if (!f(ctx.row_id, std::move(*doc))) break;
    }
  }
  return Ok();
}

// ---- reads -----------------------------------------------------------------------------

namespace {

// What a find settles before it reads: the filter's matcher, the projection, the sort, and
// whether the sort runs here (an order by id alone is the store's own order, id_order).
struct CompiledFind {
  Matcher matcher;
  Projection projection;
  SortSpec sort;
  // Set when the order is not by _id alone: skip and limit must then wait until all matches are
  // read and sorted.
  bool sort_here = false;
  // 1 for ascending, -1 for descending, 0 when SQL is to give no order.
  int id_order = 0;
};

// Runs before any row is read, so a bad filter, projection, sort or range fails without a partial
// answer.
Result<CompiledFind> CompileFind(const Document& filter, const FindOptions& options) {
  auto matcher = Matcher::Compile(filter);
  if (!matcher) return std::unexpected(matcher.error());
  auto projection = Projection::Compile(options.projection, false);
  if (!projection) return std::unexpected(projection.error());
  Collation collation;
  if (options.collation) {
    auto c = Collation::FromDocument(*options.collation);
    if (!c) return std::unexpected(c.error());
    collation = *c;
  }
  auto sort = SortSpec::Compile(options.sort, collation);
  if (!sort) return std::unexpected(sort.error());
  // Callers cast limit to an unsigned size, where a negative value would turn into a huge one.
  if (options.skip < 0 || options.limit < 0)
    return Fail("skip and limit must not be negative", ErrorKind::kInvalidArgument);
  int id_order = 0;
  // IdOnlySort sets id_order as it answers. {_id: -1} gives sort_here false and id_order -1;
  // {name: 1} gives true and 0; an empty sort gives false and 0.
  bool sort_here = !sort->empty() && !IdOnlySort(options.sort, &id_order);
  return CompiledFind{std::move(*matcher), std::move(*projection), std::move(*sort), sort_here,
                      id_order};
}

}  // namespace

Result<std::vector<Document>> EmbeddedCollection::Find(const Document& filter,
                                                       const FindOptions& options) {
  auto compiled = CompileFind(filter, options);
  if (!compiled) return std::unexpected(compiled.error());
  auto& [matcher, projection, sort, sort_here, id_order] = *compiled;

  // An inclusion projection reads only its own members (and those the sort reads) out of
  // each stored document.
  std::optional<std::vector<std::string>> fields = projection.Fields();
  // A sort may read members that the projection leaves out. Asking for name ordered by age decodes
  // both; the projection at the end takes age away again.
  if (fields && sort_here) sort.CollectFields(*fields);

  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  std::vector<Document> docs;
  std::int64_t skip = options.skip;
  auto limit = static_cast<std::size_t>(options.limit);
  auto s =
      ForEachMatch(**conn, matcher, filter, fields, id_order, [&](std::int64_t, Document&& doc) {
        // The first rows read need not be the first in order, so with a sort here everything is
        // gathered and skip and limit are applied afterwards.
        if (sort_here) {
          docs.push_back(std::move(doc));
          return true;
        }
        if (skip > 0) {
          --skip;
          return true;
        }
        docs.push_back(std::move(doc));
        // A limit of 0 means none. With skip 2 and limit 3 the walk passes over two matches, keeps
        // three and stops at the fifth.
        return limit == 0 || docs.size() < limit;
      });
  if (!s) return std::unexpected(s.error());
  if (sort_here) {
    sort.Sort(docs);
    // A skip beyond the end is cut to the number of documents, which leaves an empty answer.
    auto from = std::min(docs.size(), static_cast<std::size_t>(options.skip));
    docs.erase(docs.begin(), docs.begin() + static_cast<std::ptrdiff_t>(from));
    if (limit && docs.size() > limit) docs.resize(limit);
  }
  // Applied last, because the sort above may need members that it removes.
  if (!projection.empty()) {
    for (auto& d : docs) {
      auto p = projection.Apply(d);
      if (!p) return std::unexpected(p.error());
      d = std::move(*p);
    }
  }
  return docs;
}

namespace {

// A projection that only names members to include: leaving it unapplied gives documents that
// hold at least what it asks for.
bool IncludesOnly(const Document& projection) {
  // {name: 1} and {name: true} pass, and so does an empty projection, which asks for everything.
  // {name: 0} does not: left unapplied, it would hand out the member it was meant to hide.
  for (const auto& f : projection) {
    if (f.key.empty() || f.key[0] == '$') return false;
    const Value& v = f.value;
    // The type is tested before the value is read; a string or a document as the value counts as
    // not included.
    const bool included = v.type() == Type::kBool ? v.AsBool() : v.IsNumber() && v.AsDouble() != 0;
    if (!included) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<std::string>> EmbeddedCollection::FindBson(const Document& filter,
                                                              const FindOptions& options) {
  // Projections that do more than include members have to reshape documents, which the stored
  // bytes cannot give; the base class takes those.
  if (!IncludesOnly(options.projection)) return Collection::FindBson(filter, options);
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  return FindBsonOn(**conn, filter, options);
}

namespace {

// What a find's answer depends on besides the stored documents: the filter and the options,
// each document with its length first.
std::string FindKey(const Document& filter, const FindOptions& options) {
  // The order of members is part of the key, so {a: 1, b: 2} and {b: 2, a: 1} are kept as two
  // answers. That costs a second read but cannot give a wrong one.
  std::string key = EncodeBson(filter);
  key += EncodeBson(options.projection);
  key += EncodeBson(options.sort);
  // Two finds that differ only in skip or limit have different answers. The numbers take a fixed
  // eight bytes each, so the collation can follow or be absent without one key reading as another.
  for (std::int64_t n : {options.skip, options.limit}) {
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
  }
  if (options.collation) key += EncodeBson(*options.collation);
  return key;
}

}  // namespace

// Tries the cache twice: first by the stamp alone, which needs no connection, then by the data
// version seen inside a read transaction. Only when both miss are the documents read, and then
// kept for the next caller. The result is shared and const, so callers must not expect a copy of
// their own.
Result<std::shared_ptr<const std::vector<std::string>>> EmbeddedCollection::FindBsonShared(
    const Document& filter, const FindOptions& options) {
  if (!IncludesOnly(options.projection)) return Collection::FindBsonShared(filter, options);
  const std::string key = FindKey(filter, options);
  // Read before the read transaction begins (KeptFinds).
  const std::optional<WalStamp> stamp = pool_->Stamp();
  if (auto kept = kept_finds_.FindAt(key, stamp)) return kept;
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  // The version and the documents, if they are read, come from one state of the file.
  auto read = ReadTransaction::Begin(**conn);
  if (!read) return std::unexpected(read.error());
  auto version = (*conn)->DataVersion();
  if (!version) return std::unexpected(version.error());
  // The version is looked up together with the connection that reported it, so that the same
  // number from another connection is not taken for the same state.
  const std::uint64_t connection = (*conn)->serial();
  if (auto kept = kept_finds_.Find(key, connection, *version, stamp)) return kept;
  auto docs = FindBsonOn(**conn, filter, options);
  if (!docs) return std::unexpected(docs.error());
  // The stamp is older than the transaction. If a writer commits between the two, newer documents
  // are kept under the older stamp, and the next lookup by stamp just misses. Taken the other way
  // round, old documents could be found under the new stamp.
  return kept_finds_.Keep(key, connection, *version, std::move(*docs), stamp);
}

// Takes the connection from its caller, so that FindBsonShared can run it inside the read
// transaction in which it read the version.
Result<std::vector<std::string>> EmbeddedCollection::FindBsonOn(Connection& conn,
                                                                const Document& filter,
                                                                const FindOptions& options) {
  auto compiled = CompileFind(filter, options);
  if (!compiled) return std::unexpected(compiled.error());
  auto& [matcher, projection, sort, sort_here, id_order] = *compiled;
  // Only what the filter and the sort read is decoded; of the stored bytes, the top-level
  // members the projection names are handed on (all of them without one).
  std::vector<std::string> fields;
  // Without a sort here the list stays empty, and only what the matcher reads is decoded.
  if (sort_here) sort.CollectFields(fields);
  const std::optional<std::vector<std::string>> kept = projection.Fields();

  std::vector<std::string> out;
  // The sort keys of each document with its bytes: the decoded document is not needed once its
  // keys are taken.
  std::vector<std::pair<std::vector<Value>, std::string>> keyed;
  std::int64_t skip = options.skip;
  auto limit = static_cast<std::size_t>(options.limit);
  auto s = ForEachMatch(
      conn, matcher, filter, fields, id_order,
      [&](std::int64_t, Document&& doc, std::string_view bytes) {
        // With a sort here the skip is applied to the sorted list below; counting it here as well
        // would drop documents twice.
        if (!sort_here && skip > 0) {
          --skip;
          return true;
        }
        if (sort_here) {
          // The bytes are a view that ends with the row, so they are copied.
          keyed.emplace_back(sort.KeyOf(doc), std::string(bytes));
          return true;
        }
        out.emplace_back(bytes);
        return limit == 0 || out.size() < limit;
      },
      kept);
  if (!s) return std::unexpected(s.error());
  if (sort_here) {
    // As Find sorts: stably, by keys computed once a document.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return sort.CompareKeys(a.first, b.first) < 0;
    });
    auto from = std::min(keyed.size(), static_cast<std::size_t>(options.skip));
    // With 10 matches, skip 8 and limit 5, from is 8 and to is the smaller of 10 and 13, so two
    // documents are returned.
    auto to = limit ? std::min(keyed.size(), from + limit) : keyed.size();
    out.reserve(to - from);
    for (auto i = from; i < to; ++i) out.push_back(std::move(keyed[i].second));
  }
  return out;
}

Status EmbeddedCollection::VisitBson(const Document& filter, const FindOptions& options,
                                     const std::function<bool(std::string_view)>& visit) {
  return Visit(filter, options, visit, false);
}

Status EmbeddedCollection::VisitBsonWithoutWaiting(
    const Document& filter, const FindOptions& options,
    const std::function<bool(std::string_view)>& visit) {
  return Visit(filter, options, visit, true);
}

// Hands out the bytes while the statement is still on that row, with no list of documents in
// between. The view holds only during the call to `visit`, and a false from it ends the walk
// without an error.
Status EmbeddedCollection::Visit(const Document& filter, const FindOptions& options,
                                 const std::function<bool(std::string_view)>& visit,
                                 bool without_waiting) {
  // Other projections, and documents sorted here (all read before the first is handed out),
  // go through FindBson.
  auto through_find = [&]() -> Status {
    // Other ways to read may wait, so a caller that must not is told that the read would.
    if (without_waiting) return std::unexpected(ReadWouldWaitError());
    return Collection::VisitBson(filter, options, visit);
  };
  if (!IncludesOnly(options.projection)) return through_find();
  auto compiled = CompileFind(filter, options);
  if (!compiled) return std::unexpected(compiled.error());
  if (compiled->sort_here) return through_find();
  auto& [matcher, projection, sort, sort_here, id_order] = *compiled;
  const std::optional<std::vector<std::string>> kept = projection.Fields();
  auto walk = [&](Connection& conn) -> Status {
    // Counted inside the walk, so that a run starts from the caller's skip and not from what an
    // earlier one left.
    std::int64_t skip = options.skip;
    const auto limit = static_cast<std::size_t>(options.limit);
    std::size_t visited = 0;
    return ForEachMatch(
        conn, matcher, filter, std::vector<std::string>{}, id_order,
        [&](std::int64_t, Document&&, std::string_view bytes) {
          if (skip > 0) {
            --skip;
            return true;
          }
          ++visited;
          // The document is handed out before the limit is tested, so the last one allowed is
          // still visited: with limit 2 the second call makes visited 2 and ends the walk.
          return visit(bytes) && (limit == 0 || visited < limit);
        },
        kept);
  };
  if (without_waiting) return ReadWithoutWaiting(*pool_, walk);
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  return walk(**conn);
}

// Returns whether the document is there and calls `visit` only if it is. `key` must come from
// EncodeKey, since it is compared with the stored id byte by byte. A missing table reads as a
// missing document.
Result<bool> EmbeddedCollection::ReadById(Connection& conn, std::string_view key,
                                          const std::function<void(std::string_view)>& visit) {
  // The statement is kept by the connection: only the key is bound.
  auto st = conn.Prepare(by_id_sql_);
  if (!st) {
    auto missing = MissingTableOr(conn, st.error());
    if (!missing) return std::unexpected(missing.error());
    return false;
  }
  (*st)->BindBlob(1, key);
  // One step is enough, as the id column is unique.
  auto row = (*st)->Step();
  if (!row) {
    // The table may have gone since the statement was kept.
    auto missing = MissingTableOr(conn, row.error());
    if (!missing) return std::unexpected(missing.error());
    return false;
  }
  if (*row) visit((*st)->ColumnBlob(0));
  return *row;
}

Result<bool> EmbeddedCollection::VisitBsonByIdWithoutWaiting(
    const Value& id, const std::function<void(std::string_view)>& visit) {
  // An id whose key may stand for other values (or a document that may hold operators) is
  // read through the filter.
  if (!KeyComparable(id) || id.IsDocument()) {
    return Collection::VisitBsonByIdWithoutWaiting(id, visit);
  }
  // The same encoding that Write::Insert puts in the id column, so equal ids meet as equal bytes.
  const std::string key = EncodeKey(id);
  return ReadWithoutWaiting(*pool_, [&](Connection& conn) { return ReadById(conn, key, visit); });
}

// Does for one id what FindBsonShared does for a filter, with a cache of its own keyed by the
// encoded id, but refuses instead of waiting when no connection is idle or a lock is held.
Result<std::shared_ptr<const std::vector<std::string>>>
EmbeddedCollection::FindBsonSharedByIdWithoutWaiting(const Value& id) {
  if (!KeyComparable(id) || id.IsDocument()) {
    return Collection::FindBsonSharedByIdWithoutWaiting(id);
  }
  const std::string key = EncodeKey(id);
  // Read before the read transaction begins (KeptFinds): while the file is unchanged, the
  // kept document is answered without a connection or a transaction.
  const std::optional<WalStamp> stamp = pool_->Stamp();
  if (auto kept = kept_by_id_.FindAt(key, stamp)) return kept;
  return ReadWithoutWaiting(
      *pool_, [&](Connection& conn) -> Result<std::shared_ptr<const std::vector<std::string>>> {
        // The version and the document, if it is read, come from one state of the file.
        auto read = ReadTransaction::Begin(conn);
        if (!read) return std::unexpected(read.error());
        auto version = conn.DataVersion();
        if (!version) return std::unexpected(version.error());
        // Looked up once more: the stamp may not have matched although this connection still sees
        // the version under which the document was kept.
        if (auto kept = kept_by_id_.Find(key, conn.serial(), *version, stamp)) return kept;
        std::vector<std::string> docs;
        auto found = ReadById(conn, key, [&](std::string_view bytes) { docs.emplace_back(bytes); });
        if (!found) return std::unexpected(found.error());
        // A document that was not found is kept as an empty list, so a repeated question for a
        // missing id is answered from the cache too.
        return kept_by_id_.Keep(key, conn.serial(), *version, std::move(docs), stamp);
      });
}

Result<std::int64_t> EmbeddedCollection::Count(const Document& filter,
                                               const CountOptions& options) {
  auto matcher = Matcher::Compile(filter);
  if (!matcher) return std::unexpected(matcher.error());
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  std::int64_t n = 0;
  // The empty list asks for no members, so only what the filter reads is decoded.
  auto s = ForEachMatch(**conn, *matcher, filter, std::vector<std::string>{}, 0,
                        [&](std::int64_t, Document&&) {
                          ++n;
                          // Counting stops once the answer is certain. With skip 2 and limit 3 it
                          // ends at the fifth match, and 5 - 2 gives 3.
                          return options.limit == 0 || n < options.skip + options.limit;
                        });
  if (!s) return std::unexpected(s.error());
  // With fewer matches than skip the difference is negative, and the count is 0.
  n = std::max<std::int64_t>(0, n - options.skip);
  if (options.limit) n = std::min(n, options.limit);
  return n;
}

Result<std::vector<Value>> EmbeddedCollection::Distinct(std::string_view field,
                                                        const Document& filter) {
  auto matcher = Matcher::Compile(filter);
  if (!matcher) return std::unexpected(matcher.error());
  if (field.empty())
    return Fail("FieldPath cannot be constructed with empty string", ErrorKind::kInvalidArgument);
  auto parts = SplitPath(field);
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  // Values are told apart by their encoded keys, so those that encode alike are listed once.
  std::unordered_set<std::string> seen;
  std::vector<Value> out;
  auto add = [&](const Value& v) {
    if (seen.insert(EncodeKey(v)).second) out.push_back(v);
  };
  // Only the top-level member at the head of the path is decoded: for a.b that is a, which holds
  // all that the path can reach.
  auto s = ForEachMatch(**conn, *matcher, filter, std::vector<std::string>{parts[0]}, 0,
                        [&](std::int64_t, Document&& doc) {
                          VisitQueryPathInDoc(doc, parts, 0, false, [&](const Value* v) {
                            if (!v) return false;
                            // An array counts as its elements, one level deep: ["a", ["b"]] adds
                            // "a" and the array ["b"].
                            if (v->IsArray()) {
                              for (const auto& e : v->AsArray()) add(e);
                            } else {
                              add(*v);
                            }
                            return false;
                          });
                          return true;
                        });
  if (!s) return std::unexpected(s.error());
  // Rows come in no set order, so the values are sorted to give the same answer each time.
  std::sort(out.begin(), out.end(),
            [](const Value& a, const Value& b) { return Compare(a, b) < 0; });
  return out;
}

// Runs the whole pipeline before it returns. The cursor holds finished documents in memory, so it
// needs neither the connection nor a read left open.
Result<std::unique_ptr<Cursor>> EmbeddedCollection::Aggregate(const std::vector<Document>& stages,
                                                              const AggregateOptions&) {
  auto pipeline = Pipeline::Compile(stages);
  if (!pipeline) return std::unexpected(pipeline.error());
  // A match at the head of the pipeline is used as the filter of the walk, so that SQL can narrow
  // the rows. Without one the empty filter lets every document through.
  Document leading = pipeline->leading_match() ? *pipeline->leading_match() : Document{};
  auto matcher = Matcher::Compile(leading);
  if (!matcher) return std::unexpected(matcher.error());
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto docs = pipeline->Run([&](const Pipeline::Sink& sink) {
    // The pipeline names the members it needs, so the rest of each document is not decoded.
    return ForEachMatch(**conn, *matcher, leading, pipeline->needed_fields(), 0,
                        [&](std::int64_t, Document&& doc) { return sink(std::move(doc)); });
  });
  if (!docs) return std::unexpected(docs.error());
  return std::unique_ptr<Cursor>(std::make_unique<VectorCursor>(std::move(*docs)));
}

// ---- writes ----------------------------------------------------------------------------

struct EmbeddedCollection::Write {
  // Both are references, so a Write must not outlive the call it serves. Its methods neither begin
  // nor commit: the caller holds a transaction on this same connection.
  EmbeddedCollection& c;
  Connection& conn;
  std::vector<IndexInfo> indexes;
  // Points into `indexes`, so it is stale once that list grows, until FindText runs again. While
  // it is null, StoreText and Remove leave the text table alone.
  const IndexInfo* text = nullptr;

  // Makes the table if it is missing, so the other methods can count on it. `text` is still null
  // in the result: a caller that changes documents must call FindText next.
  static Result<Write> Begin(EmbeddedCollection& c, Connection& conn) {
    auto s = c.EnsureTable(conn);
    if (!s) return std::unexpected(s.error());
    auto idx = c.Indexes(conn);
    if (!idx) return std::unexpected(idx.error());
    Write w{c, conn, std::move(*idx), nullptr};
    return w;
  }
  void FindText() {
    text = nullptr;
    for (const auto& i : indexes) {
      if (i.text) text = &i;
    }
  }

  // The duplicate-key error for a unique violation while storing `doc`.
  Error Duplicate(const Error& e, const Document& doc) {
    // Assumes the clash is on _id unless SQLite's message names an index, as it does for an index
    // on an expression.
    std::string index = "_id_";
    Document keys{{"_id", 1}};
    auto pos = e.message.find("index '");
    if (pos != std::string::npos) {
      // Skips the seven characters of "index '" and cuts at the closing quote. For a collection
      // users, 'x.users.name_1' gives x.users.name_1, and without the prefix name_1.
      std::string full = e.message.substr(pos + 7);
      full = full.substr(0, full.find('\''));
      std::string prefix = "x." + c.name_ + ".";
      if (full.starts_with(prefix)) index = full.substr(prefix.size());
      for (const auto& i : indexes) {
        if (i.name == index) keys = i.keys;
      }
    }
    std::string key_text = "{ ";
    bool first = true;
    for (const auto& k : keys) {
      if (!first) key_text += ", ";
      first = false;
      // A member the document lacks is shown as null, so a clash on a missing name reads { name:
      // null }.
      const Value* v = LookupPath(doc, SplitPath(k.key));
      key_text += k.key + ": " + (v ? ToExtendedJson(*v) : "null");
    }
    key_text += " }";
    return DuplicateKeyError(c.db_name_ + "." + c.name_, index, key_text);
  }

  // Keeps the text table in step with the document under the same row id. `replace` must be true
  // when the row may already have text, so that the old entry goes first.
  Status StoreText(std::int64_t row_id, const Document& doc, bool replace) {
    if (!text) return Ok();
    if (replace) {
      auto del = conn.Prepare("DELETE FROM " + c.fts_ + " WHERE rowid = ?");
      if (!del) return std::unexpected(del.error());
      (*del)->BindInt(1, row_id);
      auto r = (*del)->Step();
      if (!r) return std::unexpected(r.error());
    }
    std::string body = TextContent(doc, text->keys);
    // A document without text gets no entry. When it replaces one that had text, the old entry is
    // already gone here.
    if (body.empty()) return Ok();
    auto ins = conn.Prepare("INSERT INTO " + c.fts_ + "(rowid, body) VALUES (?, ?)");
    if (!ins) return std::unexpected(ins.error());
    (*ins)->BindInt(1, row_id);
    (*ins)->BindText(2, body);
    auto r = (*ins)->Step();
    if (!r) return std::unexpected(r.error());
    return Ok();
  }

  // With a text index this is two writes. If the second fails the first still stands, so the
  // caller must undo both through a savepoint or by ending the transaction without a commit.
  Result<Value> Insert(Document doc) {
    auto v = ValidateStoredKeys(doc);
    if (!v) return std::unexpected(v.error());
    auto with_id = WithIdFirst(std::move(doc));
    if (!with_id) return std::unexpected(with_id.error());
    // Copied out because it is also the result: when the document came without an _id, this is how
    // the caller learns the new one.
    const Value id = *with_id->Get("_id");
    std::string key = EncodeKey(id);
    std::string bytes = EncodeBson(*with_id);
    auto st = conn.Prepare("INSERT INTO " + c.table_ + "(id, doc) VALUES (?, ?)");
    if (!st) return std::unexpected(st.error());
    (*st)->BindBlob(1, key);
    (*st)->BindBlob(2, bytes);
    auto r = (*st)->Step();
    if (!r) {
      // The error is built from with_id, as doc has been moved from by now.
      if (IsUniqueViolation(r.error())) return std::unexpected(Duplicate(r.error(), *with_id));
      return std::unexpected(r.error());
    }
    // The row id is read before StoreText runs, since an insert into the text table would change
    // the connection's last row id.
    auto s = StoreText(conn.LastInsertRowId(), *with_id, false);
    if (!s) return std::unexpected(s.error());
    return id;
  }

  Status Replace(std::int64_t row_id, const Document& doc) {
    auto v = ValidateStoredKeys(doc);
    if (!v) return v;
    // The key is written again along with the bytes, so that the id column and the _id inside the
    // document agree. A document without _id gets the key of null.
    std::string key = EncodeKey(doc.Has("_id") ? *doc.Get("_id") : Value());
    std::string bytes = EncodeBson(doc);
    auto st = conn.Prepare("UPDATE " + c.table_ + " SET id = ?, doc = ? WHERE rowid = ?");
    if (!st) return std::unexpected(st.error());
    (*st)->BindBlob(1, key);
    (*st)->BindBlob(2, bytes);
    (*st)->BindInt(3, row_id);
    auto r = (*st)->Step();
    if (!r) {
      if (IsUniqueViolation(r.error())) return std::unexpected(Duplicate(r.error(), doc));
      return std::unexpected(r.error());
    }
    // The row may have text from its former content, hence true.
    return StoreText(row_id, doc, true);
  }

  Status Remove(std::int64_t row_id) {
    auto st = conn.Prepare("DELETE FROM " + c.table_ + " WHERE rowid = ?");
    if (!st) return std::unexpected(st.error());
    (*st)->BindInt(1, row_id);
    auto r = (*st)->Step();
    if (!r) return std::unexpected(r.error());
    // SQLite does not tie the text table to the documents, so its entry has to be removed here; a
    // leftover would be found as a hit for a row that is gone.
    if (text) {
      auto del = conn.Prepare("DELETE FROM " + c.fts_ + " WHERE rowid = ?");
      if (!del) return std::unexpected(del.error());
      (*del)->BindInt(1, row_id);
      auto d = (*del)->Step();
      if (!d) return std::unexpected(d.error());
    }
    return Ok();
  }

  using Matches = std::vector<std::pair<std::int64_t, Document>>;
  // Reads the matches into memory before anything is written, since changing rows while a
  // statement walks the same table could make it meet a row twice or miss one. Whole documents are
  // decoded, because an update must write back every member.
  Result<Matches> Select(const Matcher& m, const Document& filter, bool first_only) {
    Matches out;
    auto s = c.ForEachMatch(conn, m, filter, std::nullopt, 0, [&](std::int64_t row, Document&& d) {
      out.emplace_back(row, std::move(d));
      return !first_only;
    });
    if (!s) return std::unexpected(s.error());
    return out;
  }

  // Applies the update to a copy; stores it when it changed. Returns whether it changed.
  Result<bool> ApplyTo(std::int64_t row, const Document& old_doc, const Updater& u, Document* out) {
    Document doc = old_doc;
    auto s = u.Apply(doc);
    if (!s) return std::unexpected(s.error());
    // Compares encoded bytes, so a change of number type or of member order counts as a change.
    // Setting a member to the value it has does not: the row is not written, and the update counts
    // as matched but not modified.
    bool changed = EncodeBson(doc) != EncodeBson(old_doc);
    if (changed) {
      auto r = Replace(row, doc);
      if (!r) return std::unexpected(r.error());
    }
    // Filled whether or not the document changed, so that FindAndModify can return it in both
    // cases.
    if (out) *out = std::move(doc);
    return changed;
  }

  // Builds the new document from what the filter gives and then applies the update to it, for when
  // nothing matched.
  Result<Value> Upsert(const Document& filter, const Updater& u, Document* out) {
    Document doc = SeedFromFilter(filter);
    // A replacement brings its own members, so only the _id is taken from the seed. A seed of
    // {_id: 7, name: "a"} replaced by {x: 1} starts as {_id: 7}, without name.
    if (u.is_replacement()) {
      Document seed;
      if (const Value* id = doc.Get("_id")) seed.Append("_id", *id);
      doc = std::move(seed);
    }
    auto s = u.Apply(doc);
    if (!s) return std::unexpected(s.error());
    auto with_id = WithIdFirst(std::move(doc));
    if (!with_id) return std::unexpected(with_id.error());
    // Taken after the id has been put in, so that the caller sees the document as stored; it
    // counts only if the insert below succeeds.
    if (out) *out = *with_id;
    return Insert(std::move(*with_id));
  }

  Result<UpdateResult> Update(const Document& filter, const Matcher& m, const Updater& u,
                              bool upsert, bool multi) {
    // An update of one document stops reading at the first match.
    auto matches = Select(m, filter, !multi);
    if (!matches) return std::unexpected(matches.error());
    UpdateResult result;
    if (matches->empty()) {
      if (!upsert) {
        // Nothing matched: an update of one reports not found, an update of many returns zero
        // counts. BulkWrite relies on this and forgives the first.
        if (!multi) return std::unexpected(NotFoundError());
        return result;
      }
      auto id = Upsert(filter, u, nullptr);
      if (!id) return std::unexpected(id.error());
      result.upserted_id = *id;
      return result;
    }
    // A failure here leaves the rows already updated in the open transaction, so the caller must
    // not commit them as they are.
    for (auto& [row, doc] : *matches) {
      auto changed = ApplyTo(row, doc, u, nullptr);
      if (!changed) return std::unexpected(changed.error());
      ++result.matched;
      if (*changed) ++result.modified;
    }
    return result;
  }

  Result<std::int64_t> Delete(const Document& filter, const Matcher& m, bool multi) {
    // Only what the filter reads is decoded: a document that no longer reads as a whole
    // (nested too deeply) can still be removed by its _id.
    std::vector<std::int64_t> rows;
    auto found = c.ForEachMatch(conn, m, filter, std::vector<std::string>{}, 0,
                                [&](std::int64_t row, Document&&) {
                                  rows.push_back(row);
                                  // Goes on only for a delete of many; otherwise the first match
                                  // ends the walk.
                                  return multi;
                                });
    if (!found) return std::unexpected(found.error());
    if (rows.empty() && !multi) return std::unexpected(NotFoundError());
    // Removal starts after the walk has ended, so no row disappears under an open read.
    for (auto row : rows) {
      auto s = Remove(row);
      if (!s) return std::unexpected(s.error());
    }
    return static_cast<std::int64_t>(rows.size());
  }
};

namespace {

// Runs `op` inside one write transaction and commits when it succeeds.
template <class Op>
auto InTransaction(Pool& pool, Op&& op) -> decltype(op(std::declval<Connection&>())) {
  // The checks on filter and update belong before this call, so that bad input does not cost a
  // write transaction. `txn` is declared after `conn` and so is destroyed first, while the
  // connection is still on lease.
  auto conn = pool.Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto txn = Transaction::Begin(**conn);
  if (!txn) return std::unexpected(txn.error());
  auto result = op(**conn);
  // Leaves without a commit, so nothing that op wrote before it failed is stored.
  if (!result) return result;
  auto c = txn->Commit();
  if (!c) return std::unexpected(c.error());
  return result;
}

}  // namespace

Result<Value> EmbeddedCollection::InsertOne(Document doc) {
  return InTransaction(*pool_, [&](Connection& conn) -> Result<Value> {
    auto w = Write::Begin(*this, conn);
    if (!w) return std::unexpected(w.error());
    // Must come before the insert: without it `text` is null, and the document would be stored but
    // not found by a text search.
    w->FindText();
    return w->Insert(std::move(doc));
  });
}

// Does not use InTransaction, because a failure here still commits what came before it. If the
// second of three documents is a duplicate, the first stays, the third is not tried, and the error
// is returned.
Result<std::vector<Value>> EmbeddedCollection::InsertMany(std::vector<Document> docs) {
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto txn = Transaction::Begin(**conn);
  if (!txn) return std::unexpected(txn.error());
  auto w = Write::Begin(*this, **conn);
  if (!w) return std::unexpected(w.error());
  w->FindText();
  std::vector<Value> ids;
  ids.reserve(docs.size());
  // Ordered: what was inserted before a failure stays. Without a text index an insert writes
  // with one statement, which SQLite undoes by itself when it fails; only the two writes of
  // an insert with a text index need a savepoint to be undone together.
  const bool savepoints = w->text != nullptr;
  for (auto& d : docs) {
    if (savepoints) {
      auto s = txn->Savepoint();
      if (!s) return std::unexpected(s.error());
    }
    auto id = w->Insert(std::move(d));
    if (!id) {
      // With savepoints the failed insert may be half done, so only what came before its savepoint
      // is committed.
      auto c = savepoints ? txn->CommitBeforeSavepoint() : txn->Commit();
      if (!c) return std::unexpected(c.error());
      return std::unexpected(id.error());
    }
    if (savepoints) {
      auto rel = txn->Release();
      if (!rel) return std::unexpected(rel.error());
    }
    ids.push_back(std::move(*id));
  }
  auto c = txn->Commit();
  if (!c) return std::unexpected(c.error());
  return ids;
}

Result<UpdateResult> EmbeddedCollection::Update(const Document& filter, const Document& update,
                                                bool upsert, bool multi, bool replacement) {
  auto matcher = Matcher::Compile(filter);
  if (!matcher) return std::unexpected(matcher.error());
  auto updater = Updater::Compile(update, replacement);
  if (!updater) return std::unexpected(updater.error());
  // Being asked for a replacement is not enough: the document itself must be free of operators.
  if (replacement && !updater->is_replacement()) {
    return Fail("Replacement document must not contain update operators",
                ErrorKind::kInvalidArgument);
  }
  return InTransaction(*pool_, [&](Connection& conn) -> Result<UpdateResult> {
    auto w = Write::Begin(*this, conn);
    if (!w) return std::unexpected(w.error());
    w->FindText();
    return w->Update(filter, *matcher, *updater, upsert, multi);
  });
}

Result<UpdateResult> EmbeddedCollection::UpdateOne(const Document& filter, const Document& update,
                                                   bool upsert) {
  return Update(filter, update, upsert, false, false);
}

Result<UpdateResult> EmbeddedCollection::UpdateMany(const Document& filter, const Document& update,
                                                    bool upsert) {
  return Update(filter, update, upsert, true, false);
}

Result<UpdateResult> EmbeddedCollection::ReplaceOne(const Document& filter,
                                                    const Document& replacement, bool upsert) {
  return Update(filter, replacement, upsert, false, true);
}

Result<std::int64_t> EmbeddedCollection::Delete(const Document& filter, bool multi) {
  auto matcher = Matcher::Compile(filter);
  if (!matcher) return std::unexpected(matcher.error());
  return InTransaction(*pool_, [&](Connection& conn) -> Result<std::int64_t> {
    auto w = Write::Begin(*this, conn);
    if (!w) return std::unexpected(w.error());
    w->FindText();
    return w->Delete(filter, *matcher, multi);
  });
}

Result<std::int64_t> EmbeddedCollection::DeleteOne(const Document& filter) {
  return Delete(filter, false);
}

Result<std::int64_t> EmbeddedCollection::DeleteMany(const Document& filter) {
  return Delete(filter, true);
}

// Finds, changes and returns one document inside a single write transaction, so no other writer
// can come between the read and the change.
Result<Document> EmbeddedCollection::FindAndModify(const FindAndModifyRequest& req) {
  auto matcher = Matcher::Compile(req.query);
  if (!matcher) return std::unexpected(matcher.error());
  auto sort = SortSpec::Compile(req.sort);
  if (!sort) return std::unexpected(sort.error());
  auto projection = Projection::Compile(req.fields, false);
  if (!projection) return std::unexpected(projection.error());
  // The two are equal when both are given or neither is, and both cases are refused: remove
  // without an update and an update without remove are what remains.
  if (req.remove == req.update.has_value()) {
    return Fail("Either an update or remove=true must be specified", ErrorKind::kInvalidArgument);
  }
  std::optional<Updater> updater;
  if (req.update) {
    // Whether the update is a replacement is not checked afterwards, as Update does, so both forms
    // are accepted here.
    auto u = Updater::Compile(*req.update, true);
    if (!u) return std::unexpected(u.error());
    updater = std::move(*u);
  }
  auto answer = InTransaction(*pool_, [&](Connection& conn) -> Result<Document> {
    auto w = Write::Begin(*this, conn);
    if (!w) return std::unexpected(w.error());
    w->FindText();
    // Without a sort the first match will do. With one, all matches are read, since the first in
    // order may be read last.
    auto matches = w->Select(*matcher, req.query, sort->empty());
    if (!matches) return std::unexpected(matches.error());
    if (matches->empty()) {
      // A removal has no updater and so nothing to insert.
      if (!req.upsert || !updater) return std::unexpected(NotFoundError());
      Document inserted;
      auto id = w->Upsert(req.query, *updater, &inserted);
      if (!id) return std::unexpected(id.error());
      // There was no document before the insert, so a caller who asks for the old one gets an
      // empty document.
      return req.return_new ? inserted : Document{};
    }
    if (!sort->empty()) {
      // Stable, so documents that compare equal keep the order in which they were read.
      std::stable_sort(matches->begin(), matches->end(), [&](const auto& a, const auto& b) {
        return sort->Compare(a.second, b.second) < 0;
      });
    }
    auto& [row, doc] = matches->front();
    if (req.remove) {
      auto s = w->Remove(row);
      if (!s) return std::unexpected(s.error());
      return std::move(doc);
    }
    Document after;
    auto changed = w->ApplyTo(row, doc, *updater, &after);
    if (!changed) return std::unexpected(changed.error());
    return req.return_new ? std::move(after) : std::move(doc);
  });
  if (!answer) return answer;
  // An empty answer stands for no old document and is returned as it is.
  if (projection->empty() || answer->empty()) return answer;
  return projection->Apply(*answer);
}

Result<BulkResult> EmbeddedCollection::BulkWrite(const std::vector<WriteModel>& models) {
  // Everything is checked before anything is written.
  struct Prepared {
    // Set unless the operation is an insert.
    std::optional<Matcher> matcher;
    // Set for updates and replacements; the switch below reads it in those cases only.
    std::optional<Updater> updater;
  };
  // One entry for each model, inserts included, so that the same index finds both in the loop
  // below.
  std::vector<Prepared> prepared;
  for (const auto& m : models) {
    Prepared p;
    if (m.kind != WriteModel::Kind::kInsert) {
      auto matcher = Matcher::Compile(m.filter);
      if (!matcher) return std::unexpected(matcher.error());
      p.matcher = std::move(*matcher);
    }
    if (m.kind == WriteModel::Kind::kUpdateOne || m.kind == WriteModel::Kind::kUpdateMany ||
        m.kind == WriteModel::Kind::kReplaceOne) {
      bool replacement = m.kind == WriteModel::Kind::kReplaceOne;
      auto u = Updater::Compile(m.document, replacement);
      if (!u) return std::unexpected(u.error());
      if (replacement && !u->is_replacement()) {
        return Fail("Replacement document must not contain update operators",
                    ErrorKind::kInvalidArgument);
      }
      p.updater = std::move(*u);
    }
    prepared.push_back(std::move(p));
  }
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto txn = Transaction::Begin(**conn);
  if (!txn) return std::unexpected(txn.error());
  auto w = Write::Begin(*this, **conn);
  if (!w) return std::unexpected(w.error());
  w->FindText();
  BulkResult result;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& m = models[i];
    auto& p = prepared[i];
    // Each operation gets its own savepoint, because it may write several rows before it fails and
    // must then be undone alone.
    auto s = txn->Savepoint();
    if (!s) return std::unexpected(s.error());
    Status op_status;
    using K = WriteModel::Kind;
    switch (m.kind) {
      case K::kInsert: {
        auto id = w->Insert(m.document);
        if (!id)
          op_status = std::unexpected(id.error());
        else
          ++result.inserted;
        break;
      }
      case K::kUpdateOne:
      case K::kUpdateMany:
      case K::kReplaceOne: {
        auto r = w->Update(m.filter, *p.matcher, *p.updater, m.upsert, m.kind == K::kUpdateMany);
        if (!r) {
          // In a batch, an update that matches nothing is not a failure.
          if (!IsNotFound(r.error())) op_status = std::unexpected(r.error());
        } else {
          result.matched += r->matched;
          result.modified += r->modified;
          if (r->upserted_id) ++result.upserted;
        }
        break;
      }
      case K::kDeleteOne:
      case K::kDeleteMany: {
        auto r = w->Delete(m.filter, *p.matcher, m.kind == K::kDeleteMany);
        if (!r) {
          // A delete of one that matches nothing comes back as not found, which a batch takes as
          // zero deleted.
          if (!IsNotFound(r.error())) op_status = std::unexpected(r.error());
        } else {
          result.deleted += *r;
        }
        break;
      }
    }
    // The first failure ends the batch. The operations before it are committed, those after it are
    // not tried, and the caller gets the error in place of the counts.
    if (!op_status) {
      if (auto c = txn->CommitBeforeSavepoint(); !c) return std::unexpected(c.error());
      return std::unexpected(op_status.error());
    }
    auto rel = txn->Release();
    if (!rel) return std::unexpected(rel.error());
  }
  auto c = txn->Commit();
  if (!c) return std::unexpected(c.error());
  return result;
}

// ---- indexes ---------------------------------------------------------------------------

namespace {

// An index as asked: its name, and its columns unless it is the text index.
struct IndexPlan {
  std::string name;
  // SQL for the column list of CREATE INDEX, in the order of the keys.
  std::string columns;
  bool text = false;
};

// Checks the key pattern and turns it into SQL without touching the database, so HasIndexes can
// use it before any write.
Result<IndexPlan> PlanIndex(const IndexSpec& spec) {
  if (spec.keys.empty()) return Fail("Index keys cannot be empty.", ErrorKind::kInvalidArgument);
  IndexPlan plan;
  for (const auto& k : spec.keys) {
    if (k.key.empty())
      return Fail("Index keys cannot be an empty field.", ErrorKind::kInvalidArgument);
    // A single text key makes the whole index a text index. The text table has no columns of its
    // own for the other keys, so `columns` then goes unused.
    if (k.value.IsString() && k.value.AsString() == "text") {
      plan.text = true;
      continue;
    }
    if (!k.value.IsNumber() || k.value.AsDouble() == 0) {
      return Fail("Values in the index key pattern can only be 1, -1 or \"text\": " +
                      ToExtendedJson(spec.keys),
                  ErrorKind::kInvalidArgument);
    }
    if (!plan.columns.empty()) plan.columns += ", ";
    // _id has a real column; other members are indexed through an expression over the stored
    // document. {name: 1, _id: -1} gives the expression for name, then id DESC.
    plan.columns += k.key == "_id" ? "id" : KeyExpression(k.key);
    if (k.value.AsDouble() < 0) plan.columns += " DESC";
  }
  plan.name = spec.name.empty() ? DefaultIndexName(spec.keys) : spec.name;
  return plan;
}

// Whether the collection's `indexes` already hold `spec` as asked (true), lack it (false), or
// hold an index it conflicts with (the error).
Result<bool> IndexPresent(const std::vector<IndexInfo>& indexes, const IndexSpec& spec,
                          const IndexPlan& plan) {
  for (const auto& i : indexes) {
    // Uniqueness is part of what was asked: the same keys with another setting are a conflict, not
    // a match.
    bool same = i.keys == spec.keys && i.unique == spec.unique;
    if (i.name == plan.name) {
      if (same) return true;
      return Fail("Index with name: " + plan.name + " already exists with different options",
                  ErrorKind::kInvalidArgument);
    }
    if (i.keys == spec.keys) {
      // The same index under another name would do the same work, yet it counts as present only
      // here, where keys and uniqueness agree; the check on the name above comes first.
      if (same) return true;
      return Fail("Index already exists with a different name: " + i.name,
                  ErrorKind::kInvalidArgument);
    }
    // A collection has one text table, so it can hold one text index.
    if (plan.text && i.text) {
      return Fail(
          "An equivalent index already exists with a different name and options. "
          "Requested index: " +
              plan.name + ", existing index: " + i.name,
          ErrorKind::kInvalidArgument);
    }
  }
  return false;
}

}  // namespace

// Says true only when nothing is left to do. A bad spec, a failed read or a conflict all give
// false: CreateIndexIn then goes through the same checks and reports the reason.
bool EmbeddedCollection::HasIndexes(Connection& conn, const std::vector<const IndexSpec*>& specs) {
  std::optional<std::vector<IndexInfo>> indexes;  // read once, when first needed
  for (const IndexSpec* spec : specs) {
    auto plan = PlanIndex(*spec);
    if (!plan) return false;
    // The table's unique id column already serves as this index.
    if (plan->name == "_id_") continue;
    if (!indexes) {
      auto read = Indexes(conn);
      if (!read) return false;
      indexes = std::move(*read);
    }
    auto present = IndexPresent(*indexes, *spec, *plan);
    if (!present || !*present) return false;
  }
  return true;
}

Status EmbeddedCollection::CreateIndex(const IndexSpec& spec) {
  // An index already there as asked needs no write transaction, nor a wait for another's.
  if (auto conn = pool_->Acquire(); conn && HasIndexes(**conn, {&spec})) return Ok();
  // The connection taken above was given back when the if ended, so this call does not hold two.
  // CreateIndexIn checks again inside the transaction, as another writer may have made the index
  // in the meantime.
  return InTransaction(*pool_, [&](Connection& conn) { return CreateIndexIn(conn, spec); });
}

// Needs a write transaction opened by the caller. It makes the SQLite object first and its row in
// _orv_indexes second, so after a failure the caller has to undo the whole, as
// EmbeddedDatabase::CreateIndexes does with a savepoint.
Status EmbeddedCollection::CreateIndexIn(Connection& conn, const IndexSpec& spec) {
  auto planned = PlanIndex(spec);
  if (!planned) return std::unexpected(planned.error());
  const auto& [name, columns, text] = *planned;
  if (name == "_id_") return Ok();
  auto w = Write::Begin(*this, conn);
  if (!w) return std::unexpected(w.error());
  auto present = IndexPresent(w->indexes, spec, *planned);
  if (!present) return std::unexpected(present.error());
  if (*present) return Ok();
  if (text) {
    // The porter stemmer lets a search for run find running, and the removal of diacritics makes é
    // match e.
    auto s = conn.Exec("CREATE VIRTUAL TABLE " + fts_ +
                       " USING fts5(body, tokenize = 'porter unicode61 remove_diacritics 2')");
    if (!s) return s;
  } else {
    auto s = conn.Exec(std::string("CREATE ") + (spec.unique ? "UNIQUE " : "") + "INDEX " +
                       IndexTable(name_, name) + " ON " + table_ + "(" + columns + ")");
    if (!s) {
      // The stored documents already hold a duplicate. Which one is not known here, so the key in
      // the message stays empty.
      if (IsUniqueViolation(s.error())) {
        return std::unexpected(DuplicateKeyError(db_name_ + "." + name_, name, "{ }"));
      }
      return s;
    }
  }
  auto ins = conn.Prepare(
      "INSERT INTO _orv_indexes(coll, name, keys, is_unique, is_text) VALUES (?, ?, ?, ?, ?)");
  if (!ins) return std::unexpected(ins.error());
  std::string keys = EncodeBson(spec.keys);
  (*ins)->BindText(1, name_);
  (*ins)->BindText(2, name);
  (*ins)->BindBlob(3, keys);
  (*ins)->BindInt(4, spec.unique ? 1 : 0);
  (*ins)->BindInt(5, text ? 1 : 0);
  auto r = (*ins)->Step();
  if (!r) return std::unexpected(r.error());
  if (text) {
    // Index what is already stored.
    w->indexes.push_back(IndexInfo{name, spec.keys, spec.unique, true});
    // The list was read before this index was made, so the index has just been added by hand.
    // FindText must run again to point at it, or StoreText below would do nothing.
    w->FindText();
    Matcher all = *Matcher::Compile(Document{});
    auto rows = w->Select(all, Document{}, false);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& [row, doc] : *rows) {
      // The text table is new and has no earlier entries to remove, hence false.
      auto s = w->StoreText(row, doc, false);
      if (!s) return s;
    }
  }
  return Ok();
}

// Removes the SQLite object and its row in _orv_indexes in one transaction. If the row stayed,
// HasIndexes would go on reporting the index, and it would not be made again.
Status EmbeddedCollection::DropIndex(std::string_view name) {
  if (name == "_id_") return Fail("cannot drop _id index", ErrorKind::kInvalidArgument);
  return InTransaction(*pool_, [&](Connection& conn) -> Status {
    auto w = Write::Begin(*this, conn);
    if (!w) return std::unexpected(w.error());
    const IndexInfo* found = nullptr;
    for (const auto& i : w->indexes) {
      if (i.name == name) found = &i;
    }
    if (!found)
      return Fail("index not found with name [" + std::string(name) + "]",
                  ErrorKind::kInvalidArgument);
    // A text index is a table of its own, while the others are indexes on the document table.
    auto s = conn.Exec(found->text ? "DROP TABLE " + fts_
                                   : "DROP INDEX " + IndexTable(name_, std::string(name)));
    if (!s) return s;
    auto del = conn.Prepare("DELETE FROM _orv_indexes WHERE coll = ? AND name = ?");
    if (!del) return std::unexpected(del.error());
    (*del)->BindText(1, name_);
    (*del)->BindText(2, name);
    auto r = (*del)->Step();
    if (!r) return std::unexpected(r.error());
    return Ok();
  });
}

Result<std::vector<IndexSpec>> EmbeddedCollection::ListIndexes() {
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto exists = TableExists(**conn);
  if (!exists) return std::unexpected(exists.error());
  std::vector<IndexSpec> out;
  // A collection that does not exist has no indexes, not even the one on _id.
  if (!*exists) return out;
  // Not recorded in _orv_indexes, so it is added here, ahead of the others.
  out.push_back(IndexSpec{Document{{"_id", 1}}, "_id_", false});
  auto idx = Indexes(**conn);
  if (!idx) return std::unexpected(idx.error());
  for (auto& i : *idx) out.push_back(IndexSpec{std::move(i.keys), std::move(i.name), i.unique});
  return out;
}

// Dropping the document table takes its SQLite indexes with it; the text table stands apart and is
// dropped by name. Both use IF EXISTS, so dropping a collection that is not there succeeds.
Status EmbeddedCollection::Drop() {
  return InTransaction(*pool_, [&](Connection& conn) -> Status {
    for (const std::string& sql :
         {"DROP TABLE IF EXISTS " + table_, "DROP TABLE IF EXISTS " + fts_}) {
      auto s = conn.Exec(sql);
      if (!s) return s;
    }
    // Left behind, these rows would make a new collection of the same name seem to have indexes
    // that are gone.
    auto del = conn.Prepare("DELETE FROM _orv_indexes WHERE coll = ?");
    if (!del) return std::unexpected(del.error());
    (*del)->BindText(1, name_);
    auto r = (*del)->Step();
    if (!r) return std::unexpected(r.error());
    return Ok();
  });
}

}  // namespace orv::platform::docstore::sqlite
