// The store's behaviour, written once and run against every engine (engine_fixture.hpp).
#include <algorithm>

#include "platform/docstore/bson.hpp"
#include "platform/docstore/query/projection.hpp"
#include "tests/support/platform/docstore_engines.hpp"

namespace orv::platform::docstore::testing {
namespace {

// Each TEST_P body runs against the engine its parameter selects, and the expected values are
// written out, so engines must agree with those values and not merely with each other. Most query
// tests start from the four documents of People and compare the sorted list of names that Names
// returns. Counts and deletions assume that a collection starts empty in each test.
class StoreBehaviour : public EngineTest {
 protected:
  // Names of the documents a filter finds, sorted.
  std::vector<std::string> Names(const std::shared_ptr<Collection>& c, const Document& filter) {
    // A failed Find is recorded as a test failure and then yields an empty list, so a case that
    // expects no names cannot pass by accident. EXPECT is used because ASSERT returns without a
    // value and cannot stand in a function that returns one.
    auto docs = c->Find(filter);
    EXPECT_TRUE(docs.has_value()) << (docs ? "" : docs.error().message);
    std::vector<std::string> names;
    if (!docs) return names;
    // Every document a filter can match needs a string member "name", because the result of Get is
    // dereferenced unchecked.
    for (const auto& d : *docs) names.push_back(d.Get("name")->AsString());
    // Filters promise no order, so expected lists have to be written alphabetically.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The four documents differ on purpose. Age is a plain integer, a 64-bit integer, a double and a
  // string; cid has an empty tags array, a null nick and no score, zip or pets; dee has no addr,
  // joined or pets. Many expected results depend on these gaps, so changing a member here means
  // tracing the tests that call this again.
  std::shared_ptr<Collection> People() {
    auto c = Coll("people");
    auto ids = c->InsertMany(Ds(R"([
      {"name": "ann", "age": 31, "score": 7.5, "tags": ["admin", "dev"], "addr": {"city": "Oslo", "zip": "0150"},
       "joined": {"$date": "2020-01-10T00:00:00Z"}, "pets": [{"kind": "cat", "age": 3}, {"kind": "dog", "age": 9}]},
      {"name": "bob", "age": {"$numberLong": "45"}, "score": 3, "tags": ["dev"], "addr": {"city": "Bergen", "zip": "5003"},
       "joined": {"$date": "2021-06-01T00:00:00Z"}, "pets": [{"kind": "dog", "age": 2}]},
      {"name": "cid", "age": 19.0, "tags": [], "addr": {"city": "oslo"}, "nick": null,
       "joined": {"$date": "2022-03-15T12:00:00Z"}},
      {"name": "dee", "age": "unknown", "score": 9, "tags": ["ops", "admin"]}
    ])"));
    EXPECT_TRUE(ids.has_value()) << (ids ? "" : ids.error().message);
    return c;
  }
};

TEST_P(StoreBehaviour, InsertedDocumentsReadBackWithEveryType) {
  auto c = Coll("types");
  // No _id is given, so the insert has to make one. The i64 value, 2 to the power 40, does not fit
  // in 32 bits, and the binary value is built with an explicit length because it begins with a
  // zero byte that would otherwise end the string.
  Document doc{{"s", "text"},
               {"i32", std::int32_t{-7}},
               {"i64", std::int64_t{1} << 40},
               {"d", 2.25},
               {"b", true},
               {"n", nullptr},
               {"t", DateTime{1589000000123}},
               {"oid", ObjectId::FromHex("5f0c1a2b3c4d5e6f70819203").value()},
               {"bin", Binary{0, std::string("\x00\x01\xff", 3)}},
               {"sub", Document{{"a", Array{1, "x", Document{{"deep", 2}}}}}}};
  auto id = c->InsertOne(doc);
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ(id->type(), Type::kObjectId);

  auto back = c->FindOne(Document{{"_id", *id}});
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->front().key, "_id");  // the new _id comes first
  // The expected document is rebuilt as the new _id followed by the original members in their
  // original order.
  Document expected{{"_id", *id}};
  for (const auto& f : doc) expected.Append(f.key, f.value);
  EXPECT_EQ(*back, expected) << ToExtendedJson(*back);
  // The type tags are checked on their own, so a change of integer width shows up however Value
  // equality treats numbers. The small -7 is the one that could be widened without losing its
  // value.
  EXPECT_EQ(back->Get("i64")->type(), Type::kInt64);
  EXPECT_EQ(back->Get("i32")->type(), Type::kInt32);
}

// A plain value matches an array that contains it, while an array operand is compared whole:
// "admin" finds ann and dee, but ["dev"] finds only bob, since ann's array has two entries. Whole
// documents compare with member order, so addr with zip before city finds nobody. Conditions on
// pets.kind and pets.age may be met by different elements: ann's cat is 3 and her dog is a dog.
// $elemMatch needs one element to meet both, and her dog aged 9 does.
TEST_P(StoreBehaviour, QueryOperators) {
  auto c = People();
  // The names are listed in sorted order, to line up with what Names returns.
  struct Case {
    const char* filter;
    std::vector<std::string> names;
  };
  // Numbers compare across their types, so $lte 45.0 finds bob's 64-bit 45, but a range never
  // crosses from numbers to strings: dee's "unknown" is left out there and is the only match for
  // $gt "a". A null operand matches a missing member as well as a stored null, hence all four
  // names for nick, while $exists finds only cid. Negations also accept documents where the
  // comparison cannot hold, so $not $gt 30 keeps dee.
  const Case cases[] = {
      {R"({"name": "bob"})", {"bob"}},
      {R"({"addr.city": "Oslo"})", {"ann"}},
      {R"({"tags": "admin"})", {"ann", "dee"}},
      {R"({"tags": ["dev"]})", {"bob"}},
      {R"({"addr": {"city": "Bergen", "zip": "5003"}})", {"bob"}},
      {R"({"addr": {"zip": "5003", "city": "Bergen"}})", {}},
      {R"({"pets.kind": "dog"})", {"ann", "bob"}},
      {R"({"age": {"$gt": 30}})", {"ann", "bob"}},
      {R"({"age": {"$gte": 19, "$lt": 31}})", {"cid"}},
      {R"({"age": {"$lte": 45.0}})", {"ann", "bob", "cid"}},
      {R"({"age": {"$gt": "a"}})", {"dee"}},
      {R"({"name": {"$gte": "bob", "$lt": "dee"}})", {"bob", "cid"}},
      {R"({"joined": {"$lt": {"$date": "2021-06-01T00:00:00Z"}}})", {"ann"}},
      {R"({"score": {"$ne": 3}})", {"ann", "cid", "dee"}},
      {R"({"score": {"$eq": 7.5}})", {"ann"}},
      {R"({"name": {"$in": ["ann", "dee", "zed"]}})", {"ann", "dee"}},
      {R"({"tags": {"$in": ["ops", "dev"]}})", {"ann", "bob", "dee"}},
      {R"({"tags": {"$nin": ["dev"]}})", {"cid", "dee"}},
      {R"({"score": {"$exists": false}})", {"cid"}},
      {R"({"nick": {"$exists": true}})", {"cid"}},
      {R"({"nick": null})", {"ann", "bob", "cid", "dee"}},
      {R"({"addr.zip": null})", {"cid", "dee"}},
      {R"({"addr.city": {"$regex": "^os", "$options": "i"}})", {"ann", "cid"}},
      {R"({"name": {"$regex": "n$"}})", {"ann"}},
      {R"({"name": {"$not": {"$regex": "^[ab]"}}})", {"cid", "dee"}},
      {R"({"age": {"$not": {"$gt": 30}}})", {"cid", "dee"}},
      {R"({"$or": [{"name": "ann"}, {"score": {"$gte": 9}}]})", {"ann", "dee"}},
      {R"({"$and": [{"tags": "dev"}, {"tags": "admin"}]})", {"ann"}},
      {R"({"pets": {"$elemMatch": {"kind": "dog", "age": {"$gt": 5}}}})", {"ann"}},
      {R"({"pets.kind": "dog", "pets.age": {"$lt": 4}})", {"ann", "bob"}},
      {R"({"tags": {"$elemMatch": {"$eq": "ops"}}})", {"dee"}},
      {R"({"tags": {"$size": 2}})", {"ann", "dee"}},
      {R"({"tags": {"$size": 0}})", {"cid"}},
      {R"({"tags.1": "admin"})", {"dee"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Names(c, D(k.filter)), k.names) << k.filter;
  }
}

TEST_P(StoreBehaviour, ObjectIdsCompareByTheirBytes) {
  auto c = Coll("ids");
  for (const char* hex :
       {"5f0000000000000000000001", "5f0000000000000000000002", "600000000000000000000000"}) {
    // The name repeats the id's hex text, so Names shows directly which ids were found.
    ASSERT_TRUE(c->InsertOne(Document{{"_id", *ObjectId::FromHex(hex)}, {"name", hex}}));
  }
  auto from = *ObjectId::FromHex("5f0000000000000000000002");
  // This upper bound is not a stored id. The range keeps 5f...02 itself, drops 5f...01 below it
  // and drops 60...00, whose first byte is already greater.
  auto to = *ObjectId::FromHex("5fffffffffffffffffffffff");
  EXPECT_EQ(Names(c, Document{{"_id", Document{{"$gte", from}, {"$lte", to}}}}),
            std::vector<std::string>{"5f0000000000000000000002"});
  // With an _id to equal, the filter's other members still decide.
  const std::vector<std::string> found{"5f0000000000000000000002"}, none{};
  // An engine may look a document up directly by _id, so these cases put the _id first and last in
  // the filter and pair it with a member that agrees, differs or must be absent.
  EXPECT_EQ(Names(c, Document{{"_id", from}, {"name", "5f0000000000000000000002"}}), found);
  EXPECT_EQ(Names(c, Document{{"name", "5f0000000000000000000002"}, {"_id", from}}), found);
  EXPECT_EQ(Names(c, Document{{"_id", from}, {"name", "5f0000000000000000000001"}}), none);
  // The name alone would match here, but no document has this _id, so the result must be empty.
  EXPECT_EQ(Names(c, Document{{"name", "5f0000000000000000000002"}, {"_id", to}}), none);
  EXPECT_EQ(Names(c, Document{{"_id", from}, {"name", Document{{"$exists", false}}}}), none);
}

TEST_P(StoreBehaviour, UnknownOperatorsAreRefused) {
  auto c = People();
  // One operator stands under a member and one at the top level. Both must be refused with an
  // error that names the operator, instead of matching nothing.
  for (const char* filter : {R"({"age": {"$foo": 1}})", R"({"$foo": [{"a": 1}]})"}) {
    auto r = c->Find(D(filter));
    ASSERT_FALSE(r.has_value()) << filter;
    EXPECT_NE(r.error().message.find("$foo"), std::string::npos) << r.error().message;
  }
  auto agg = c->Aggregate({D(R"({"$nosuchstage": {"groupBy": "$age"}})")});
  std::string message = agg ? "" : agg.error().message;
  // An engine may refuse the stage when the pipeline is submitted or only when its rows are read.
  // Either is accepted, but the error has to come at one of the two points and name the stage.
  if (agg) {
    auto rows = (*agg)->All();
    ASSERT_FALSE(rows.has_value());
    message = rows.error().message;
  }
  EXPECT_NE(message.find("$nosuchstage"), std::string::npos) << message;
}

TEST_P(StoreBehaviour, FindSortsSkipsLimitsAndProjects) {
  auto c = People();
  FindOptions o;
  // Scores descending give dee 9, ann 7.5, bob 3 and then cid, who has none. Skipping one and
  // taking two leaves ann and bob, which shows that the sort comes before the skip and the skip
  // before the limit.
  o.sort = D(R"({"score": -1, "name": 1})");
  o.skip = 1;
  o.limit = 2;
  o.projection = D(R"({"name": 1, "addr.city": 1, "_id": 0})");
  auto docs = c->Find(D("{}"), o);
  ASSERT_TRUE(docs.has_value()) << docs.error().message;
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[0], D(R"({"name": "ann", "addr": {"city": "Oslo"}})"));
  EXPECT_EQ((*docs)[1], D(R"({"name": "bob", "addr": {"city": "Bergen"}})"));

  FindOptions exclude;
  // Excluding addr.zip removes only that nested member: addr stays, with its city.
  exclude.projection = D(R"({"pets": 0, "tags": 0, "addr.zip": 0, "joined": 0, "_id": 0})");
  auto ann = c->FindOne(D(R"({"name": "ann"})"), exclude);
  ASSERT_TRUE(ann.has_value());
  EXPECT_EQ(*ann, D(R"({"name": "ann", "age": 31, "score": 7.5, "addr": {"city": "Oslo"}})"));

  FindOptions named;  // the filter and the sort read members the projection leaves out
  named.projection = D(R"({"name": 1, "_id": 0})");
  // dee has no joined date and so sorts as null, which comes last in descending order. This puts
  // ann first although neither returned document shows the date.
  named.sort = D(R"({"joined": -1})");
  auto admins = c->Find(D(R"({"tags": "admin"})"), named);
  ASSERT_TRUE(admins.has_value()) << admins.error().message;
  EXPECT_EQ(*admins, Ds(R"([{"name": "ann"}, {"name": "dee"}])"));

  FindOptions missing_last;  // missing sorts as null, before numbers
  missing_last.sort = D(R"({"score": 1})");
  auto sorted = c->Find(D("{}"), missing_last);
  ASSERT_TRUE(sorted.has_value());
  std::vector<std::string> order;
  for (const auto& d : *sorted) order.push_back(d.Get("name")->AsString());
  EXPECT_EQ(order, (std::vector<std::string>{"cid", "bob", "ann", "dee"}));
}

// The stored bytes FindBson hands out are the documents Find gives: in the same order, and
// holding at least what the projection keeps.
TEST_P(StoreBehaviour, FindBsonGivesTheDocumentsOfFind) {
  auto c = People();
  // Each case is run through Find, FindBson and VisitBson with the same options, and the three
  // results are compared with one another, not with written-out documents. Cases with an empty
  // sort therefore also require the reads to share one natural order.
  struct Case {
    const char* filter;
    const char* sort;
    std::int64_t skip, limit;
    const char* projection;
    bool english;
  };
  std::vector<Case> cases = {
      {"{}", "{}", 0, 0, "{}", false},
      {R"({"tags": "dev"})", R"({"name": -1})", 0, 0, "{}", false},
      {"{}", R"({"score": 1})", 1, 2, "{}", false},
      {"{}", R"({"score": -1, "name": 1})", 0, 3, "{}", false},
      {"{}", R"({"_id": -1})", 1, 2, "{}", false},
      {"{}", R"({"_id": 1})", 0, 1, "{}", false},
      {R"({"addr.city": "Oslo"})", "{}", 0, 0, R"({"name": 1, "age": 1})", false},
      {"{}", R"({"joined": -1})", 0, 0, R"({"name": 1, "addr.city": 1})", false},
      {R"({"age": {"$gt": 20}})", R"({"name": 1})", 0, 0, R"({"name": true})", false},
      {"{}", R"({"name": 1})", 0, 0, R"({"name": 1, "_id": 0})", false},
      {"{}", "{}", 0, 0, R"({"pets": 0, "tags": 0})", false},
      {R"({"nomatch": 1})", R"({"name": 1})", 0, 0, "{}", false},
      // Members some documents lack, an array, _id named, a page in the store's own order.
      {"{}", R"({"_id": -1})", 1, 2, R"({"_id": 1, "nick": 1, "tags": 1, "score": 1})", false},
      {R"({"tags": "admin"})", R"({"age": 1})", 0, 1, R"({"pets.kind": 1})", false},
      {R"({"addr.city": {"$gte": "P"}})", "{}", 0, 0, R"({"joined": 1, "addr.zip": 1})", false},
      {"{}", R"({"score": 1})", 0, 0, R"({"missing": 1})", false},
  };
  // The collated case is added only for engines that have the feature, which is why the cases are
  // in a vector and not a constant array.
  if (Has(Feature::kCollation)) {
    cases.push_back({"{}", R"({"addr.city": 1, "name": -1})", 0, 0, "{}", true});
  }
  for (const auto& k : cases) {
    FindOptions o;
    o.sort = D(k.sort);
    o.skip = k.skip;
    o.limit = k.limit;
    o.projection = D(k.projection);
    if (k.english) o.collation = D(R"({"locale": "en"})");
    const std::string where = std::string(k.filter) + " " + k.sort + " " + k.projection;
    auto docs = c->Find(D(k.filter), o);
    ASSERT_TRUE(docs.has_value()) << where << ": " << docs.error().message;
    auto stored = c->FindBson(D(k.filter), o);
    ASSERT_TRUE(stored.has_value()) << where << ": " << stored.error().message;
    // VisitBson hands out the same bytes, one at a time, and stops when told.
    for (std::size_t stop_after : {std::size_t{0}, std::size_t{1}}) {
      // A stop_after of 0 means visit everything. With 1 the callback returns false once the first
      // document has been stored, so exactly one is expected, or none if the filter matches none.
      std::vector<std::string> visited;
      auto st = c->VisitBson(D(k.filter), o, [&](std::string_view bytes) {
        visited.emplace_back(bytes);
        return stop_after == 0 || visited.size() < stop_after;
      });
      ASSERT_TRUE(st.has_value()) << where << ": " << st.error().message;
      auto want = *stored;
      // The list is only ever shortened. For the filter that matches nothing, resizing to 1 would
      // add an empty string and make the comparison fail.
      if (stop_after != 0 && want.size() > stop_after) want.resize(stop_after);
      EXPECT_EQ(visited, want) << where << " stopping after " << stop_after;
    }
    // The same projection is compiled here so the test can apply it to both results. FindBson may
    // return more than was asked for below the top level, for example the whole addr when only
    // addr.city is named.
    auto projection = Projection::Compile(o.projection, false);
    ASSERT_TRUE(projection.has_value());
    // A server that projects may order the members its own way: both sides are projected here.
    auto projected = [&](const Document& doc) {
      return projection->empty() ? doc : projection->Apply(doc).value();
    };
    // An inclusion projection leaves out the top-level members it does not name.
    const std::optional<std::vector<std::string>> named = projection->Fields();
    std::vector<Document> read, want;
    for (const auto& bytes : *stored) {
      auto doc = DecodeBson(bytes);
      ASSERT_TRUE(doc.has_value()) << where;
      for (const auto& member : *doc) {
        // Without a list of named members there is nothing to check a top-level member against, so
        // the loop ends at once.
        if (!named) break;
        EXPECT_NE(std::find(named->begin(), named->end(), member.key), named->end())
            << where << ": " << member.key;
      }
      read.push_back(projected(*doc));
    }
    for (const auto& doc : *docs) want.push_back(projected(doc));
    // Comparing whole lists checks the order and number of documents as well as their content.
    EXPECT_EQ(read, want) << where;
  }
}

TEST_P(StoreBehaviour, FindOneAnswersNotFound) {
  auto c = People();
  // A missing document is reported as an error and not as an empty document, and its exact text is
  // part of the behaviour each engine must share.
  auto r = c->FindOne(D(R"({"name": "zed"})"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsNotFound(r.error()));
  EXPECT_EQ(r.error().message, "not found");
}

TEST_P(StoreBehaviour, CountAndDistinct) {
  auto c = People();
  EXPECT_EQ(c->Count(D(R"({"tags": "dev"})")).value(), 2);
  // Skip comes first and limit second: of four documents one is skipped, three remain, and the
  // limit caps the count at 2.
  EXPECT_EQ(c->Count(D("{}"), CountOptions{1, 2}).value(), 2);
  EXPECT_EQ(c->Count(D(R"({"name": "zed"})")).value(), 0);
  // Distinct takes array entries one by one. The four arrays hold admin, dev, dev, ops and admin,
  // which reduce to three values, and cid's empty array adds nothing.
  auto tags = c->Distinct("tags", D("{}"));
  ASSERT_TRUE(tags.has_value()) << tags.error().message;
  EXPECT_EQ(*tags, (std::vector<Value>{"admin", "dev", "ops"}));
  // The range keeps ann and bob only. Bergen is expected before Oslo although ann was inserted
  // first, so the values have to come back sorted.
  auto cities = c->Distinct("addr.city", D(R"({"age": {"$gte": 30}})"));
  ASSERT_TRUE(cities.has_value());
  EXPECT_EQ(*cities, (std::vector<Value>{"Bergen", "Oslo"}));
}

TEST_P(StoreBehaviour, UpdateOperators) {
  struct Case {
    const char* before;
    const char* update;
    const char* after;
    bool mongomock_differs = false;  // the stand-in's own fault, not ours
  };
  // A dotted $set creates the documents on its path, and $inc and $push create a missing member.
  // $unset of a missing member is no error. $pull with a value removes every equal entry, so [1,
  // 2, 1, 3] becomes [2, 3]; with a condition or document it removes the entries that match.
  // $addToSet also compares the $each values with each other, so "b" given twice is added once.
  // The last case changes two members under one parent in a single update.
  const Case cases[] = {
      {R"({"a": 1})", R"({"$set": {"b.c.d": "x", "a": 2}})", R"({"a": 2, "b": {"c": {"d": "x"}}})"},
      {R"({"a": {"b": 1, "c": 2}, "z": 0})", R"({"$unset": {"a.b": "", "missing": ""}})",
       R"({"a": {"c": 2}, "z": 0})"},
      {R"({"n": 5})", R"({"$inc": {"n": -2, "m": 3}})", R"({"n": 3, "m": 3})"},
      {R"({"n": 1.5})", R"({"$inc": {"n": 1}})", R"({"n": 2.5})"},
      {R"({"l": [1]})", R"({"$push": {"l": 2, "k": "new"}})", R"({"l": [1, 2], "k": ["new"]})"},
      {R"({"l": [1]})", R"({"$push": {"l": {"$each": [2, 3]}}})", R"({"l": [1, 2, 3]})"},
      {R"({"l": [1, 2, 1, 3]})", R"({"$pull": {"l": 1}})", R"({"l": [2, 3]})"},
      {R"({"l": [1, 5, 9]})", R"({"$pull": {"l": {"$gte": 5}}})", R"({"l": [1]})"},
      {R"({"l": [{"k": "a"}, {"k": "b"}]})", R"({"$pull": {"l": {"k": "a"}}})",
       R"({"l": [{"k": "b"}]})"},
      {R"({"l": ["a"]})", R"({"$addToSet": {"l": {"$each": ["a", "b", "b"]}}})",
       R"({"l": ["a", "b"]})", true},
      {R"({"m": {"x": 1}})", R"({"$set": {"m.y": 2}, "$unset": {"m.x": 1}})", R"({"m": {"y": 2}})"},
  };
  auto c = Coll("updates");
  int i = 0;
  for (const auto& k : cases) {
    Document before = D(k.before);
    // All cases share one collection, so the loop counter serves as _id and keeps each update on
    // its own document.
    before.Set("_id", i);
    ASSERT_TRUE(c->InsertOne(before));
    auto r = c->UpdateOne(Document{{"_id", i}}, D(k.update));
    ASSERT_TRUE(r.has_value()) << k.update << ": " << r.error().message;
    EXPECT_EQ(r->matched, 1);
    auto after = c->FindOne(Document{{"_id", i}});
    ASSERT_TRUE(after.has_value());
    Document want{{"_id", i}};
    for (const auto& f : D(k.after)) want.Append(f.key, f.value);
    // On the excepted engine the marked case must still succeed and match one document; only the
    // comparison of the result is left out.
    if (!(k.mongomock_differs && engine_ == "standin")) {
      EXPECT_EQ(*after, want) << k.update << " gave " << ToExtendedJson(*after);
    }
    ++i;
  }
}

// A list of entries changed one entry at a time, each step on a condition: made a list where it
// is null or missing, extended only while no entry has the key, an entry changed at its
// position only while it is still there, entries removed by key.
TEST_P(StoreBehaviour, ListEntriesChangedInPlaceOnConditions) {
  auto c = Coll("entries");
  // One document holds a null and the other lacks the member, so the first step, filtering on
  // null, must match both.
  ASSERT_TRUE(c->InsertMany(Ds(R"([{"_id": 1, "l": null}, {"_id": 2}])")));
  struct Step {
    const char* filter;
    const char* update;
    std::int64_t matched;
  };
  // The steps depend on their order. Adding "a" works once and then matches nothing, because an
  // entry has that key. "b" lands at position 1, so the update guarded by position 0 matches
  // nothing and "wrong" is never written, while the one guarded by position 1 sets "B2". Pulling
  // "a" last leaves only "b".
  const Step steps[] = {
      {R"({"l": null})", R"({"$set": {"l": []}})", 2},
      {R"({"_id": 1, "l": null})", R"({"$set": {"l": []}})", 0},
      {R"({"_id": 1, "l.k": {"$ne": "a"}})", R"({"$addToSet": {"l": {"k": "a", "n": "A"}}})", 1},
      {R"({"_id": 1, "l.k": {"$ne": "a"}})", R"({"$addToSet": {"l": {"k": "a", "n": "A"}}})", 0},
      {R"({"_id": 1, "l.k": {"$ne": "b"}})", R"({"$addToSet": {"l": {"k": "b", "n": "B"}}})", 1},
      {R"({"_id": 1, "l.0.k": "b"})", R"({"$set": {"l.0.n": "wrong"}})", 0},
      {R"({"_id": 1, "l.1.k": "b"})", R"({"$set": {"l.1.n": "B2"}})", 1},
      {R"({"_id": 1, "l.k": "a"})", R"({"$pull": {"l": {"k": "a"}}})", 1},
  };
  for (const auto& step : steps) {
    // UpdateMany is used even for single documents because it reports no match as a count of 0,
    // where UpdateOne returns a not-found error.
    auto r = c->UpdateMany(D(step.filter), D(step.update));
    ASSERT_TRUE(r.has_value()) << step.update << ": " << r.error().message;
    EXPECT_EQ(r->matched, step.matched) << step.filter << " " << step.update;
  }
  EXPECT_EQ(c->FindOne(D(R"({"_id": 1})")).value(), D(R"({"_id": 1, "l": [{"k": "b", "n": "B2"}]})"));
  // Only the first step touches document 2, so its list stays empty; the others all name _id 1.
  EXPECT_EQ(c->FindOne(D(R"({"_id": 2})")).value(), D(R"({"_id": 2, "l": []})"));
}

TEST_P(StoreBehaviour, BadUpdatesChangeNothing) {
  auto c = Coll("bad");
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 1, "s": "text", "n": 1})")));
  // In turn these add to a string, push onto a member that is not an array, change the _id, use an
  // unknown operator and give no operator at all. The document exists, so a refusal here is not
  // simply a missing match.
  for (const char* update :
       {R"({"$inc": {"s": 1}})", R"({"$push": {"s": 1}})", R"({"$set": {"_id": 2}})",
        R"({"$nosuch": {"n": 1}})", R"({"n": 2})"}) {
    EXPECT_FALSE(c->UpdateOne(D(R"({"_id": 1})"), D(update)).has_value()) << update;
  }
  EXPECT_EQ(c->FindOne(D(R"({"_id": 1})")).value(), D(R"({"_id": 1, "s": "text", "n": 1})"));
}

// The calls that act on one document treat no match as an error, while UpdateMany succeeds with a
// matched count of 0. Callers rely on the error to learn that nothing was written.
TEST_P(StoreBehaviour, OneDocumentWritesAnswerNotFound) {
  auto c = People();
  auto u = c->UpdateOne(D(R"({"name": "zed"})"), D(R"({"$set": {"x": 1}})"));
  ASSERT_FALSE(u.has_value());
  EXPECT_TRUE(IsNotFound(u.error()));
  auto r = c->ReplaceOne(D(R"({"name": "zed"})"), D(R"({"x": 1})"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsNotFound(r.error()));
  auto d = c->DeleteOne(D(R"({"name": "zed"})"));
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(IsNotFound(d.error()));
  auto many = c->UpdateMany(D(R"({"name": "zed"})"), D(R"({"$set": {"x": 1}})"));
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->matched, 0);
}

TEST_P(StoreBehaviour, UpdateManyAndUpsert) {
  auto c = People();
  auto many = c->UpdateMany(D(R"({"tags": "admin"})"), D(R"({"$set": {"role": "admin"}})"));
  ASSERT_TRUE(many.has_value()) << many.error().message;
  EXPECT_EQ(many->matched, 2);
  EXPECT_EQ(many->modified, 2);
  // The same update again writes the value already stored, so modified must be 0: it counts real
  // changes, not matches.
  auto again = c->UpdateMany(D(R"({"tags": "admin"})"), D(R"({"$set": {"role": "admin"}})"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->modified, 0);

  // Nobody is called eve, so the upsert builds a document from the filter's equalities, turning
  // addr.city into a nested member, and then applies $set.
  auto up = c->UpdateOne(D(R"({"name": "eve", "addr.city": "Rome"})"),
                         D(R"({"$set": {"age": 50}})"), true);
  ASSERT_TRUE(up.has_value()) << up.error().message;
  ASSERT_TRUE(up->upserted_id.has_value());
  FindOptions no_id;
  // The _id is made during the upsert and cannot be predicted, so it is left out of the
  // comparison.
  no_id.projection = D(R"({"_id": 0})");
  EXPECT_EQ(c->FindOne(D(R"({"name": "eve"})"), no_id).value(),
            D(R"({"name": "eve", "addr": {"city": "Rome"}, "age": 50})"));

  auto rep = c->ReplaceOne(D(R"({"name": "bob"})"), D(R"({"name": "bob", "v": 2})"));
  ASSERT_TRUE(rep.has_value());
  auto bob = c->FindOne(D(R"({"name": "bob"})"));
  ASSERT_TRUE(bob.has_value());
  EXPECT_EQ(bob->size(), 3u);  // _id kept, the rest replaced
  EXPECT_EQ(*bob->Get("v"), Value(2));
}

TEST_P(StoreBehaviour, DuplicateKeysAreRefusedWithTheSameText) {
  auto c = Coll("unique");
  ASSERT_TRUE(c->CreateIndex(IndexSpec{D(R"({"email": 1})"), "", true}));
  ASSERT_TRUE(c->CreateIndex(IndexSpec{D(R"({"email": 1})"), "", true}));  // again: fine
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 1, "email": "a@x"})")));
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 2, "email": "b@x"})")));
  auto dup = c->InsertOne(D(R"({"_id": 3, "email": "a@x"})"));
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(IsDuplicateKey(dup.error()));
  EXPECT_TRUE(dup.error().message.starts_with("E11000 duplicate key error")) << dup.error().message;

  // The email is new here, so only the _id can collide. The _id is unique without an index being
  // created for it.
  auto same_id = c->InsertOne(D(R"({"_id": 1, "email": "c@x"})"));
  ASSERT_FALSE(same_id.has_value());
  EXPECT_TRUE(IsDuplicateKey(same_id.error()));

  auto by_update = c->UpdateOne(D(R"({"_id": 2})"), D(R"({"$set": {"email": "a@x"}})"));
  ASSERT_FALSE(by_update.has_value());
  EXPECT_TRUE(IsDuplicateKey(by_update.error()));
  // The refused update must leave the old email in place, and the count of 2 shows that neither
  // refused insert was stored.
  EXPECT_EQ(c->FindOne(D(R"({"_id": 2})"))->Get("email")->AsString(), "b@x");
  EXPECT_EQ(c->Count(D("{}")).value(), 2);

  auto indexes = c->ListIndexes();
  ASSERT_TRUE(indexes.has_value());
  // The index is looked up as email_1, its member and direction joined, the same name DropIndex
  // takes below.
  auto it = std::find_if(indexes->begin(), indexes->end(),
                         [](const IndexSpec& s) { return s.name == "email_1"; });
  ASSERT_NE(it, indexes->end());
  EXPECT_TRUE(it->unique);
  ASSERT_TRUE(c->DropIndex("email_1"));
  // This insert was refused earlier. It succeeds now, which shows that the index is really gone
  // and that the refused attempt did not leave _id 3 behind.
  EXPECT_TRUE(c->InsertOne(D(R"({"_id": 3, "email": "a@x"})")).has_value());
}

