// The proxy's behaviours as a client of a gateway node sees them: matching, versions, fixed
// replies, CORS, target choice and internal loops.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/platform/scripted_upstream.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::test_support {
namespace {

// The echo upstream answers with a JSON account of the request it got, so what the gateway sent is
// read back from the answer's body. Three APIs differ in how their listen path and target are
// joined: a target with a path and query of its own, the default target with nothing stripped, and
// a bare root.
TEST_F(GatewayHost, ForwardsToTheTargetWithTheListenPathStripped) {
  // The target brings a path and a query of its own, so both have to be merged with the client's
  // rather than replaced by them.
  WriteApi("echo.json", "echo", "/echo/",
           {{"proxy", {{"strip_listen_path", true}, {"target_url", upstream_.url() + "/base/?a=1"}}}});
  WriteApi("keep.json", "keep", "/keep/", {{"proxy", {{"preserve_host_header", true}}}});
  // This listen path has no closing slash, so it matches as a plain prefix: "/barex" belongs to
  // this API too and reaches the upstream as "/x".
  WriteApi("bare.json", "bare", "/bare",
           {{"proxy", {{"strip_listen_path", true}, {"target_url", upstream_.url() + "/"}}}});
  // The node reads its API files when it starts, and nothing in this test asks for a reload, so
  // each file has to be written before this line.
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  // "Connection" names X-Secret, which makes that header one of this connection alone although its
  // own name is no hop-by-hop name.
  auto response = Get(host.url() + "/echo/items?b=2",
                      {{"X-Forwarded-For", "10.0.0.1"},
                       {"Connection", "keep-alive, X-Secret"},
                       {"X-Secret", "s"},
                       {"Te", "trailers"}});
  ASSERT_EQ(response.status, 200) << response.body;
  auto seen = record::ParseJsonOrThrow(response.body);
  // "/echo/" comes off "/echo/items", the remaining "items" is joined to "/base/", and the
  // target's query goes before the client's: "a=1", then "b=2".
  EXPECT_EQ(seen["target"], "/base/items?a=1&b=2");
  EXPECT_EQ(seen["host"], upstream_.url().substr(7));
  // The client gave no User-Agent, so the node puts in its own. The "/keep/" request below gives
  // one, and that one crosses unchanged.
  EXPECT_EQ(seen["user_agent"], "Orv/v3.0.1");
  // The address of the connecting peer is appended to the hops the client listed, which stay in
  // front.
  EXPECT_EQ(seen["xff"], "10.0.0.1, 127.0.0.1");
  // "trailers" is the value of this hop-by-hop header that is passed on; HopByHopHeadersNeverCross
  // sends "gzip" and expects the header to be gone.
  EXPECT_EQ(seen["te"], "trailers");
  EXPECT_EQ(seen["connection"].get<std::string>().find("X-Secret"), std::string::npos);
  EXPECT_EQ(HeaderValue(response, "Keep-Alive"), "") << "hop-by-hop headers of the answer stay";
  // The three headers are present with "0" although the API's settings here name no rate limit, so
  // a client can read them without testing for absence.
  for (const char* name : {"X-RateLimit-Limit", "X-RateLimit-Remaining", "X-RateLimit-Reset"}) {
    EXPECT_EQ(HeaderValue(response, name), "0") << name;
  }

  // The listen path taken off and the rest rooted, whatever the slashes around them; a path
  // with repeated slashes is first sent to its clean form.
  struct Case {
    std::string path, target;
  } stripped[] = {
      {"/echo/", "/base?a=1"}, {"/bare", "/"}, {"/bare/", "/"}, {"/bare/x?q=1", "/x?q=1"},
      {"/barex", "/x"},
  };
  // With "/echo/" nothing is left after stripping, and the target's own closing slash goes as
  // well: "/base/" becomes "/base". For the root target the slash stays, since a request path
  // cannot be empty.
  for (const auto& c : stripped) {
    auto answer = Get(host.url() + c.path);
    ASSERT_EQ(answer.status, 200) << c.path << ": " << answer.body;
    EXPECT_EQ(record::ParseJsonOrThrow(answer.body)["target"], c.target) << c.path;
  }
  // The redirect itself is under test: the checks read its status and Location, which keeps the
  // listen path and the query and names no host.
  for (const auto& [path, clean] :
       {std::pair{"/echo//items", "/echo/items"}, std::pair{"/bare//x?q=1", "/bare/x?q=1"}}) {
    auto answer = Get(host.url() + path);
    EXPECT_EQ(answer.status, 301) << path;
    EXPECT_EQ(HeaderValue(answer, "Location"), clean) << path;
  }

  // Nothing is stripped here, so the whole path "/keep/x" is joined to the default target, whose
  // path is "/keep/". That is why the segment shows twice in the expected target.
  auto kept =
      record::ParseJsonOrThrow(Get(host.url() + "/keep/x", {{"User-Agent", "client/1"}}).body);
  EXPECT_EQ(kept["target"], "/keep/keep/x");
  // With preserve_host_header the upstream sees the host and port the client connected to, which
  // are the gateway's own.
  EXPECT_EQ(kept["host"], "127.0.0.1:" + std::to_string(host.port()));
  EXPECT_EQ(kept["user_agent"], "client/1");
  EXPECT_EQ(kept["xff"], "127.0.0.1") << "the client's own address when it sent no hops";
  EXPECT_EQ(Get(host.url() + "/nothing/").status, 404);
}

// An API whose settings call for an access check this build does not have refuses every
// request instead of passing it upstream unchecked; an API that needs none is served. A step
// this build has answers first (the JWT step refuses a key that is no token).
TEST_F(GatewayHost, ApisNeedingAnAbsentAccessCheckRefuseEveryRequest) {
  const std::string refusal = "This API requires an access check that this gateway does not provide";
  // An empty error means the answer's body is not checked, which suits the API that is served: its
  // body is the echo, not an error reply.
  struct Case {
    std::string id;
    Json settings;
    int status;
    std::string error;
  } cases[] = {
      {"keyed", {{"use_keyless", false}}, 403, "Access to this API has been disallowed"},
      {"keyedjwt",
       {{"use_keyless", false}, {"enable_jwt", true}},
       403,
       "Key not authorized:token contains an invalid number of segments"},
      // Mutual TLS is checked: a plain connection has no certificate to show.
      {"mtls", {{"use_mutual_tls_auth", true}}, 403, "TLS not enabled"},
      {"open", Json::object(), 200, ""},
  };
  // Each case gets an API and a listen path named after its id, so one node can serve all of them
  // side by side.
  for (const auto& c : cases) WriteApi(c.id + ".json", c.id, "/" + c.id + "/", c.settings);
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  for (const auto& c : cases) {
    // The count is taken anew for each case: a refused request has to leave it as it is, and a
    // served one has to raise it by exactly one. The status alone would not show that a refused
    // request stayed off the upstream.
    int hits = upstream_.hits();
    // A key is sent so that the refusal is about the key's worth. Without one, a keyed API answers
    // 401 for the missing field, as the rate-limit test below expects.
    auto response = Get(host.url() + "/" + c.id + "/x", {{"Authorization", "any-key"}});
    EXPECT_EQ(response.status, c.status) << c.id;
    EXPECT_EQ(upstream_.hits(), hits + (c.status == 200 ? 1 : 0)) << c.id;
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorText(response), c.error) << c.id;
    }
  }
}

