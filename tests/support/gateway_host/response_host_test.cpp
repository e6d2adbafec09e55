// The answer side on a running node: response processors (header injection, header transform,
// body templates over gzip and deflate), framing after each change as the upstream and a strict
// client see it, and the Redis response cache with the control API's invalidation.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "gatewaylib/middleware/transform/body_encoding.hpp"
#include "lib/base64/base64.hpp"
#include "lib/secure/secure.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/platform/running_http_server.hpp"

namespace orv::test_support {
namespace {

using gatewaylib::middleware::transform::DecodeBody;
using gatewaylib::middleware::transform::EncodeBody;
using platform::http::testing::BodyOf;
using platform::http::testing::HeaderOf;
using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;

class ResponseHost : public GatewayHost {
 protected:
  static Json Version(const Json& extended_paths, const Json& fields = Json::object()) {
    Json version = {
        {"name", "Default"}, {"use_extended_paths", true}, {"extended_paths", extended_paths}};
    version.merge_patch(fields);
    return {{"version_data", {{"versions", {{"Default", version}}}}}};
  }
  static Json Template(const std::string& path, const std::string& method,
                       const std::string& source) {
    return {{"path", path},
            {"method", method},
            {"template_data",
             {{"input_type", "json"},
              {"template_mode", "blob"},
              {"template_source", base64::StdEncode(source)}}}};
  }
  // One answer read by its Content-Length from a kept-alive connection; the next request on
  // the same connection shows that no byte was left over or missing.
  static std::string Exchange(RawSocket& client, const std::string& port, const std::string& method,
                              const std::string& path, const std::string& headers = "",
                              const std::string& body = "") {
    std::string wire =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + headers;
    if (!body.empty() || method == "POST")
      wire += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    wire += "\r\n" + body;
    EXPECT_TRUE(client.Send(wire));
    return client.ReadResponse(std::chrono::seconds(10));
  }
};

// An upstream that answers JSON, gzipped or raw-deflated when the path says so, with a
// redirect location on its own host and the request's Content-Length and body echoed.
class EncodingUpstream {
 public:
  EncodingUpstream()
      : server_([](platform::http::Request& request, platform::http::Response& response) {
          std::string body = R"({"name":"ann","sent_length":")" +
                             std::string(request.headers.Get("Content-Length")) +
                             R"(","sent_body_size":)" + std::to_string(request.body.size()) +
                             R"(,"xff":")" + std::string(request.headers.Get("X-Forwarded-For")) +
                             "\"}";
          std::string encoding;
          if (request.path.ends_with("/gz")) encoding = "gzip";
          if (request.path.ends_with("/deflate")) encoding = "deflate";
          if (!encoding.empty()) {
            response.Header().Set("Content-Encoding", encoding);
            body = EncodeBody(body, encoding);
          }
          response.Header().Set("Content-Type", "application/json");
          response.Header().Set("Location", "http://" + std::string(request.Host()) +
                                                "/up/moved?from=" + request.path);
          response.Header().Set("X-Internal", "secret");
          response.Write(body);
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

