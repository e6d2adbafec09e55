// Records read straight from stored bytes equal those read through the decoded Document.
#include "platform/docstore/record_bson.hpp"
#include "lib/record/json_text.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/docstore/bson.hpp"
#include "platform/docstore/json.hpp"

namespace orv::platform::docstore {
namespace {

using record::ObjectId;
using record::Time;

// Used by Outer as a plain member, a list element, a map value and an optional, so the same record
// is read through each of those in-place codecs.
struct Inner {
  std::string Name;
  int Count = 0;
  std::vector<std::string> Tags;
};
ORV_RECORD(Inner, (Name, "name"), (Count, "count"), (Tags, "tags"));

// Stored inline; its "owner" is also a member of the record around it.
struct Shade {
  std::string Owner;
  std::string Note;
};
ORV_RECORD(Shade, (Owner, "owner"), (Note, "note"));

// Has members for both decoding routes. Strings, lists, maps, optionals, nullable containers and
// records are read in place. Booleans and numbers are read from their bytes when the stored type
// matches and through the Value otherwise. Id, Created, Config, Raw and Wait have no in-place
// codec and go through the Value.
struct Outer {
  ObjectId Id;
  std::string Name;
  std::int64_t Hits = 0;
  std::uint16_t Port = 0;
  bool Active = false;
  double Ratio = 0;
  Time Created;
  std::vector<std::string> Tags;
  std::vector<Inner> Items;
  std::map<std::string, Inner> ByName;
  std::optional<Inner> Maybe;
  std::optional<std::string> MaybeText;
  record::NullableList<std::string> List;
  record::NullableMap<int> Counts;
  Inner Nested;
  Shade Shaded;
  // Shares its stored name with Shaded.Owner, so the member table marks both as shared and one
  // stored "owner" has to fill both fields.
  std::string Owner;
  std::string Secret;
  record::Json Config;
  record::RawJson Raw;
  std::chrono::nanoseconds Wait{0};
  std::uint64_t Big = 0;
  std::int32_t Small = 0;
  float Ratio32 = 0;
};
ORV_RECORD(Outer, (Id, "id", Bson("_id")), (Name, "name"), (Hits, "hits"), (Port, "port"),
           (Active, "active"), (Ratio, "ratio"), (Created, "created"), (Tags, "tags"),
           (Items, "items"), (ByName, "by_name"), (Maybe, "maybe"), (MaybeText, "maybe_text"),
           (List, "list"), (Counts, "counts"), (Nested, "nested"), (Shaded, "shade", Inline()),
           (Owner, "owner"), (Secret, "secret", BsonSkip()), (Config, "config"), (Raw, "raw"),
           (Wait, "wait"), (Big, "big"), (Small, "small"), (Ratio32, "ratio32"));

// Starting a read from this record shows what the read leaves alone, clears or overwrites, which
// an empty record cannot show. Big, Small and Ratio32 stay zero.
Outer Filled() {
  Outer o;
  o.Id = *ObjectId::FromHex("5e9f1c2b3a4d5e6f70819203");
  o.Name = "a name longer than the short-string buffer";
  o.Hits = std::int64_t{1} << 40;
  o.Port = 8080;
  o.Active = true;
  o.Ratio = 0.25;
  o.Created = Time::FromUnix(1589000000, 123000000);
  o.Tags = {"a", "b"};
  o.Items = {Inner{"i1", 1, {"x"}}, Inner{"i2", 2, {}}};
  o.ByName["k"] = Inner{"k", 3, {"y", "z"}};
  o.Maybe = Inner{"m", 4, {}};
  o.MaybeText = "text";
  o.List = {"l"};
  // The codec stores null for a list whose IsNull() holds, without looking at its elements, so the
  // mark is what gets "l" stored. Counts needs the same below.
  o.List.MarkSet();
  o.Counts["c"] = 5;
  o.Counts.MarkSet();
  o.Nested = Inner{"n", 6, {"t"}};
  o.Shaded = Shade{"shade owner", "note"};
  o.Owner = "owner";
  o.Secret = "kept out of the store";
  o.Config =
      record::ParseJsonOrThrow(R"({"feature": {"on": true, "ratio": 0.5}, "list": [1, "x"]})");
  o.Raw.text = R"({"raw": 1})";
  o.Wait = std::chrono::seconds(2);
  return o;
}

// A document nested `levels` deep below the member.
Document Deep(int levels) {
  Document d{{"end", 1}};
  // Wraps from the inside out: Deep(2) gives {"d": {"d": {"end": 1}}}.
  for (int i = 0; i < levels; ++i) d = Document{{"d", std::move(d)}};
  return d;
}

// What a read is judged by. The record is compared through its two text forms; the stored one
// leaves out Secret, a BsonSkip field.
struct Read {
  bool decoded = true;  // the bytes read as a Document (else only the error is compared)
  bool ok = false;
  std::string error;
  std::string stored;  // the record as it would be stored again
  std::string json;    // and as JSON (null and empty lists differ there)
};

// Describes the record after a failed read as well, since members that decoded stay applied when
// another one fails.
Read Describe(const Status& s, const Outer& o) {
  return {true, s.has_value(), s ? "" : s.error().message, ToExtendedJson(ToDocument(o)),
          record::ToJson(o)};
}

// Through the Document DecodeBson gives, as the store's readers did before.
Read ThroughDocument(const std::string& bytes, Outer into) {
  auto doc = DecodeBson(bytes);
  if (!doc) {
    // Nothing was read into the record here, while the in-place reader may have filled members
    // before meeting the error. Clearing `decoded` tells the test to compare only the outcome and
    // the error text.
    Read failed = Describe(std::unexpected(doc.error()), into);
    failed.decoded = false;
    return failed;
  }
  auto s = FromDocument(*doc, into);
  return Describe(s, into);
}

// Takes the record by value, so a read cannot change the starting record that the other path uses.
Read InPlace(const std::string& bytes, Outer into) {
  auto s = FromBsonBytes(bytes, into);
  return Describe(s, into);
}

// A literal that does not parse fails the test through EXPECT_TRUE. The empty document returned
// instead would read alike on both paths and hide the mistake.
Document Json(const char* text) {
  auto doc = DocumentFromJson(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? *doc : Document{};
}

// The expected result is whatever the Document path gives, not a written-out value, so a change to
// a conversion or message in one codec must be made in the other too.
TEST(RecordFromBsonBytes, ReadsWhatTheDocumentPathReads) {
  // The first stored member of a name wins: Name becomes "first", Items holds only "one", and both
  // owner fields get "first owner". "zzz" is as long as "raw" and "big", so the length bits let it
  // through and the name lookup must reject it. "_id" comes last, out of field order, and as hex
  // text.
  Document duplicates;
  duplicates.Append("zzz", Document{{"unknown", Array{1, 2}}});
  duplicates.Append("owner", "first owner");
  duplicates.Append("name", "first");
  duplicates.Append("items", Array{Document{{"name", "one"}}});
  duplicates.Append("name", "second");
  duplicates.Append("owner", "second owner");
  duplicates.Append("items", Array{Document{{"name", "two"}}});
  duplicates.Append("_id", "5e9f1c2b3a4d5e6f70819203");

  // In the case with every member of the wrong type, "wait" is stored and read first, yet the
  // error must be that of "name", the earliest failing member in field order.
  const Document cases[] = {
      ToDocument(Filled()),
      Document{},
      Json(R"({"_id": null, "name": null, "hits": null, "port": null, "active": null,
               "ratio": null, "created": null, "tags": null, "items": null, "by_name": null,
               "maybe": null, "maybe_text": null, "list": null, "counts": null, "nested": null,
               "owner": null, "note": null, "config": null, "raw": null, "wait": null})"),
      Json(R"({"list": [], "counts": {}, "items": [], "by_name": {}, "tags": []})"),
      // Every member of the wrong type: the first error in field order, the others applied.
      Json(R"({"wait": 1.5, "raw": "text", "config": {"a": 1}, "owner": 1, "nested": "n",
               "counts": [], "list": {}, "maybe_text": 4, "maybe": 3, "by_name": [],
               "items": {}, "tags": "t", "created": "t", "ratio": "r", "active": 1,
               "port": 70000, "hits": "x", "name": 5})"),
      Json(R"({"hits": "x", "note": 7, "name": "kept"})"),
      // Wrong types further in.
      Json(R"({"items": [{"name": "a"}, {"name": 2, "count": "c"}, null, 7],
               "by_name": {"x": {"count": 2}, "y": {"count": "bad"}, "z": null},
               "nested": {"tags": ["a", 1]}, "maybe": {"count": 1.5}})"),
      // Numbers that fit exactly.
      Json(R"({"hits": 12.0, "port": {"$numberLong": "443"}, "ratio": 2,
               "wait": {"$numberLong": "5"}, "nested": {"count": 3.0}})"),
      Json(R"({"hits": 12.5})"),
      Json(R"({"port": -1})"),
      // Numbers stored as the field's own type at and past the ends of its range.
      Json(R"({"port": 65535, "small": -2147483648, "big": {"$numberLong": "-1"},
               "hits": {"$numberLong": "-9223372036854775808"}, "active": false})"),
      Json(R"({"port": 65536})"),
      Json(R"({"small": {"$numberLong": "2147483648"}})"),
      Json(R"({"big": -1})"),
      Json(R"({"big": 7, "small": {"$numberLong": "-7"}, "ratio32": 1e300, "ratio": -0.0})"),
      Json(R"({"ratio32": {"$numberLong": "3"}, "active": "true"})"),
      Document{{"active", nullptr},
               {"port", nullptr},
               {"ratio", std::numeric_limits<double>::quiet_NaN()},
               {"ratio32", std::numeric_limits<double>::infinity()}},
      // Ids as text, and as nothing.
      Json(R"({"_id": ""})"),
      Json(R"({"_id": "not hex"})"),
      Json(R"({"_id": {"$oid": "5e9f1c2b3a4d5e6f70819203"}})"),
      duplicates,
      Document{{"hits", Regex{"1", ""}}, {"active", DateTime{1}}, {"ratio", Binary{0, "1"}}},
      Document{{"name", Binary{0, "x"}},
               {"owner", Regex{"a.*", "i"}},
               {"created", DateTime{5}},
               {"tags", Array{DateTime{1}}},
               {"maybe_text", ObjectId::FromHex("5e9f1c2b3a4d5e6f70819203").value()},
               {"raw", Binary{0, "[1, 2]"}},
               {"config", Array{Document{{"x", nullptr}}, 2.5, "s"}}},
      // Nested too deeply where the record reads: both fail the read.
      Document{{"config", Deep(300)}},
      Document{{"items", Array{Document{{"tags", Array{Deep(300)}}}}}},
  };
  for (const auto& doc : cases) {
    const std::string bytes = EncodeBson(doc);
    // Null shows why both starts matter: it clears a list but leaves a string as it was, which
    // looks the same when starting from an empty record.
    for (const Outer& start : {Outer{}, Filled()}) {
      const Read want = ThroughDocument(bytes, start);
      const Read got = InPlace(bytes, start);
      // Cut to 300 characters, because the deeply nested cases would flood the failure message.
      const std::string where = ToExtendedJson(doc).substr(0, 300);
      EXPECT_EQ(got.ok, want.ok) << where;
      EXPECT_EQ(got.error, want.error) << where;
      // Where the bytes do not decode as a whole the read fails either way, and the record's
      // members read before the error do not count.
      if (!want.decoded) continue;
      EXPECT_EQ(got.stored, want.stored) << where;
      EXPECT_EQ(got.json, want.json) << where;
    }
  }
}

