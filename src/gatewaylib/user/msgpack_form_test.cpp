/*
 * Tests the MessagePack forms against a second implementation and the session fingerprint against
 * single changes. FilledSession supplies a session with distinct values; ThroughPython sends
 * packed bytes through a Python reader, which reports the keys and types it saw and packs the data
 * again. Decoding that second packing shows that the reader here copes with another encoder's
 * output, not just with its own. Further tests feed in broken bytes and change one member at a
 * time. The tests that use ThroughPython need /usr/bin/python3 with its msgpack module.
 */
#include "gatewaylib/user/msgpack_form.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "lib/record/json_text.hpp"
#include "tests/support/program.hpp"

namespace orv::gatewaylib::user {
namespace {

using record::Json;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    // The casts keep a byte such as cb from becoming a negative index where char is signed.
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time and passes over an odd last one; an empty text gives empty bytes.
  // Anything that does not start as a hex number makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// A session with every member set to a value of its own.
SessionState FilledSession() {
  SessionState s;
  s.LastCheck = -7;
  s.Allowance = 2.5;
  s.Rate = 10;  // a whole number, still a float
  s.Per = 60.25;
  s.ThrottleInterval = 0.5;
  s.ThrottleRetryLimit = 3;
  s.MaxQueryDepth = 4;
  s.DateCreated = record::Time::FromUnix(1781690400, 123456789);
  s.Expires = 1800000000;
  s.QuotaMax = 5000000000;  // past 32 bits
  s.QuotaRenews = 1700000000;
  s.QuotaRemaining = -1;
  s.QuotaRenewalRate = 3600;
  AccessDefinition right;
  right.APIName = "Shop";
  right.APIID = "shop";
  right.Versions = {"Default", "v2"};
  right.AllowedURLs = {{"/users/{id}", {"GET", "PUT"}}};
  right.RestrictedTypes = {{"Query", {"secret"}}};
  right.Limit = APILimit{.Rate = 3, .Per = 1, .ThrottleInterval = 1.5, .ThrottleRetryLimit = 2,
                         .MaxQueryDepth = 9, .QuotaMax = 100, .QuotaRenews = 1700000001,
                         .QuotaRemaining = 99, .QuotaRenewalRate = 60};
  right.AllowanceScope = "team";
  s.AccessRights["shop"] = right;
  s.AccessRights["open"].APIID = "open";  // no limit of its own: nil
  s.OrgID = "org1";
  s.OauthClientID = "client-1";
  s.OauthKeys["client-1"] = "token-1";
  s.Certificate = "cert-id";
  s.BasicAuthData = {.User = "alice", .Password = "hash", .Hash = "bcrypt"};
  s.JWTData.Secret = "jwt-secret";
  s.HMACEnabled = true;
  s.EnableHTTPSignatureValidation = true;
  s.HmacSecret = "hmac";
  s.RSACertificateId = "rsa";
  s.IsInactive = true;
  s.ApplyPolicyID = "p0";
  s.ApplyPolicies = {"p1", "p2"};
  s.DataExpires = 86400;
  s.Monitor.TriggerLimits = {80.0, 95.5};
  s.EnableDetailRecording = true;
  s.EnableDetailedRecording = true;
  // Braces whose items are all pairs starting with text make a JSON object, others an array:
  // "list" holds an integer, a float and a null, and "nested" is an object. Between them the
  // entries pass through most branches of the JSON writer and reader.
  s.MetaData = Json{{"tier", "gold"}, {"n", -3}, {"list", {1, 2.5, nullptr}}, {"nested", {{"a", true}}}};
  s.Tags = {"t1", "t2"};
  s.Alias = "alias \xc3\xa9";
  s.LastUpdated = "1700000000";
  s.IdExtractorDeadline = 1700000300;
  s.SessionLifetime = 0;  // no MessagePack key: it cannot come back
  s.TokenDerived = true;
  return s;
}

struct PythonRun {
  Json seen;            // what the reader found: keys and value types
  std::string repacked; // the reader's own encoding of what it read
};

// Decodes with Debian's python3-msgpack, describes what it read and packs it again.
PythonRun ThroughPython(const std::string& bytes) {
  // The script prints two lines, the description as JSON and then the repacked bytes in hex. A
  // dict keeps its insertion order, so "keys" shows the order in which members were written. The
  // part about "shop" is guarded because the same script also gets access records and sessions
  // whose access rights are nil.
  static constexpr const char* kScript = R"(
import json, sys, msgpack
d = msgpack.unpackb(bytes.fromhex(sys.argv[1]), raw=False)
def kind(v):
    if isinstance(v, msgpack.Timestamp): return ["timestamp", v.seconds, v.nanoseconds]
    return type(v).__name__
seen = {"keys": list(d.keys()), "types": {k: kind(v) for k, v in d.items()}}
if isinstance(d.get("access_rights"), dict) and "shop" in d["access_rights"]:
    shop = d["access_rights"]["shop"]
    seen["right_keys"] = list(shop.keys())
    seen["limit"] = {k: kind(v) for k, v in shop["limit"].items()}
    seen["open_limit"] = kind(d["access_rights"]["open"]["limit"])
    seen["url"] = shop["allowed_urls"][0]
    seen["meta"] = d["meta_data"]
print(json.dumps(seen))
print(msgpack.packb(d, use_bin_type=True).hex())
)";
  // The bytes travel as hex because a program argument cannot contain NUL bytes.
  auto run = test::RunProgram("/usr/bin/python3", {"-c", kScript, Hex(bytes)});
  // An ASSERT needs a function returning void, so a failed run is only recorded here. The function
  // then goes on and, without output, returns a null `seen` and empty `repacked`, on which the
  // callers' own assertions stop.
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string described, repacked;
  std::getline(lines, described);
  std::getline(lines, repacked);
  if (described.empty()) return {};
  return {record::ParseJsonOrThrow(described), FromHex(repacked)};
}

// An independent reader sees the members under their keys with the types they have, and what
// it writes back reads as the same session.
TEST(SessionMsgPack, RoundTripsThroughAnIndependentReader) {
  const SessionState session = FilledSession();
  auto run = ThroughPython(ToMsgPack(session));
  ASSERT_FALSE(run.seen.is_null());
  std::vector<std::string> keys = run.seen["keys"];
  // Compares order as well as names: a member that is added, renamed or moved in SessionState
  // changes this list. The session's lifetime is absent because it has no key.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "last_check", "allowance", "rate", "per", "throttle_interval",
                      "throttle_retry_limit", "max_query_depth", "date_created", "expires",
                      "quota_max", "quota_renews", "quota_remaining", "quota_renewal_rate",
                      "access_rights", "org_id", "oauth_client_id", "oauth_keys", "certificate",
                      "basic_auth_data", "jwt_data", "hmac_enabled",
                      "enable_http_signature_validation", "hmac_string", "rsa_certificate_id",
                      "is_inactive", "apply_policy_id", "apply_policies", "data_expires",
                      "monitor", "enable_detail_recording", "enable_detailed_recording",
                      "meta_data", "tags", "alias", "last_updated", "id_extractor_deadline",
                      "token_derived"}));
  const Json& types = run.seen["types"];
  // The rate was set to 10, so "float" shows that a whole number is not shortened to an integer on
  // the way.
  EXPECT_EQ(types["rate"], "float");
  EXPECT_EQ(types["last_check"], "int");
  EXPECT_EQ(types["throttle_retry_limit"], "int");
  EXPECT_EQ(types["hmac_enabled"], "bool");
  EXPECT_EQ(types["access_rights"], "dict");
  EXPECT_EQ(types["apply_policies"], "list");
  EXPECT_EQ(types["date_created"], Json::array({"timestamp", 1781690400, 123456789}));
  EXPECT_EQ(run.seen["right_keys"],
            Json::array({"api_name", "api_id", "versions", "allowed_urls", "restricted_types",
                         "limit", "allowance_scope"}));
  EXPECT_EQ(run.seen["limit"]["per"], "float");
  EXPECT_EQ(run.seen["limit"]["quota_max"], "int");
  // The entry "open" was given no limit, and its key is still present with nil as the value.
  EXPECT_EQ(run.seen["open_limit"], "NoneType");
  EXPECT_EQ(run.seen["url"], Json({{"url", "/users/{id}"}, {"methods", {"GET", "PUT"}}}));
  EXPECT_EQ(run.seen["meta"], session.MetaData);

  SessionState back;
  // Reads the Python encoder's bytes, not the ones packed above. The comparison can cover the
  // whole session only because FilledSession leaves the lifetime at 0.
  ASSERT_TRUE(FromMsgPack(run.repacked, back));
  EXPECT_EQ(record::ToJson(back), record::ToJson(session));
  EXPECT_EQ(back.MD5Hash(), session.MD5Hash());
}