// A keyed API has a rate-limit report route of its own (its chain holds no CORS step, so a
// preflight there is not answered by it); it asks for the key as the API does. A keyless API
// has none: the path goes upstream.
TEST_F(GatewayHost, KeyedApisHaveARateLimitRouteThatRefusesWithoutItsChecks) {
  // CORS is switched on so that the two routes can be told apart: the API's own path answers a
  // preflight without a key, while the report route puts the same request through the key check.
  WriteApi("k.json", "k", "/k/", {{"use_keyless", false}, {"CORS", {{"enable", true}}}});
  WriteApi("o.json", "o", "/o/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::vector<platform::curl::Header> preflight = {{"Origin", "https://app.test"},
                                                   {"Access-Control-Request-Method", "GET"}};
  // This shows that the preflight is one the API accepts, so the 401 for OPTIONS below comes from
  // the other route and not from a faulty preflight.
  EXPECT_EQ(Get(host.url() + "/k/x", preflight, "OPTIONS").status, 200);
  // Counted after the first preflight, so the check after the loop covers just the two report
  // requests.
  int hits = upstream_.hits();
  for (const auto& method : {"GET", "OPTIONS"}) {
    auto report = Get(host.url() + "/k/orv/rate-limits/", preflight, method);
    EXPECT_EQ(report.status, 401) << method;
    EXPECT_EQ(ErrorText(report), "Authorization field missing") << method;
  }
  EXPECT_EQ(upstream_.hits(), hits);
  auto open = Get(host.url() + "/o/orv/rate-limits/");
  EXPECT_EQ(open.status, 200);
  // The path is treated like any other of this API: "/o/orv/rate-limits/" is joined unstripped to
  // the default target's "/o/".
  EXPECT_EQ(record::ParseJsonOrThrow(open.body)["target"], "/o/o/orv/rate-limits/");
}

