#include "platform/docstore/record_codec.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/record/json_text.hpp"
#include "platform/docstore/bson.hpp"
#include "platform/docstore/connect/connect.hpp"
#include "platform/docstore/json.hpp"

namespace orv::platform::docstore {
namespace {

using record::ObjectId;
using record::Time;

struct Limits {
  int Rate = 0;
  double Per = 0;
};
ORV_RECORD(Limits, (Rate, "rate"), (Per, "per"));

struct Meta {
  std::string Owner;
};
ORV_RECORD(Meta, (Owner, "owner"));

// The options in the field list below make the cases: Id is stored under another name, Expires and
// Note are left out when empty, the members of Inlined join those of the parent, and Secret stays
// out of the document.
struct Api {
  ObjectId Id;
  std::string Name;
  std::int64_t Hits = 0;
  std::uint16_t Port = 0;
  bool Active = false;
  Time Created;
  Time Expires;
  std::vector<std::string> Tags;
  std::map<std::string, Limits> Access;
  std::optional<Limits> Global;
  Meta Inlined;
  std::string Secret;
  std::string Note;
  record::Json Raw;
};
ORV_RECORD(Api, (Id, "id", Bson("_id")), (Name, "name"), (Hits, "hits"), (Port, "port"),
           (Active, "active"), (Created, "created"), (Expires, "expires", BsonOmitEmpty()),
           (Tags, "tags"), (Access, "access_rights"), (Global, "global"),
           (Inlined, "meta", Inline()), (Secret, "secret", BsonSkip()),
           (Note, "note", BsonOmitEmpty()), (Raw, "raw"));

// Expires and Note stay unset, so the encoded document shows what leaving out an empty member
// looks like.
Api Sample() {
  Api a;
  a.Id = *ObjectId::FromHex("5e9f1c2b3a4d5e6f70819203");
  a.Name = "orders";
  // 2^40 does not fit in 32 bits, so a narrowing on the way to or from the document would show.
  a.Hits = std::int64_t{1} << 40;
  a.Port = 8080;
  a.Active = true;
  a.Created = Time::FromUnix(1589000000, 123456789);
  a.Tags = {"a", "b"};
  a.Access["k1"] = Limits{5, 1.5};
  a.Global = Limits{1, 60};
  a.Inlined.Owner = "ann";
  a.Secret = "never stored";
  a.Raw = record::ParseJsonOrThrow(R"({"x": [1, "y"]})");
  return a;
}

TEST(RecordBson, EncodesTheFieldListInOrderWithStoredNames) {
  Document doc = ToDocument(Sample());
  std::vector<std::string> keys;
  for (const auto& f : doc) keys.push_back(f.key);
  // Expires and note are missing because they are empty, secret because it is skipped, and owner
  // stands where the inlined meta was listed.
  EXPECT_EQ(keys, (std::vector<std::string>{"_id", "name", "hits", "port", "active", "created",
                                            "tags", "access_rights", "global", "owner", "raw"}));
  EXPECT_EQ(doc.Get("hits")->type(), Type::kInt64);
  // The range of a uint16, 0 to 65535, fits in an int32.
  EXPECT_EQ(doc.Get("port")->type(), Type::kInt32);
  EXPECT_EQ(doc.Get("created")->type(), Type::kDateTime);
  EXPECT_EQ(doc.Get("created")->AsDateTime().millis, 1589000000123);  // stored to the millisecond
  EXPECT_EQ(*doc.Get("access_rights"),
            Value(Document{{"k1", Document{{"rate", 5}, {"per", 1.5}}}}));
}

TEST(RecordBson, StoredMembersNameWhatARecordReads) {
  std::vector<std::string> keys;
  for (const auto& f : StoredMembersOf<Api>()) {
    EXPECT_EQ(f.value, Value(1)) << f.key;
    keys.push_back(f.key);
  }
  // Skipped members are not read; inline ones by their own names; omitted-when-empty ones are.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"_id", "name", "hits", "port", "active", "created", "expires",
                                      "tags", "access_rights", "global", "owner", "note", "raw"}));
}

TEST(RecordBson, RoundTripsThroughBsonBytes) {
  Api a = Sample();
  auto back = FromDocument<Api>(DecodeBson(EncodeBson(ToDocument(a))).value());
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->Id, a.Id);
  EXPECT_EQ(back->Hits, a.Hits);
  // The sample's 123456789 ns come back as 123000000: the last 456789 ns are lost in the stored
  // date.
  EXPECT_EQ(back->Created, Time::FromUnix(1589000000, 123000000));
  // The member was left out of the document, and a member that is absent keeps its default.
  EXPECT_TRUE(back->Expires.IsZero());
  EXPECT_EQ(back->Tags, a.Tags);
  EXPECT_EQ(back->Access.at("k1").Per, 1.5);
  ASSERT_TRUE(back->Global.has_value());
  EXPECT_EQ(back->Global->Per, 60);
  EXPECT_EQ(back->Inlined.Owner, "ann");
  // Set in the sample but not stored, so the decoded record has the default.
  EXPECT_EQ(back->Secret, "");
  EXPECT_EQ(back->Raw, a.Raw);
}

