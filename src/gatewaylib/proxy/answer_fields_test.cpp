#include "gatewaylib/proxy/answer_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

platform::http::Headers AnswerHeaders(const Fields& fields) {
  platform::http::Headers headers;
  for (const auto& [name, value] : fields) headers.Add(name, value);
  return headers;
}

Fields AnswerFields(const platform::http::Headers& headers) {
  Fields out;
  for (const auto& field : headers.All()) out.emplace_back(field.name, field.value);
  return out;
}

TEST(AnswerFields, UpstreamFieldsAreFilteredWhileCopiedAndCarryTheCallersQuota) {
  struct Case {
    const char* what;
    Fields gateway;  // set on the client's answer before the upstream's head came
    Fields upstream;
    Fields want;
  } cases[] = {
      {"quota fields follow the upstream's, hop fields stay behind",
       {},
       {{"Content-Type", "text/plain"}, {"Connection", "keep-alive, X-Private"},
        {"X-Private", "p"}, {"Keep-Alive", "timeout=5"}, {"Content-Length", "3"}},
       {{"Content-Type", "text/plain"}, {"Content-Length", "3"}, {"X-RateLimit-Limit", "100"},
        {"X-RateLimit-Remaining", "-1"}, {"X-RateLimit-Reset", "1700000000"}}},
      {"the upstream's own quota fields are replaced where they stand, once each",
       {},
       {{"x-ratelimit-remaining", "7"}, {"A", "1"}, {"X-RateLimit-Remaining", "8"},
        {"X-RateLimit-Limit", "9"}},
       {{"x-ratelimit-remaining", "-1"}, {"A", "1"}, {"X-RateLimit-Limit", "100"},
        {"X-RateLimit-Reset", "1700000000"}}},
      {"a quota field the upstream's Connection names is sent anyway, after the others",
       {},
       {{"Connection", "X-RateLimit-Limit"}, {"X-RateLimit-Limit", "9"}, {"B", "2"}},
       {{"B", "2"}, {"X-RateLimit-Limit", "100"}, {"X-RateLimit-Remaining", "-1"},
        {"X-RateLimit-Reset", "1700000000"}}},
      {"CORS fields the gateway set win; others are added after the gateway's",
       {{"Access-Control-Allow-Origin", "https://app.test"}, {"X-Gateway", "g"}},
       {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Max-Age", "5"},
        {"X-Gateway", "u"}},
       {{"Access-Control-Allow-Origin", "https://app.test"}, {"X-Gateway", "g"},
        {"Access-Control-Max-Age", "5"}, {"X-Gateway", "u"}, {"X-RateLimit-Limit", "100"},
        {"X-RateLimit-Remaining", "-1"}, {"X-RateLimit-Reset", "1700000000"}}},
  };
  const RateLimitFields limits(100, -1, 1700000000);
  for (const auto& c : cases) {
    auto out = AnswerHeaders(c.gateway);
    const auto upstream = AnswerHeaders(c.upstream);
    const request::HopFilter hop(upstream, false);
    CopyAnswerFields(upstream, hop, limits, out);
    EXPECT_EQ(AnswerFields(out), c.want) << c.what;
  }
}

// The upstream's fields known to be well formed (as its answer was parsed) stay known as such
// in the client's answer, and the quota fields with them; a field not known so ends the run,
// and the answer writer checks every field from there on.
TEST(AnswerFields, FieldsKnownWellFormedStaySoInTheClientsAnswer) {
  struct Case {
    const char* what;
    bool gateway_field;            // the client's answer holds a field of the gateway's first
    std::size_t upstream_checked;  // of the upstream's three fields, the first ones known
    std::size_t want;              // of the client's fields, the first ones known
  } cases[] = {
      {"all known, the quota fields added after them too", false, 3, 5},
      {"the last one not", false, 2, 2},
      {"none", false, 0, 0},
      {"after a field of the gateway's", true, 3, 0},
  };
  const RateLimitFields limits(100, -1, 1700000000);
  const Fields fields = {{"A", "1"}, {"X-RateLimit-Limit", "9"}, {"B", "2"}};
  for (const auto& c : cases) {
    platform::http::Headers out;
    if (c.gateway_field) out.Add("X-Gateway", "g");
    platform::http::Headers upstream;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      i < c.upstream_checked ? upstream.AddChecked(fields[i].first, fields[i].second)
                             : upstream.Add(fields[i].first, fields[i].second);
    }
    const request::HopFilter hop(upstream, false);
    CopyAnswerFields(upstream, hop, limits, out);
    // A, the quota's limit in its place, B, the quota's other two (after the gateway's).
    ASSERT_EQ(out.All().size(), c.gateway_field ? 6u : 5u) << c.what;
    EXPECT_EQ(out.CheckedFields(), c.want) << c.what;
  }
}

// Without a session the quota fields refer to text of their own, not to the quota's.
TEST(AnswerFields, KeylessQuotaFieldsOutliveTheQuota) {
  platform::http::Headers out;
  {
    const auto upstream = AnswerHeaders({{"A", "1"}, {"X-RateLimit-Reset", "5"}});
    const request::HopFilter hop(upstream, false);
    ctx::RequestContext keyless;
    CopyAnswerFields(upstream, hop, RateLimitFields::For(keyless, "api"), out);
  }
  EXPECT_EQ(AnswerFields(out), (Fields{{"A", "1"},
                                      {"X-RateLimit-Reset", "0"},
                                      {"X-RateLimit-Limit", "0"},
                                      {"X-RateLimit-Remaining", "0"}}));
}

TEST(AnswerFields, QuotaComesFromTheAccessLimitOfTheApiElseTheSession) {
  ctx::RequestContext keyless;
  auto zeros = RateLimitFields::For(keyless, "api");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zeros.Value(i), "0");

  auto session = std::make_shared<user::SessionState>();
  session->QuotaMax = 10;
  session->QuotaRemaining = 4;
  session->QuotaRenews = 99;
  user::AccessDefinition limited;
  limited.Limit = user::APILimit{};
  limited.Limit->QuotaMax = 50;
  limited.Limit->QuotaRemaining = 49;
  limited.Limit->QuotaRenews = 77;
  session->AccessRights["limited"] = limited;
  session->AccessRights["open"] = user::AccessDefinition{};
  ctx::RequestContext keyed;
  ASSERT_TRUE(keyed.SetSession(session, "token", false).has_value());
  struct Case {
    std::string api;
    std::string want[3];
  } cases[] = {{"limited", {"50", "49", "77"}}, {"open", {"10", "4", "99"}},
               {"other", {"10", "4", "99"}}};
  for (const auto& c : cases) {
    auto fields = RateLimitFields::For(keyed, c.api);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fields.Value(i), c.want[i]) << c.api << " " << i;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