// Headers that describe one connection stay on it, in either direction: those the standard
// names and those a "Connection" header names; end-to-end headers cross.
TEST_F(GatewayHost, HopByHopHeadersNeverCross) {
  // One exchange serves both directions: the headers the upstream got are read from the echoed
  // body, and those the client got from the answer itself.
  WriteApi("hop.json", "hop", "/hop/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  struct Case {
    std::string name, value;
    // False demands that the upstream did not get the header at all, under any spelling of its
    // name; the value is not compared.
    bool crosses;
  } sent[] = {
      {"Connection", "keep-alive, X-Secret", false},
      {"X-Secret", "s", false},
      {"Keep-Alive", "timeout=5", false},
      {"Proxy-Connection", "keep-alive", false},
      {"Proxy-Authorization", "Basic dTpw", false},
      {"Te", "gzip", false},
      {"Trailer", "X-Sum", false},
      {"Upgrade", "h2c", false},
      {"X-End-To-End", "kept", true},
  };
  std::vector<platform::curl::Header> headers;
  for (const auto& c : sent) headers.push_back({c.name, c.value});
  auto response = Get(host.url() + "/hop/x?hop=1", headers);
  ASSERT_EQ(response.status, 200) << response.body;
  // Header names may change case on their way, so both sides are lowered before they are compared
  // as plain strings.
  std::set<std::string> seen;  // in lower case
  const Json echoed = record::ParseJsonOrThrow(response.body);
  for (const auto& [name, value] : echoed["headers"].items()) {
    std::string lower = name;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    seen.insert(lower);
  }
  for (const auto& c : sent) {
    std::string lower = c.name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(seen.count(lower) == 1, c.crosses) << "upstream got " << c.name;
  }
  for (const char* name :
       {"X-Private", "Proxy-Authenticate", "Proxy-Connection", "Upgrade", "Keep-Alive"}) {
    EXPECT_EQ(HeaderValue(response, name), "") << "client got " << name;
  }
  // An ordinary header of the answer has to survive, or a gateway that dropped every header would
  // pass the loop above.
  EXPECT_EQ(HeaderValue(response, "Content-Type"), "application/json");
}