// The other records alone, and the times the creation date may hold (the zero time, seconds
// past 32 bits, before 1970), each read back as written.
TEST(SessionMsgPack, RecordsAndTimesReadBackAsWritten) {
  const SessionState filled = FilledSession();
  const AccessDefinition& right = filled.AccessRights.at("shop");
  AccessDefinition access;
  ASSERT_TRUE(FromMsgPack(ThroughPython(ToMsgPack(right)).repacked, access));
  EXPECT_EQ(record::ToJson(access), record::ToJson(right));
  APILimit limit;
  // The limit and the URL entry are read back directly, without the detour through Python.
  ASSERT_TRUE(FromMsgPack(ToMsgPack(*right.Limit), limit));
  EXPECT_EQ(record::ToJson(limit), record::ToJson(*right.Limit));
  AccessSpec spec;
  ASSERT_TRUE(FromMsgPack(ToMsgPack(right.AllowedURLs[0]), spec));
  EXPECT_EQ(spec.URL, "/users/{id}");
  EXPECT_EQ(spec.Methods, (std::vector<std::string>{"GET", "PUT"}));

  // The times reach all three timestamp sizes: 1700000000 without nanoseconds takes 4 bytes, 2^33
  // seconds with 5 ns takes 8, and 2^40 seconds or the negative -1 take 12.
  for (const record::Time& t :
       {record::Time(), record::Time::FromUnix(1700000000), record::Time::FromUnix(1LL << 33, 5),
        record::Time::FromUnix(1LL << 40, 999999999), record::Time::FromUnix(-1, 1)}) {
    SessionState s;
    s.DateCreated = t;
    SessionState back;
    ASSERT_TRUE(FromMsgPack(ThroughPython(ToMsgPack(s)).repacked, back)) << t.Rfc3339Nano();
    EXPECT_EQ(back.DateCreated, t) << t.Rfc3339Nano();
  }
}