TEST(RecordBson, UnsetIdIsLeftForTheStoreAndTheStoreGivesOne) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  auto dir =
      std::filesystem::temp_directory_path() / ("orv_record_bson_" + std::to_string(::getpid()));
  auto client = Connect("embedded:" + dir.string(), {});
  ASSERT_TRUE(client.has_value()) << client.error().message;
  // An empty database name picks the client's default database.
  auto apis = (*client)->GetDatabase("")->GetCollection("orv_apis");
  Api a = Sample();
  a.Id = ObjectId();
  Document doc = ToDocument(a);
  // An unset id must be absent, not written as null or zeros: the absence is what makes the store
  // give one.
  EXPECT_FALSE(doc.Has("_id"));
  auto id = apis->InsertOne(doc);
  ASSERT_TRUE(id.has_value()) << id.error().message;
  auto stored = apis->FindOne(Document{{"name", "orders"}});
  ASSERT_TRUE(stored.has_value());
  auto back = FromDocument<Api>(*stored);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->Id.Valid());
  EXPECT_EQ(Value(back->Id), *id);
  std::filesystem::remove_all(dir);
}

TEST(RecordBson, DecodingChecksTypesButAcceptsExactNumbers) {
  struct Case {
    const char* doc;
    bool ok;
  };
  // 12.0 is a whole number and passes, 12.5 would lose its fraction, and 70000 and -1 lie outside
  // a uint16. An id may come as hex text, while a date as text is refused.
  const Case cases[] = {
      {R"({"hits": 12.0, "port": {"$numberLong": "443"}})", true},
      {R"({"hits": 12.5})", false},
      {R"({"port": 70000})", false},
      {R"({"port": -1})", false},
      {R"({"name": 5})", false},
      {R"({"created": "2020-01-01T00:00:00Z"})", false},
      {R"({"_id": "5e9f1c2b3a4d5e6f70819203"})", true},
      {R"({"tags": "a"})", false},
      {R"({"unknown": {"any": 1}, "NAME": 3})", true},  // names match exactly; others ignored
  };
  for (const auto& k : cases) {
    // A fresh record for each case, so that no value is carried over from the one before.
    Api a;
    auto s = FromDocument(DocumentFromJson(k.doc).value(), a);
    EXPECT_EQ(s.has_value(), k.ok) << k.doc;
  }
  Api a;
  auto s = FromDocument(DocumentFromJson(R"({"name": 5, "hits": 3})").value(), a);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().message.find("name"), std::string::npos) << s.error().message;
  EXPECT_EQ(a.Hits, 3);  // the other members are still applied
}

}  // namespace
}  // namespace orv::platform::docstore

namespace orv::platform::docstore {
namespace {

// List, Map and Raw can be null as well as empty, and the two must stay apart in the stored form.
struct Kept {
  record::NullableList<std::string> List;
  record::NullableMap<int> Map;
  std::uint64_t Big = 0;
  std::chrono::nanoseconds Wait{0};
  record::RawJson Raw;
};
// OmitEmpty is not BsonOmitEmpty: the first case below still stores list, as null.
ORV_RECORD(Kept, (List, "list", OmitEmpty()), (Map, "map"), (Big, "big"), (Wait, "wait"),
           (Raw, "raw"));

TEST(RecordBson, NullEmptyWideNumbersDurationsAndRawJsonRoundTrip) {
  struct Case {
    const char* json;
    Document stored;
  };
  // 18446744073709551615 is 2^64-1 and is stored as the int64 with the same bits, -1.
  // 9223372036854775807 is the largest value that is the same number in both types. The wait of
  // 2000000000 is two seconds, stored as a count of nanoseconds.
  const Case cases[] = {
      {"{}", Document{{"list", Value()},
                      {"map", Value()},
                      {"big", std::int64_t{0}},
                      {"wait", std::int64_t{0}},
                      {"raw", Value()}}},
      {R"({"list":[],"map":{},"big":18446744073709551615,"wait":2000000000,"raw":{"a":1}})",
       Document{{"list", Array{}},
                {"map", Document{}},
                {"big", std::int64_t{-1}},
                {"wait", std::int64_t{2000000000}},
                {"raw", Binary{0, R"({"a":1})"}}}},
      {R"({"list":["x"],"map":{"k":1},"big":9223372036854775807})",
       Document{{"list", Array{"x"}},
                {"map", Document{{"k", 1}}},
                {"big", std::int64_t{9223372036854775807}},
                {"wait", std::int64_t{0}},
                {"raw", Value()}}},
  };
  for (const auto& c : cases) {
    auto kept = record::DecodeJson<Kept>(c.json);
    ASSERT_TRUE(kept.has_value()) << c.json;
    Document doc = ToDocument(*kept);
    EXPECT_EQ(doc, c.stored) << c.json << " stored as " << ToExtendedJson(doc);
    auto back = FromDocument<Kept>(DecodeBson(EncodeBson(doc)).value());
    ASSERT_TRUE(back.has_value()) << back.error().message;
    // Compared with the JSON of the first record, not with the input text, which may leave members
    // out.
    EXPECT_EQ(record::ToJson(*back), record::ToJson(*kept)) << c.json;
  }
}

TEST(RecordBson, RawJsonIsReadOnlyFromBinaryOrNull) {
  Kept k;
  EXPECT_FALSE(FromDocument(Document{{"raw", "text"}}, k).has_value());
  EXPECT_TRUE(FromDocument(Document{{"raw", Binary{0, "[1]"}}}, k).has_value());
  // The bytes of the binary value come back unchanged as the JSON text.
  EXPECT_EQ(record::ToJson(k.Raw), "[1]");
}

}  // namespace
}  // namespace orv::platform::docstore