TEST_F(GatewayHost, UpstreamFailuresBecomeErrorReplies) {
  // Timeouts count in seconds and belong to one path and method each. An upstream delay of 2000 ms
  // is over the limit of 1 for "/short" and well within the 5 for "/long".
  Json timeouts = {{"name", "Default"},
                   {"use_extended_paths", true},
                   {"extended_paths",
                    {{"hard_timeouts", {{{"path", "/short"}, {"method", "GET"}, {"timeout", 1}},
                                        {{"path", "/long"}, {"method", "GET"}, {"timeout", 5}}}}}}};
  WriteApi("t.json", "t", "/t/", {{"version_data", {{"versions", {{"Default", timeouts}}}}}});
  // A literal address with a port on which no server is expected makes the connection itself fail,
  // apart from any name lookup.
  WriteApi("refused.json", "refused", "/refused/",
           {{"proxy", {{"target_url", "http://127.0.0.1:1/"}}}});
  // The "invalid" top-level domain is reserved and does not resolve, so this request fails in the
  // lookup, which has a message of its own.
  WriteApi("lookup.json", "lookup", "/lookup/",
           {{"proxy", {{"target_url", "http://no-such-host.invalid/"}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  // Two requests at once, each under its own path's deadline.
  std::thread long_wait([&] {
    // The slow request runs beside the short one, so a deadline shared between requests in flight
    // would cut it off as well and turn this 200 into an error.
    auto slow_ok = Get(host.url() + "/t/long?sleep_ms=2000");
    EXPECT_EQ(slow_ok.status, 200) << slow_ok.body;
  });
  auto timed_out = Get(host.url() + "/t/short?sleep_ms=2000");
  // The thread uses the host by reference and has to end before the host goes. Destroying a
  // std::thread that is still joinable would also end the whole test program.
  long_wait.join();
  EXPECT_EQ(timed_out.status, 504);
  EXPECT_EQ(ErrorText(timed_out), "Upstream service reached hard timeout.");

  auto refused = Get(host.url() + "/refused/x");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(ErrorText(refused), "There was a problem proxying the request");
  auto lookup = Get(host.url() + "/lookup/x");
  EXPECT_EQ(lookup.status, 500);
  EXPECT_EQ(ErrorText(lookup), "Upstream host lookup failed");
}

// The breaker is driven through the statuses the query asks the upstream for, and its state is
// read from whether the last request reaches the upstream.
TEST_F(GatewayHost, OpenBreakerAnswersWithoutTheUpstream) {
  // The breaker opens at a failure share of 0.5 once there are at least 2 samples.
  Json version = {{"name", "Default"},
                  {"use_extended_paths", true},
                  {"extended_paths",
                   {{"circuit_breakers", {{{"path", "/cb"}, {"method", "GET"},
                                           {"threshold_percent", 0.5}, {"samples", 2},
                                           {"return_to_service_after", 60}}}}}}};
  WriteApi("cb.json", "cb", "/cb/", {{"version_data", {{"versions", {{"Default", version}}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The two 404 answers count as samples but not as failures. If they were failures, the breaker
  // would be open after them and the first 502 below would come back as 503.
  EXPECT_EQ(Get(host.url() + "/cb/cb?status=404").status, 404);
  EXPECT_EQ(Get(host.url() + "/cb/cb?status=404").status, 404);
  // Three samples, one failed: below the rate; the second 502 makes it half.
  EXPECT_EQ(Get(host.url() + "/cb/cb?status=502").status, 502);
  // The share of failures goes from 1 of 3, about 0.33, to 2 of 4, which is 0.5 and enough. This
  // answer is still the upstream's own: the breaker opens for the requests after it.
  EXPECT_EQ(Get(host.url() + "/cb/cb?status=502").status, 502);
  int hits = upstream_.hits();
  // No status is asked for here, so the upstream would have answered 200; the 503 can come from
  // the gateway alone, which the unchanged hit count confirms.
  auto open = Get(host.url() + "/cb/cb");
  EXPECT_EQ(open.status, 503);
  EXPECT_EQ(ErrorText(open), "Service temporarily unavailable.");
  EXPECT_EQ(upstream_.hits(), hits);
}

// Large bodies are checked for size and content, and event streams for timing as well, since a
// gateway that collects the whole answer first would still deliver the right bytes.
TEST_F(GatewayHost, LargeAndEventStreamAnswersPassThrough) {
  WriteApi("s.json", "s", "/s/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  platform::curl::HttpRequest post;
  post.url = host.url() + "/s/upload";
  post.method = "POST";
  post.body = std::string(1 << 20, 'p');
  // Keeps a proxy named in the test's environment out of the way of a request meant for the local
  // node.
  post.no_proxy = true;
  auto posted = platform::curl::Perform(post);
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->status, 200);
  // The echo carries the body it received, so its length of 1 MiB shows that the upload arrived
  // whole.
  EXPECT_EQ(record::ParseJsonOrThrow(posted->body)["body"].get<std::string>().size(), 1u << 20);

  auto large = Get(host.url() + "/s/x?stream=" + std::to_string(8 << 20));
  EXPECT_EQ(large.status, 200);
  EXPECT_EQ(large.body.size(), 8u << 20);
  // The stream is made of the letter x alone, so any other byte would mean that framing or foreign
  // data had slipped into the 8 MiB.
  EXPECT_EQ(large.body.find_first_not_of('x'), std::string::npos);
  auto events = Get(host.url() + "/s/x?events=3");
  EXPECT_EQ(events.body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");

  // Events come one by one: the first long before the upstream has sent the last (50 events,
  // 100 ms apart).
  platform::http::testing::RawSocket client(host.port());
  // A raw socket is used because Get returns only when the answer is complete, which would hide
  // when its first part came.
  client.Send("GET /s/x?events=50 HTTP/1.1\r\nHost: a\r\n\r\n");
  // The whole stream takes about 5 seconds, less than the limit of 10. An answer held back until
  // its end would therefore still arrive here, but with the last event in it, and the check for
  // "data: 49" would catch it.
  std::string first = client.ReadUntil(
      [](const std::string& got) { return got.find("data: 0") != std::string::npos; },
      std::chrono::seconds(10));
  EXPECT_NE(first.find("data: 0"), std::string::npos);
  EXPECT_EQ(first.find("data: 49"), std::string::npos) << "the answer was held back whole";
}

// The upstream's trailers follow the body to the client, announced ones and others alike;
// the announcement goes with the head.
TEST_F(GatewayHost, TrailersOfTheUpstreamReachTheClient) {
  WriteApi("tr.json", "tr", "/tr/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  platform::http::testing::RawSocket client(host.port());
  // "TE: trailers" tells the gateway that this client takes trailers. The raw socket lets the test
  // compare the exact bytes that follow the head.
  client.Send("GET /tr/x?trailer=sum1 HTTP/1.1\r\nHost: a\r\nTE: trailers\r\n\r\n");
  std::string answer = client.ReadUntil(
      [](const std::string& got) {
        // The head also ends in an empty line, so that alone does not mark the end. The
        // zero-length chunk must have come first, and then the empty line that closes the
        // trailers.
        auto last = got.find("\r\n0\r\n");
        return last != std::string::npos && got.ends_with("\r\n\r\n") && got.size() > last + 5;
      },
      std::chrono::seconds(10));
  auto head_end = answer.find("\r\n\r\n");
  // Stops the test here, because adding 4 to npos would wrap round and cut the answer at a
  // meaningless place.
  ASSERT_NE(head_end, std::string::npos) << answer;
  std::string head = answer.substr(0, head_end + 4);
  EXPECT_EQ(platform::http::testing::StatusOf(head), 200) << head;
  EXPECT_EQ(platform::http::testing::HeaderOf(head, "Trailer"), "X-Checksum") << head;
  EXPECT_EQ(platform::http::testing::HeaderOf(head, "Transfer-Encoding"), "chunked") << head;
  // The head carries the announcement but not the field itself, whose value is known only after
  // the body.
  EXPECT_EQ(platform::http::testing::HeaderOf(head, "X-Checksum"), "") << head;
  // One chunk of three bytes, the zero-length chunk, then both trailers: X-Checksum, which the
  // head announced, and X-Late, which it did not.
  EXPECT_EQ(answer.substr(head_end + 4), "3\r\nabc\r\n0\r\nX-Checksum: sum1\r\nX-Late: yes\r\n\r\n");
}

// A HEAD request's answer announces the length the upstream announced for it; an upstream
// that answered chunked announced none, and neither length field is written.
TEST_F(GatewayHost, AHeadAnswerAnnouncesOnlyTheUpstreamsLength) {
  WriteApi("h.json", "h", "/h/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  platform::http::testing::RawSocket client(host.port());
  // Reading stops at the empty line because a HEAD answer has no body. All requests share one
  // connection, so stray body bytes after a head would get in the way of the next answer.
  const auto head_of = [&](const std::string& target) {
    client.Send("HEAD " + target + " HTTP/1.1\r\nHost: a\r\n\r\n");
    return client.ReadUntil(
        [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
  };
  const std::string chunked = head_of("/h/x?stream=100");
  EXPECT_EQ(platform::http::testing::StatusOf(chunked), 200) << chunked;
  EXPECT_EQ(platform::http::testing::HeaderOf(chunked, "Content-Length"), "") << chunked;
  EXPECT_EQ(platform::http::testing::HeaderOf(chunked, "Transfer-Encoding"), "") << chunked;
  const std::string sized = head_of("/h/x");
  EXPECT_EQ(platform::http::testing::StatusOf(sized), 200) << sized;
  // The same path answers a GET with a JSON body, so its length cannot be zero. A "0" would mean
  // the gateway had measured the empty HEAD body instead of relaying the upstream's field.
  EXPECT_NE(platform::http::testing::HeaderOf(sized, "Content-Length"), "") << sized;
  EXPECT_NE(platform::http::testing::HeaderOf(sized, "Content-Length"), "0") << sized;
  // The connection goes on with the next request.
  client.Send("GET /h/x HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(platform::http::testing::StatusOf(client.ReadResponse()), 200);
}

TEST_F(GatewayHost, VersionsAreCheckedAndExpiryAnnounced) {
  // One version expires far ahead and one has long expired. The case for "stable" needs a clock
  // that is still before its expiry.
  Json versions = {{"stable", {{"name", "stable"}, {"expires", "2031-03-29 23:59"}}},
                   {"old", {{"name", "old"}, {"expires", "2000-01-01 00:00"}}}};
  // The version is looked for in a request header. The key is written in lower case here and sent
  // in mixed case below, so the match must not depend on case.
  WriteApi("v.json", "v", "/v/",
           {{"definition", {{"location", "header"}, {"key", "x-api-version"}}},
            {"version_data", {{"not_versioned", false}, {"versions", versions}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  struct Case {
    std::string version;
    int status;
    std::string error;
  } cases[] = {
      {"", 403, "Version information not found"},
      {"beta", 403, "This API version does not seem to exist"},
      {"old", 403, "Api Version has expired, please check documentation or contact administrator"},
      {"stable", 200, ""},
  };
  for (const auto& c : cases) {
    std::vector<platform::curl::Header> headers;
    // An empty version stands for a request without the header, which is refused with another
    // message than an unknown version.
    if (!c.version.empty()) headers.push_back({"X-API-Version", c.version});
    auto response = Get(host.url() + "/v/x", headers);
    EXPECT_EQ(response.status, c.status) << c.version;
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorText(response), c.error) << c.version;
    }
    if (c.status == 200) {
      // The expiry is configured to the minute without a zone; it is announced with weekday, zero
      // seconds and UTC.
      EXPECT_EQ(HeaderValue(response, "X-Orv-Api-Expires"), "Sat, 29 Mar 2031 23:59:00 UTC");
    }
  }
}

TEST_F(GatewayHost, MockRepliesAnswerWithoutGoingUpstream) {
  // Actions are kept by method, so this reply is for GET on the path that the white list below
  // gives it.
  Json reply = {{"GET", {{"action", "reply"}, {"code", 418}, {"data", "teapot"},
                         {"headers", {{"x-mock", "yes"}}}}}};
  // Naming one path in the white list also closes the others: "/tea" gets its mock reply, and
  // "/coffee" is refused with 403.
  Json version = {{"name", "Default"},
                  {"use_extended_paths", true},
                  {"extended_paths", {{"white_list", {{{"path", "/tea"}, {"method_actions", reply}}}}}}};
  WriteApi("m.json", "m", "/m/", {{"version_data", {{"versions", {{"Default", version}}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Taken before the mock request, since an unchanged count is what shows that the reply was made
  // in the gateway.
  int hits = upstream_.hits();
  auto response = Get(host.url() + "/m/tea");
  EXPECT_EQ(response.status, 418);
  EXPECT_EQ(response.body, "teapot");
  EXPECT_EQ(HeaderValue(response, "X-Mock"), "yes");
  EXPECT_EQ(upstream_.hits(), hits);
  auto other = Get(host.url() + "/m/coffee");
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(ErrorText(other), "Requested endpoint is forbidden");
}

TEST_F(GatewayHost, LoadBalancingGoesRoundTheTargets) {
  std::string up = upstream_.url();
  WriteApi("lb.json", "lb", "/lb/",
           {{"proxy", {{"enable_load_balancing", true},
                       {"target_list", {up + "/h1", up.substr(7) + "/h2", up + "/h3"}}}}});
  WriteApi("none.json", "none", "/none/",
           {{"proxy", {{"enable_load_balancing", true}, {"target_list", Json::array()}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::vector<std::string> seen;
  // Four requests for three targets show the return to the first. The echo's api_id follows the
  // path it was called with, so "h1" means that the first target was used.
  for (int i = 0; i < 4; ++i) {
    seen.push_back(
        record::ParseJsonOrThrow(Get(host.url() + "/lb/x").body)["api_id"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"h1", "h2", "h3", "h1"}));
  // An empty target list is a state of its own with a plain-text answer, so the body is compared
  // directly, newline included, and not through ErrorText.
  auto none = Get(host.url() + "/none/x");
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(none.body, "all hosts are down\n");
}

TEST_F(GatewayHost, InternalTargetsLoopThroughOtherApisUpToTheLimit) {
  WriteApi("front.json", "front", "/front/",
           {{"proxy", {{"target_url", "orv://back-api"}, {"strip_listen_path", true}}}});
  WriteApi("back.json", "back", "/back/", {{"name", "Back API #beta"}, {"internal", true}});
  WriteApi("self.json", "self", "/self/", {{"proxy", {{"target_url", "orv://self"}}}});
  WriteApi("lost.json", "lost", "/lost/", {{"proxy", {{"target_url", "orv://nobody"}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  // "/front/" comes off first, and "items" goes to the internal API, whose default target adds
  // "/back/". The inner listen path is not part of the looped request, or "back" would show twice.
  auto looped = record::ParseJsonOrThrow(Get(host.url() + "/front/items").body);
  EXPECT_EQ(looped["api_id"], "back");
  EXPECT_EQ(looped["target"], "/back/items");
  // An internal API has no route of its own.
  EXPECT_EQ(Get(host.url() + "/back/items").status, 404);

  // This API targets itself, so without the limit on loops the request would go round without end.
  // The answer has to be an error, and the node has to go on serving the next request.
  auto endless = Get(host.url() + "/self/x");
  EXPECT_EQ(endless.status, 500);
  EXPECT_EQ(ErrorText(endless), "Loop level too deep. Found more than 5 loops in single request");
  auto lost = Get(host.url() + "/lost/x");
  EXPECT_EQ(lost.status, 500);
  EXPECT_EQ(ErrorText(lost), "Couldn't detect target");
}

TEST_F(GatewayHost, CorsPreflightIsAnsweredByTheApi) {
  // Origins may hold a wildcard, which has to match "app.example.com" below and not the other
  // host.
  WriteApi("c.json", "c", "/c/",
           {{"CORS", {{"enable", true},
                      {"allowed_origins", {"https://*.example.com"}},
                      {"allowed_methods", {"GET", "PUT"}},
                      {"allowed_headers", {"X-Token"}},
                      {"max_age", 60}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Method and header are asked for in lower case, while the settings have "PUT" and "X-Token";
  // the answer gives them in the settings' form.
  auto preflight = Get(host.url() + "/c/x",
                       {{"Origin", "https://app.example.com"},
                        {"Access-Control-Request-Method", "put"},
                        {"Access-Control-Request-Headers", "x-token"}},
                       "OPTIONS");
  EXPECT_EQ(preflight.status, 200);
  // The empty body shows that the preflight was not passed on, since the echo upstream would have
  // answered with JSON.
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(HeaderValue(preflight, "Access-Control-Allow-Origin"), "https://app.example.com");
  // The answer names just the method that was asked for, not the whole list of GET and PUT.
  EXPECT_EQ(HeaderValue(preflight, "Access-Control-Allow-Methods"), "PUT");
  EXPECT_EQ(HeaderValue(preflight, "Access-Control-Allow-Headers"), "X-Token");
  EXPECT_EQ(HeaderValue(preflight, "Access-Control-Max-Age"), "60");

  auto refused = Get(host.url() + "/c/x",
                     {{"Origin", "https://evil.test"}, {"Access-Control-Request-Method", "GET"}},
                     "OPTIONS");
  // A refused origin also gets 200. The refusal lies in the missing Access-Control-Allow-Origin,
  // which makes the browser block the real request.
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(HeaderValue(refused, "Access-Control-Allow-Origin"), "");

  auto actual = Get(host.url() + "/c/x", {{"Origin", "https://app.example.com"}});
  EXPECT_EQ(actual.status, 200);
  EXPECT_EQ(HeaderValue(actual, "Access-Control-Allow-Origin"), "https://app.example.com");
  // The allowed origin in the answer depends on the request, so caches have to keep the answers
  // for different origins apart.
  EXPECT_EQ(HeaderValue(actual, "Vary"), "Origin");
}

}  // namespace
}  // namespace orv::test_support

namespace orv::test_support {
namespace {

// A version's target is found by the version's name among the versions' keys: a version kept
// under another key than its name goes to the API's target, with a warning.
TEST_F(GatewayHost, VersionsWithATargetOfTheirOwnGoThere) {
  // Three kinds of version: one without a target, one whose key and name agree, and one kept under
  // "k3" but named "v3", so that a lookup of its target by name finds nothing.
  Json versions = {{"v1", {{"name", "v1"}}},
                   {"v2", {{"name", "v2"}, {"override_target", upstream_.url() + "/other/"}}},
                   {"k3", {{"name", "v3"}, {"override_target", upstream_.url() + "/third/"}}}};
  WriteApi("mt.json", "mt", "/mt/",
           {{"definition", {{"location", "url-param"}, {"key", "version"}}},
            {"version_data", {{"not_versioned", false}, {"versions", versions}}}});
  const std::string log_path = dir_.path() + "/host.log";
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path);
  EXPECT_EQ(record::ParseJsonOrThrow(Get(host.url() + "/mt/x?version=v1").body)["target"],
            "/mt/mt/x?version=v1");
  // The version's own target takes the place of the API's: "/mt/x" is joined to "/other/" and the
  // default "/mt/" in front is gone. The query parameter that chose the version still goes
  // upstream.
  EXPECT_EQ(record::ParseJsonOrThrow(Get(host.url() + "/mt/x?version=v2").body)["target"],
            "/other/mt/x?version=v2");
  // The version is found by its key, so the request is accepted; its "/third/" is not used, and
  // the path is the same as for "v1".
  EXPECT_EQ(record::ParseJsonOrThrow(Get(host.url() + "/mt/x?version=k3").body)["target"],
            "/mt/mt/x?version=k3");
  std::stringstream log;
  // The temporary file stream lives until the end of this full expression, so its buffer is still
  // valid while it is copied.
  log << std::ifstream(log_path).rdbuf();
  EXPECT_NE(log.str().find("No proxy found, using default"), std::string::npos) << log.str();
}

TEST_F(GatewayHost, AnApiProxyUrlCarriesItsRequests) {
  // The proxy's handler runs on another thread than the test, so what it records is guarded. These
  // variables are declared before the proxy, so they are destroyed after it.
  std::mutex mu;
  std::string seen_target, seen_auth;
  ScriptedUpstream forward_proxy([&](PeerConnection& peer) {
    if (auto request = peer.ReadRequest()) {
      std::lock_guard lock(mu);
      seen_target = request->target;
      seen_auth = request->Header("Proxy-Authorization").value_or("");
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
    }
  });
  // The target's host does not resolve, so a 200 is possible only if the gateway leaves the name
  // to the proxy and does not look it up first.
  WriteApi("p.json", "p", "/p/",
           {{"proxy", {{"target_url", "http://upstream.invalid/base/"},
                       {"transport", {{"proxy_url", "http://u:pw@127.0.0.1:" +
                                                        std::to_string(forward_proxy.port())}}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto response = Get(host.url() + "/p/x");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "via proxy");
  // Declared after the proxy, this lock is released before the proxy is destroyed, so a handler
  // waiting for the mutex cannot block its shutdown.
  std::lock_guard lock(mu);
  // A proxy gets the target in absolute form, with scheme and host. The path is "/base/" joined
  // with the unstripped "/p/x".
  EXPECT_EQ(seen_target, "http://upstream.invalid/base/p/x");
  // The user and password from the proxy URL travel as Basic credentials, base64 of the two joined
  // by a colon.
  EXPECT_EQ(seen_auth, "Basic dTpwdw==");
}

// Without a proxy URL of the API's, the proxy the node's environment names carries its
// requests, unless "no_proxy" lists the upstream's host.
TEST_F(GatewayHost, TheEnvironmentsProxyCarriesRequestsOfApisThatNameNone) {
  std::mutex mu;
  std::vector<std::string> seen_targets;
  ScriptedUpstream forward_proxy([&](PeerConnection& peer) {
    // The loop serves further requests on a kept connection, so each one that comes through the
    // proxy is recorded, however many connections the gateway opens.
    while (auto request = peer.ReadRequest()) {
      std::lock_guard lock(mu);
      seen_targets.push_back(request->target);
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
    }
  });
  ScriptedUpstream direct([&](PeerConnection& peer) {
    while (peer.ReadRequest()) peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect");
  });
  WriteApi("far.json", "far", "/far/", {{"proxy", {{"target_url", "http://upstream.invalid/"}}}});
  // The target is written as "localhost" and not as an address, because that is the name
  // "no_proxy" lists.
  WriteApi("near.json", "near", "/near/",
           {{"proxy", {{"target_url", "http://localhost:" + std::to_string(direct.port())}}}});
  // Only the node's environment: this process's own requests go direct.
  ::setenv("http_proxy", ("127.0.0.1:" + std::to_string(forward_proxy.port())).c_str(), 1);
  ::setenv("no_proxy", "localhost", 1);
  // A child process gets its environment when it is started, so the variables have to be set
  // before this line and can be taken away right after it.
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  auto far = Get(host.url() + "/far/x");
  EXPECT_EQ(far.status, 200);
  EXPECT_EQ(far.body, "via proxy");
  auto near = Get(host.url() + "/near/x");
  EXPECT_EQ(near.status, 200);
  EXPECT_EQ(near.body, "direct");
  std::lock_guard lock(mu);
  // Comparing the whole list checks two things: the far request came in absolute form, and the
  // near one did not pass through the proxy at all.
  EXPECT_EQ(seen_targets, std::vector<std::string>{"http://upstream.invalid/far/x"});
}

TEST_F(GatewayHost, TheVersionSegmentAfterTheListenPathIsStripped) {
  // With the location "url" the version is the path segment after the listen path, and strip_path
  // takes it out before the request goes on.
  WriteApi("vs.json", "vs", "/vs/",
           {{"definition", {{"location", "url"}, {"strip_path", true}}},
            {"version_data", {{"not_versioned", false},
                              {"versions", {{"v1", {{"name", "v1"}}}}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Just the first "v1" is the version: "/vs/v1/users/v1/x" becomes "/vs/users/v1/x", which is
  // joined to the default target's "/vs/". The later "v1" belongs to the resource and stays.
  EXPECT_EQ(record::ParseJsonOrThrow(Get(host.url() + "/vs/v1/users/v1/x").body)["target"],
            "/vs/vs/users/v1/x");
}

TEST_F(GatewayHost, BadInputOnEitherSideIsAnsweredAndNothingHangs) {
  using platform::http::testing::RawSocket;
  using platform::http::testing::StatusOf;
  ScriptedUpstream garbage([](PeerConnection& peer) {
    if (peer.ReadRequest()) peer.Write("NOT HTTP AT ALL\r\n\r\n");
  });
  // The head announces 100 bytes and five follow. The gateway is expected to notice this before it
  // has answered, so it can still send a 500.
  ScriptedUpstream short_body([](PeerConnection& peer) {
    if (peer.ReadRequest()) peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  });
  // One whole chunk comes and then the connection ends without the closing zero-length chunk. Here
  // the gateway has already begun its answer when the stream breaks off, so the status can no
  // longer be changed.
  ScriptedUpstream cut_stream([](PeerConnection& peer) {
    if (peer.ReadRequest()) {
      peer.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    }
  });
  WriteApi("s.json", "s", "/s/");
  WriteApi("c.json", "c", "/c/",
           {{"proxy", {{"target_url", "http://127.0.0.1:" + std::to_string(cut_stream.port())}}}});
  WriteApi("g.json", "g", "/g/",
           {{"proxy", {{"target_url", "http://127.0.0.1:" + std::to_string(garbage.port())}}}});
  WriteApi("e.json", "e", "/e/",
           {{"proxy", {{"target_url", "http://127.0.0.1:" + std::to_string(short_body.port())}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  struct Case {
    // The request is given as raw bytes because an ordinary HTTP client would not send most of
    // these.
    std::string name, raw;
    int status;
  } cases[] = {
      {"malformed request line", "GARBAGE\r\n\r\n", 400},
      {"duplicate Content-Length",
       "POST /s/x HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"Transfer-Encoding with Content-Length",
       "POST /s/x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"oversize headers",
       "GET /s/x HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
      {"upstream answers garbage", "GET /g/x HTTP/1.1\r\nHost: a\r\n\r\n", 500},
      {"upstream closes early", "GET /e/x HTTP/1.1\r\nHost: a\r\n\r\n", 500},
  };
  for (const auto& c : cases) {
    // Each case has a connection of its own, since after a malformed request the node cannot tell
    // where the next one would begin.
    RawSocket client(host.port());
    client.Send(c.raw);
    // The time limit turns a request that is left hanging into a failed check instead of a test
    // that does not end.
    EXPECT_EQ(StatusOf(client.ReadResponse(std::chrono::seconds(10))), c.status) << c.name;
  }
  // An upstream that breaks off a streamed answer: the client gets what came, then the
  // connection ends without the body's end, so the answer cannot pass for whole.
  RawSocket cut(host.port());
  cut.Send("GET /c/x HTTP/1.1\r\nHost: a\r\n\r\n");
  // The condition is never met, so reading goes on until the connection closes or ten seconds
  // pass; closed() below tells which of the two it was.
  std::string partial = cut.ReadUntil([](const std::string&) { return false; },
                                      std::chrono::seconds(10));
  EXPECT_TRUE(cut.closed()) << "the broken answer's connection stayed open";
  EXPECT_EQ(StatusOf(partial), 200) << partial;
  EXPECT_NE(partial.find("5\r\nfirst\r\n"), std::string::npos) << partial;
  // The zero-length chunk would tell the client that the body is complete, so it must be missing
  // from a broken-off answer.
  EXPECT_EQ(partial.find("0\r\n\r\n"), std::string::npos) << partial;

  // A client that leaves mid-body: its request never goes upstream, nothing waits for it.
  int hits = upstream_.hits();
  {
    // The socket closes at the end of this block, with 7 of the 1000 announced bytes sent.
    RawSocket leaving(host.port());
    leaving.Send("POST /s/x HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\npartial");
  }
  EXPECT_EQ(Get(host.url() + "/s/x").status, 200) << "the node still serves";
  // The one hit is that of the GET just before; a second would be the abandoned POST.
  EXPECT_EQ(upstream_.hits(), hits + 1) << "a request whose body never came went upstream";
}

}  // namespace
}  // namespace orv::test_support