 private:
  platform::http::testing::Running server_;
};

TEST_F(ResponseHost, ProcessorsChangeTheAnswerAndFramingFollowsEachChange) {
  EncodingUpstream upstream;
  Json api = Version(
      {{"transform_response",
        {Template("/shape/{rest}", "GET", R"({"shaped":"{{.name}}","sent":"{{.sent_length}}"})"),
         Template("/bad/{rest}", "GET", "{{index .name 5}}")}},
       {"transform", {Template("/shape/{rest}", "POST", R"({"wrapped":{{jsonMarshal .}}})")}}},
      {{"global_headers_remove", {"X-Forwarded-For"}}});
  api["proxy"] = {{"target_url", upstream.url() + "/up/"}, {"strip_listen_path", true}};
  api["response_processors"] = {
      {{"name", "header_injector"},
       {"options",
        {{"add_headers", {{"X-Served-By", "gateway"}}}, {"remove_headers", {"X-Internal"}}}}},
      {{"name", "header_transform"},
       {"options",
        {{"rev_proxy_header_cleanup",
          {{"headers", {"Location"}}, {"target_host", "https://api.example"}}}}}},
      {{"name", "response_body_transform"}}};
  WriteApi("shape.json", "shape", "/api/", api);
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const std::string port = host.url().substr(host.url().rfind(':') + 1);

  RawSocket client(std::stoi(port));
  struct Case {
    std::string name, path, encoding;
  } cases[] = {{"plain", "/api/shape/plain", ""},
               {"gzip", "/api/shape/gz", "gzip"},
               {"deflate", "/api/shape/deflate", "deflate"}};
  for (const auto& c : cases) {
    std::string answer =
        Exchange(client, port, "GET", c.path, "Accept-Encoding: gzip, deflate\r\n");
    ASSERT_EQ(StatusOf(answer), 200) << c.name << ": " << answer;
    const std::string body = BodyOf(answer);
    EXPECT_EQ(HeaderOf(answer, "Content-Length"), std::to_string(body.size())) << c.name;
    EXPECT_EQ(HeaderOf(answer, "Content-Encoding"), c.encoding) << c.name;
    auto decoded = DecodeBody(body, c.encoding, 1 << 20);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(*decoded, R"({"shaped":"ann","sent":""})") << c.name;
    EXPECT_EQ(HeaderOf(answer, "X-Served-By"), "gateway") << c.name;
    EXPECT_EQ(HeaderOf(answer, "X-Internal"), "") << c.name;
    EXPECT_EQ(HeaderOf(answer, "Location"), "https://api.example/api/moved?from=/up/" +
                                                c.path.substr(std::string("/api/").size()))
        << c.name;
  }
  // A client that accepts no encoding: the upstream's gzipped bytes are read as they came,
  // which are no JSON, so the template runs on empty data; its output is gzipped again.
  std::string unaccepted = Exchange(client, port, "GET", "/api/shape/gz");
  ASSERT_EQ(StatusOf(unaccepted), 200) << unaccepted;
  EXPECT_EQ(HeaderOf(unaccepted, "Content-Encoding"), "gzip");
  auto templated = DecodeBody(BodyOf(unaccepted), "gzip", 1 << 20);
  ASSERT_TRUE(templated);
  EXPECT_EQ(*templated, R"({"shaped":"<no value>","sent":"<no value>"})");
  // A template that fails at run time: the upstream's body goes out as it came, framed by it.
  std::string failed = Exchange(client, port, "GET", "/api/bad/gz");
  ASSERT_EQ(StatusOf(failed), 200) << failed;
  auto original = DecodeBody(BodyOf(failed), "gzip", 1 << 20);
  ASSERT_TRUE(original);
  EXPECT_TRUE(original->starts_with(R"({"name":"ann")")) << *original;
  EXPECT_EQ(HeaderOf(failed, "Content-Length"), std::to_string(BodyOf(failed).size()));

  // The request body template changes the body the upstream gets: its Content-Length follows,
  // and X-Forwarded-For, which the version removes, is not set by the proxy either.
  std::string posted = Exchange(client, port, "POST", "/api/shape/echo", "", R"({"a":1})");
  ASSERT_EQ(StatusOf(posted), 200) << posted;
  Json seen = record::ParseJsonOrThrow(BodyOf(posted));
  const std::string sent_body = R"({"wrapped":{"a":1}})";
  EXPECT_EQ(seen["sent_length"], std::to_string(sent_body.size()));
  EXPECT_EQ(seen["sent_body_size"], sent_body.size());
  EXPECT_EQ(seen["xff"], "");
}

TEST_F(ResponseHost, AnApiNamingAnUnknownProcessorIsNotServed) {
  WriteApi("known.json", "known", "/known/",
           {{"response_processors", {{{"name", "header_injector"}}}}});
  WriteApi("unknown.json", "unknown", "/unknown/",
           {{"response_processors", {{{"name", "header_injector"}}, {{"name", "no_such"}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  EXPECT_EQ(Get(host.url() + "/known/x").status, 200);
  EXPECT_EQ(Get(host.url() + "/unknown/x").status, 404);
}

TEST_F(ResponseHost, CacheServesTheSecondRequestAndTheControlApiEmptiesIt) {
  WriteApi("cached.json", "cached", "/cached/",
           {{"cache_options",
             {{"enable_cache", true}, {"cache_all_safe_requests", true}, {"cache_timeout", 60}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const std::string key = "cache-cachedcached127.0.0.1" + secure::Md5Hex("GET-/cached/item?x=1");

  auto first = Get(host.url() + "/cached/item?x=1");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(HeaderValue(first, "X-Orv-Cached-Response"), "");
  // The write is asynchronous: polled.
  const auto kept_value = [&] {
    std::string value;
    for (int i = 0; i < 500 && value.empty(); ++i) {
      value = redis_.Command({"GET", key});
      if (value.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return value;
  };
  const std::string value = kept_value();
  EXPECT_TRUE(std::regex_match(value, std::regex(R"(^[A-Za-z0-9+/=]+\|\d+$)"))) << value;

  auto second = Get(host.url() + "/cached/item?x=1");
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(HeaderValue(second, "X-Orv-Cached-Response"), "1");
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(upstream_.hits(), 1);

  auto invalidated = Send(host.control_url() + "/orv/cache/cached", "DELETE", "",
                          {{"X-Orv-Authorization", "test-secret"}});
  EXPECT_EQ(invalidated.status, 200) << invalidated.body;
  EXPECT_EQ(redis_.Command({"EXISTS", key}), "0");
  auto third = Get(host.url() + "/cached/item?x=1");
  EXPECT_EQ(HeaderValue(third, "X-Orv-Cached-Response"), "");
  EXPECT_EQ(upstream_.hits(), 2);
  // Kept again: the damaged value below is not overwritten by that write.
  EXPECT_FALSE(kept_value().empty());

  // An entry that is not base64 is answered from the upstream, and removed.
  redis_.Command({"SET", key, "%%% not base64 %%%|99999999999"});
  auto damaged = Get(host.url() + "/cached/item?x=1");
  EXPECT_EQ(damaged.status, 200);
  EXPECT_EQ(HeaderValue(damaged, "X-Orv-Cached-Response"), "");
  EXPECT_EQ(upstream_.hits(), 3);
  bool removed = false;
  for (int i = 0; i < 500 && !removed; ++i) {
    removed = redis_.Command({"EXISTS", key}) == "0";
    if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(removed);
}

}  // namespace
}  // namespace orv::test_support