TEST_P(StoreBehaviour, IndexedQueriesStillSeeArraysAndMixedTypes) {
  auto c = Coll("indexed");
  // The index must not change any answer. An engine that looked up only single values of one type
  // would miss the array holding 1 and the double 1.0, or would wrongly return the string "1".
  ASSERT_TRUE(c->CreateIndex(IndexSpec{D(R"({"k": 1})"), "", false}));
  ASSERT_TRUE(c->InsertMany(Ds(R"([
    {"name": "one", "k": 1}, {"name": "arr", "k": [0, 1, 7]}, {"name": "dbl", "k": 1.0},
    {"name": "str", "k": "1"}, {"name": "long", "k": {"$numberLong": "7"}}, {"name": "none"},
    {"name": "docs", "k": [{"x": 1}]}
  ])")));
  EXPECT_EQ(Names(c, D(R"({"k": 1})")), (std::vector<std::string>{"arr", "dbl", "one"}));
  EXPECT_EQ(Names(c, D(R"({"k": {"$gt": 5}})")), (std::vector<std::string>{"arr", "long"}));
  EXPECT_EQ(Names(c, D(R"({"k": {"$in": [7, "1"]}})")),
            (std::vector<std::string>{"arr", "long", "str"}));
  // The index is on k, but the condition reaches into documents inside k's array, so an index
  // lookup on whole values is not enough.
  EXPECT_EQ(Names(c, D(R"({"k.x": 1})")), (std::vector<std::string>{"docs"}));
}

TEST_P(StoreBehaviour, DeleteOneAndMany) {
  auto c = People();
  // Both ann and bob have the tag, and which of them goes does not matter: all four documents have
  // an age, dee's being a string, so $exists then finds the remaining three.
  EXPECT_EQ(c->DeleteOne(D(R"({"tags": "dev"})")).value(), 1);
  EXPECT_EQ(c->DeleteMany(D(R"({"age": {"$exists": true}})")).value(), 3);
  EXPECT_EQ(c->Count(D("{}")).value(), 0);
  EXPECT_EQ(c->DeleteMany(D("{}")).value(), 0);
}

TEST_P(StoreBehaviour, FindAndModify) {
  auto c = People();
  FindAndModifyRequest inc;
  inc.query = D(R"({"tags": "admin"})");
  // Both ann and dee match, and the descending sort makes dee the one that is changed.
  inc.sort = D(R"({"name": -1})");
  inc.update = D(R"({"$inc": {"score": 1}})");
  auto before = c->FindAndModify(inc);
  ASSERT_TRUE(before.has_value()) << before.error().message;
  EXPECT_EQ(before->Get("name")->AsString(), "dee");
  // By default the document is returned as it was before the change: 9 is returned while 10 is
  // stored.
  EXPECT_EQ(*before->Get("score"), Value(9));
  // The second call starts from the stored 10 and returns the new state, 11. The projection
  // applies to the returned document only.
  inc.return_new = true;
  inc.fields = D(R"({"score": 1, "_id": 0})");
  auto after = c->FindAndModify(inc);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, D(R"({"score": 11})")) << ToExtendedJson(*after);

  FindAndModifyRequest remove;
  remove.query = D(R"({"name": "cid"})");
  remove.remove = true;
  auto removed = c->FindAndModify(remove);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->Get("name")->AsString(), "cid");
  // The first call returned the document it removed. Repeating it finds nothing and answers not
  // found, like the other calls on one document.
  auto gone = c->FindAndModify(remove);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(IsNotFound(gone.error()));

  FindAndModifyRequest upsert;
  upsert.query = D(R"({"name": "fay"})");
  upsert.update = D(R"({"$set": {"age": 3}})");
  upsert.upsert = true;
  // An upsert has no earlier document to return, so the new one is asked for.
  upsert.return_new = true;
  auto fay = c->FindAndModify(upsert);
  ASSERT_TRUE(fay.has_value()) << fay.error().message;
  EXPECT_EQ(fay->Get("age")->AsInteger(), 3);
  EXPECT_EQ(c->Count(D(R"({"name": "fay"})")).value(), 1);
}