TEST(SessionMsgPack, WhatIsNotASessionIsRefusedAndLeavesTheTargetAlone) {
  SessionState kept;
  kept.OrgID = "kept";
  // Some literals carry an explicit length because they contain NUL bytes, which would otherwise
  // end the string. In the first case 93 opens an array of three, and the member name in the error
  // is empty because the outermost value has no key. The retry limit is sent as cf and eight
  // bytes, 4294967296, one more than 32 bits can hold.
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"not a map", "\x93\x01\x02\x03", "MessagePack member \"\" is not a map"},
      {"a text rate", "\x81\xa4rate\xa1x", "MessagePack member \"rate\" is not a number"},
      {"an int32 out of range", std::string("\x81\xb4throttle_retry_limit\xcf\x00\x00\x00\x01\x00\x00\x00\x00", 31),
       "MessagePack member \"throttle_retry_limit\" is not an integer in range"},
      {"trailing bytes", "\x80\xc0", "MessagePack: bytes after the record"},
      {"cut short", "\x82\xa4rate", "MessagePack: "},
      {"a list claiming more than the input", std::string("\x81\xa4tags\xdd\xff\xff\xff\xff", 10),
       "MessagePack: "},
  };
  for (const auto& c : cases) {
    auto read = FromMsgPack(c.bytes, kept);
    ASSERT_FALSE(read) << c.name;
    // Only the beginning is compared, since the words after "MessagePack: " may come from the
    // library's exception.
    EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.name << ": "
                                                            << read.error().message;
    // All cases share one target, so a change made by any of them would show.
    EXPECT_EQ(kept.OrgID, "kept") << c.name;
  }
  // Unknown keys are passed over; session_lifetime has no MessagePack key.
  SessionState read;
  // The map has three entries, and the one for session_lifetime carries 5; the value 0 below shows
  // that it was ignored and not stored.
  ASSERT_TRUE(FromMsgPack("\x83\xa5other\x01\xb0session_lifetime\x05\xa6org_id\xa2o2", read));
  EXPECT_EQ(read.OrgID, "o2");
  EXPECT_EQ(read.SessionLifetime, 0);
}

// The fingerprint covers every member, nested ones and the key hash too.
TEST(SessionState, MD5HashChangesWithAnyMember) {
  const SessionState base = FilledSession();
  const std::string hash = base.MD5Hash();
  // An MD5 sum has 16 bytes, so 32 hex digits.
  EXPECT_EQ(hash.size(), 32u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A copy gives the same hash, so it depends on the values and not on the object.
  EXPECT_EQ(SessionState(base).MD5Hash(), hash);
  // The cases reach into different depths: a URL in a list inside a map, and a limit that goes
  // from missing to present with default values. The session lifetime is not part of the
  // MessagePack form, so a hash of the packed bytes alone would miss that change.
  struct Case {
    std::string name;
    std::function<void(SessionState&)> change;
  } cases[] = {
      {"rate", [](SessionState& s) { s.Rate = 11; }},
      {"allowed url", [](SessionState& s) { s.AccessRights["shop"].AllowedURLs[0].URL = "/x"; }},
      {"limit", [](SessionState& s) { s.AccessRights["open"].Limit = APILimit{}; }},
      {"metadata", [](SessionState& s) { s.MetaData["tier"] = "silver"; }},
      {"session lifetime", [](SessionState& s) { s.SessionLifetime = 5; }},
      {"oauth keys emptied", [](SessionState& s) { s.OauthKeys.clear(); }},
      {"key hash", [](SessionState& s) { s.SetKeyHash("h"); }},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy, so a difference comes from that one change.
    SessionState changed = base;
    c.change(changed);
    EXPECT_NE(changed.MD5Hash(), hash) << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::user