TEST(RecordFromBsonBytes, MembersTheRecordDoesNotReadAreNotDecoded) {
  Document doc{{"name", "n"}, {"unread", Deep(300)}};
  const std::string bytes = EncodeBson(doc);
  // Proves that the whole-document decoder refuses these bytes; without this check, the success
  // below would say nothing about skipping.
  EXPECT_FALSE(DecodeBson(bytes).has_value());
  Outer o;
  auto s = FromBsonBytes(bytes, o);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(o.Name, "n");
}

TEST(RecordFromBsonBytes, BytesThatHoldNoDocumentAreRefused) {
  Outer o;
  // The inputs are no bytes at all, three bytes where the length prefix alone takes four, and a
  // prefix announcing 16 bytes with only five present. The explicit sizes 3 and 5 keep the zero
  // bytes, at which a plain C string would end. The refusal must come from BsonView::Of, since
  // DecodeMembersAt reports only errors of member decoders.
  for (std::string bytes :
       {std::string(), std::string("\x05\x00\x00", 3), std::string("\x10\x00\x00\x00\x02", 5)}) {
    auto s = FromBsonBytes(bytes, o);
    EXPECT_FALSE(s.has_value()) << bytes.size();
  }
}

}  // namespace
}  // namespace orv::platform::docstore