TEST_P(StoreBehaviour, OrderedBulkWriteStopsAtTheFirstFailure) {
  auto c = Coll("bulk");
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 1, "n": 0})")));
  // The results depend on running in order. Document 1 reaches n 5 before the UpdateMany on n 0,
  // which therefore marks only the newly inserted document 2. Deleting the missing 404 counts as 0
  // and does not stop the batch, unlike DeleteOne called by itself.
  std::vector<WriteModel> ops = {
      WriteModel::Insert(D(R"({"_id": 2, "n": 0})")),
      WriteModel::UpdateOne(D(R"({"_id": 1})"), D(R"({"$inc": {"n": 5}})")),
      WriteModel::UpdateMany(D(R"({"n": 0})"), D(R"({"$set": {"z": true}})")),
      WriteModel::DeleteOne(D(R"({"_id": 404})")),
      WriteModel::UpdateOne(D(R"({"_id": 9})"), D(R"({"$set": {"n": 9}})"), true),
  };
  auto r = c->BulkWrite(ops);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->inserted, 1);
  EXPECT_EQ(r->upserted, 1);
  EXPECT_EQ(r->deleted, 0);
  EXPECT_EQ(c->FindOne(D(R"({"_id": 1})"))->Get("n")->AsInteger(), 5);
  EXPECT_TRUE(c->FindOne(D(R"({"_id": 2})"))->Get("z")->AsBool());

  std::vector<WriteModel> failing = {
      WriteModel::Insert(D(R"({"_id": 10})")),
      WriteModel::Insert(D(R"({"_id": 1})")),  // duplicate: stops here
      WriteModel::Insert(D(R"({"_id": 11})")),
  };
  auto f = c->BulkWrite(failing);
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(IsDuplicateKey(f.error())) << f.error().message;
  // Operations before the failure stay written and those after it are not tried: 10 is stored, 11
  // is not. There is no rollback, so a caller that repeats the whole batch would collide on 10.
  EXPECT_EQ(c->Count(D(R"({"_id": 10})")).value(), 1);
  EXPECT_EQ(c->Count(D(R"({"_id": 11})")).value(), 0);

  // InsertMany follows the same rule. _id 2 exists from the first batch, so 20 is kept and 21 is
  // never reached.
  auto many = c->InsertMany(Ds(R"([{"_id": 20}, {"_id": 2}, {"_id": 21}])"));
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(c->Count(D(R"({"_id": {"$in": [20, 21]}})")).value(), 1);
}

TEST_P(StoreBehaviour, TextSearch) {
  ORV_REQUIRE_FEATURE(Feature::kTextSearch);
  auto c = Coll("apis");
  ASSERT_TRUE(c->InsertMany(Ds(R"([
    {"name": "Payments gateway"}, {"name": "payment refunds"}, {"name": "Orders"}, {"name": "Order history export"}
  ])")));
  // The index is created after the inserts, so it has to cover documents that are already stored.
  ASSERT_TRUE(c->CreateIndex(IndexSpec{D(R"({"name": "text"})"), "", false}));
  // Words are matched by their stem and without regard to case, so "payments" also finds "payment
  // refunds".
  EXPECT_EQ(Names(c, D(R"({"$text": {"$search": "payments"}})")),
            (std::vector<std::string>{"Payments gateway", "payment refunds"}));
  // Several words are alternatives: one document matches by "history" and the other by "gateway".
  // The quoted phrase in the next search has to occur as a whole, which leaves "Orders" out.
  EXPECT_EQ(Names(c, D(R"({"$text": {"$search": "history gateway"}})")),
            (std::vector<std::string>{"Order history export", "Payments gateway"}));
  EXPECT_EQ(Names(c, D(R"({"$text": {"$search": "\"order history\""}})")),
            (std::vector<std::string>{"Order history export"}));
  // The API search: a text hit or a name that starts with the query.
  EXPECT_EQ(
      Names(c, D(R"({"$or": [{"$text": {"$search": "Ord"}}, {"name": {"$regex": "^Ord"}}]})")),
      (std::vector<std::string>{"Order history export", "Orders"}));
  ASSERT_TRUE(c->InsertOne(D(R"({"name": "export tools"})")));  // indexed as it is written
  EXPECT_EQ(c->Count(D(R"({"$text": {"$search": "export"}})")).value(), 2);

  // Without a text index the search must fail, so that a forgotten index is not mistaken for an
  // empty result.
  auto none = Coll("plain")->Find(D(R"({"$text": {"$search": "x"}})"));
  EXPECT_FALSE(none.has_value());
}

TEST_P(StoreBehaviour, FindCommandWithEnglishCollation) {
  ORV_REQUIRE_FEATURE(Feature::kCollation);
  auto c = Coll("orv_apis");
  // Plain byte order would put "Beta" first, since capital letters come before small ones. English
  // collation gives alpha, Beta, gamma.
  ASSERT_TRUE(c->InsertMany(Ds(R"([{"name": "gamma"}, {"name": "Beta"}, {"name": "alpha"}])")));
  auto reply = db_->RunCommand(D(R"({"find": "orv_apis", "filter": {}, "sort": {"name": 1},
                                     "collation": {"locale": "en"}})"));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  // The three documents are expected together in the reply's first batch, so no further batch is
  // fetched.
  const auto& batch = reply->Get("cursor")->AsDocument().Get("firstBatch")->AsArray();
  std::vector<std::string> names;
  for (const auto& d : batch) names.push_back(d.AsDocument().Get("name")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma"}));
}

TEST_P(StoreBehaviour, ServerCommands) {
  EXPECT_TRUE(client_->RunAdminCommand(D(R"({"ping": 1})")).has_value());
  auto info = client_->RunAdminCommand(D(R"({"buildInfo": 1})"));
  ASSERT_TRUE(info.has_value()) << info.error().message;
  ASSERT_NE(info->Get("versionArray"), nullptr);
  EXPECT_TRUE(info->Get("versionArray")->IsArray());
  auto bad = db_->RunCommand(D(R"({"noSuchCommand": 1})"));
  ASSERT_FALSE(bad.has_value());
  // An unknown command has to carry a nonzero code, so that callers can tell errors apart by
  // number and not by text.
  EXPECT_NE(CommandErrorCode(bad.error()), 0);
}

TEST_P(StoreBehaviour, CollectionsAreListedAndDropped) {
  // Every read of a collection: the number of documents it saw (and whether it failed).
  auto reads = [](Collection& c) {
    // The entries are, in order, Find, FindBson, VisitBson, Count and Distinct. A failure is
    // recorded as -1, which keeps it apart from an empty result of 0.
    std::vector<std::int64_t> seen;
    const Document filter = D(R"({"a": 1})");
    auto found = c.Find(filter);
    seen.push_back(found ? static_cast<std::int64_t>(found->size()) : -1);
    auto stored = c.FindBson(filter);
    seen.push_back(stored ? static_cast<std::int64_t>(stored->size()) : -1);
    std::int64_t visited = 0;
    // The callback counts the document and returns true each time, so the visit is never cut
    // short.
    auto st = c.VisitBson(filter, {}, [&](std::string_view) { return ++visited > 0; });
    seen.push_back(st ? visited : -1);
    auto counted = c.Count(filter);
    seen.push_back(counted ? *counted : -1);
    auto values = c.Distinct("a", D("{}"));
    seen.push_back(values ? static_cast<std::int64_t>(values->size()) : -1);
    return seen;
  };
  // Five entries for the five reads. Distinct also gives 1, because the single document holds a
  // single value. A collection that does not exist must read as empty and not as an error.
  const std::vector<std::int64_t> none(5, 0), one(5, 1);
  EXPECT_EQ(reads(*Coll("one")), none);  // before it exists
  ASSERT_TRUE(Coll("one")->InsertOne(D(R"({"a": 1})")));
  ASSERT_TRUE(Coll("two")->InsertOne(D(R"({"a": 1})")));
  EXPECT_EQ(reads(*Coll("one")), one);
  auto names = db_->CollectionNames();
  ASSERT_TRUE(names.has_value());
  EXPECT_NE(std::find(names->begin(), names->end(), "one"), names->end());
  ASSERT_TRUE(Coll("one")->Drop());
  // Read again after the drop, by the reads that read it before.
  EXPECT_EQ(reads(*Coll("one")), none);
  // Dropping one collection must leave the other's documents readable.
  EXPECT_EQ(reads(*Coll("two")), one);
  // Inserting brings the dropped collection back, and all five reads must see the new document and
  // nothing remembered from the drop.
  ASSERT_TRUE(Coll("one")->InsertOne(D(R"({"a": 1})")));
  EXPECT_EQ(reads(*Coll("one")), one);
  // Dropping a collection that was never created counts as success, so clean-up code need not
  // check first.
  EXPECT_TRUE(Coll("never")->Drop().has_value());
}

// Parameterised tests run only once their suite is instantiated, so each engine's run of the tests
// above depends on this line.
ORV_ENGINES(StoreBehaviour);

}  // namespace
}  // namespace orv::platform::docstore::testing
