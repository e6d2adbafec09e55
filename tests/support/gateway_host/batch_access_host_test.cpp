// Batch requests as a hostile client sends them: nested batches, callers the API refuses,
// addresses copied into the requests, and a node out of descriptors.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/keyed_host_fixture.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::test_support {
namespace {

using BatchAccessHost = KeyedGatewayHost;

Json BatchOf(const Json& requests) {
  return {{"requests", requests}, {"suppress_parallel_execution", true}};
}

// How many descriptors a process holds open now.
std::size_t OpenDescriptors(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

std::string NestedBatch(int levels) {
  Json inner = BatchOf(Json::array({{{"relative_url", "deepest"}}}));
  for (int level = 1; level < levels; ++level) {
    Json requests = Json::array();
    for (int i = 0; i < 10; ++i) {
      requests.push_back(
          {{"method", "POST"}, {"relative_url", "orv/batch/"}, {"body", record::DumpJson(inner)}});
    }
    inner = BatchOf(requests);
  }
  return record::DumpJson(inner);
}

// A batch's requests never reach a batch route: a nested batch gets 400 in its place, nothing
// of it goes upstream, and eight deep batches at once leave the node answering.
TEST_F(BatchAccessHost, NestedBatchesAreRefused) {
  WriteApi("b.json", "b", "/b/", {{"enable_batch_request_support", true}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  Json requests = Json::array({{{"method", "POST"},
                                {"relative_url", "orv/batch/"},
                                {"body", record::DumpJson(BatchOf({{{"relative_url", "deep"}}}))}},
                               {{"relative_url", "plain"}}});
  const int hits = upstream_.hits();
  auto response = Send(host.url() + "/b/orv/batch/", "POST", record::DumpJson(BatchOf(requests)));
  ASSERT_EQ(response.status, 200) << response.body;
  Json replies = record::ParseJsonOrThrow(response.body);
  ASSERT_EQ(replies.size(), 2u) << response.body;
  EXPECT_EQ(replies[0]["code"], 400);
  EXPECT_EQ(record::ParseJsonOrThrow(replies[0]["body"].get<std::string>()),
            record::ParseJsonOrThrow(
                R"({"status":"error","message":"Batch requests cannot be nested"})"));
  EXPECT_EQ(replies[1]["code"], 200);
  EXPECT_EQ(upstream_.hits(), hits + 1);  // "plain" alone

  // Four levels of ten, eight at once.
  const std::string deep = NestedBatch(4);
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&] {
      auto answer = Send(host.url() + "/b/orv/batch/", "POST", deep);
      if (answer.status == 200 && record::ParseJsonOrThrow(answer.body).size() == 10) ++answered;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(answered.load(), 8);
  EXPECT_EQ(upstream_.hits(), hits + 1);
  EXPECT_EQ(Get(host.url() + "/hello").status, 200);
}

// The batch route runs the API's access checks before it sends anything, and each request
// is judged as its caller: a refused caller is refused through a batch as directly, and an
// address copied into a request chooses nothing.
TEST_F(BatchAccessHost, AccessChecksJudgeTheBatchCaller) {
  // The test's own address is a trusted proxy: its X-Real-IP names the client.
  PatchConf({{"trusted_proxies", {"127.0.0.1/32"}}});
  WriteApi("deny.json", "deny", "/deny/",
           {{"enable_batch_request_support", true},
            {"enable_ip_blacklisting", true},
            {"blacklisted_ips", {"203.0.113.9"}}});
  WriteApi("allow.json", "allow", "/allow/",
           {{"enable_batch_request_support", true},
            {"enable_ip_whitelisting", true},
            {"allowed_ips", {"127.0.0.1"}}});
  WriteApi("keyed.json", "keyed", "/keyed/",
           {{"enable_batch_request_support", true},
            {"use_keyless", false},
            {"use_standard_auth", true},
            {"org_id", "org1"},
            {"disable_rate_limit", true},
            {"disable_quota", true}});
  gatewaylib::user::SessionState session;
  session.OrgID = "org1";
  session.AccessRights["keyed"].APIID = "keyed";
  session.AccessRights["keyed"].Versions = {"Default"};
  ASSERT_TRUE(keys_->UpdateSession("org1good", session, 0, false));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  struct Case {
    std::string name, api;
    std::vector<platform::curl::Header> headers;
    int status;  // of the direct request and of the batch alike
  } cases[] = {
      {"denied client", "deny", {{"X-Real-IP", "203.0.113.9"}}, 403},
      {"other client", "deny", {{"X-Real-IP", "203.0.113.10"}}, 200},
      {"no key", "keyed", {}, 401},
      {"unknown key", "keyed", {{"Authorization", "org1unknown"}}, 403},
      {"good key", "keyed", {{"Authorization", "org1good"}}, 200},
  };
  for (const auto& c : cases) {
    auto direct = Get(host.url() + "/" + c.api + "/x", c.headers);
    EXPECT_EQ(direct.status, c.status) << c.name << ": " << direct.body;
    const int hits = upstream_.hits();
    // The batch's request carries the caller's headers too (its key, say).
    Json headers = Json::object();
    for (const auto& [name, value] : c.headers) headers[name] = value;
    const std::string one =
        record::DumpJson(BatchOf({{{"relative_url", "x"}, {"headers", headers}}}));
    auto batch = Send(host.url() + "/" + c.api + "/orv/batch/", "POST", one, c.headers);
    EXPECT_EQ(batch.status, c.status) << c.name << ": " << batch.body;
    if (c.status != 200) {
      EXPECT_EQ(batch.body, direct.body) << c.name;
      EXPECT_EQ(upstream_.hits(), hits) << c.name;
      continue;
    }
    Json replies = record::ParseJsonOrThrow(batch.body);
    ASSERT_EQ(replies.size(), 1u) << c.name << ": " << batch.body;
    // The request of the batch is judged as the caller too: the client its proxy named.
    EXPECT_EQ(replies[0]["code"], 200) << c.name << ": " << batch.body;
  }

  // A request that names another address chooses nothing: the allowed caller stays allowed,
  // a denied one stays denied.
  Json copied = BatchOf({{{"relative_url", "x"}, {"headers", {{"X-Real-IP", "203.0.113.7"}}}}});
  auto allowed = Send(host.url() + "/allow/orv/batch/", "POST", record::DumpJson(copied));
  ASSERT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_EQ(record::ParseJsonOrThrow(allowed.body)[0]["code"], 200) << allowed.body;
  Json escape = BatchOf({{{"relative_url", "x"},
                          {"headers", {{"X-Real-IP", "203.0.113.10"},
                                       {"X-Orv-Batch-Origin", "guess,203.0.113.10:1,"}}}}});
  auto denied = Send(host.url() + "/deny/orv/batch/", "POST", record::DumpJson(escape),
                     {{"X-Forwarded-For", "203.0.113.9"}});
  ASSERT_EQ(denied.status, 403) << denied.body;
  // The mark a client sends itself is dropped: its request is judged as its own.
  auto forged = Get(host.url() + "/deny/x", {{"X-Real-IP", "203.0.113.9"},
                                             {"X-Orv-Batch-Origin", "guess,203.0.113.10:1,"}});
  EXPECT_EQ(forged.status, 403);
  auto passed = Get(host.url() + "/deny/x", {{"X-Orv-Batch-Origin", "guess,1.2.3.4:1,"}});
  ASSERT_EQ(passed.status, 200);
  EXPECT_FALSE(record::ParseJsonOrThrow(passed.body)["headers"].contains("X-Orv-Batch-Origin"))
      << passed.body;
}

// A node that runs out of descriptors answers 503 to the connection that met the limit, goes
// on so while it has none, and serves as before once descriptors are free again; it never
// ends.
TEST_F(BatchAccessHost, ANodeOutOfDescriptorsGoesOn) {
  WriteApi("b.json", "b", "/b/", {{"enable_batch_request_support", true}});
  constexpr rlim_t kLimit = 160;
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Lowered once the node serves (an answer shows it does): the connection cap it took from its
  // limit when it began serving stays far above what is left, so idle connections, never shed,
  // use up its descriptors.
  ASSERT_EQ(Get(host.url() + "/b/warm").status, 200);
  rlimit lowered{kLimit, kLimit};
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);

  // Idle connections take the node's descriptors until one is refused: that one met the limit.
  // A busy node takes connections from its backlog late and may answer the refusal only after
  // more were opened, so every connection opened so far is watched for it; more connections than
  // the limit are never needed.
  using platform::http::testing::RawSocket;
  std::vector<std::unique_ptr<RawSocket>> idle;
  const auto head_ended = [](const std::string& got) {
    return got.find("\r\n\r\n") != std::string::npos;
  };
  std::string refusal;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (refusal.empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the node never ran out";
    if (idle.size() < kLimit) {
      idle.push_back(std::make_unique<RawSocket>(host.port()));
      ASSERT_TRUE(idle.back()->ok());
      ASSERT_TRUE(idle.back()->Send("GET /b/idle HTTP/1.1\r\nHost: a\r\n"));  // never ended
    }
    std::vector<pollfd> watched;
    for (const auto& socket : idle) watched.push_back({socket->fd(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), 20) <= 0) continue;
    for (std::size_t i = 0; i < watched.size() && refusal.empty(); ++i) {
      if (watched[i].revents != 0) refusal = idle[i]->ReadUntil(head_ended);
    }
  }
  EXPECT_EQ(platform::http::testing::StatusOf(refusal), 503) << refusal;

  // Out of descriptors, requests are refused at once; nothing waits for one.
  Json requests = Json::array();
  for (int i = 0; i < 10; ++i) requests.push_back({{"relative_url", "x" + std::to_string(i)}});
  const std::string batch =
      record::DumpJson(Json{{"requests", requests}, {"suppress_parallel_execution", false}});
  EXPECT_EQ(Get(host.url() + "/b/plain").status, 503);
  EXPECT_EQ(Send(host.url() + "/b/orv/batch/", "POST", batch).status, 503);

  // A few descriptors free: a batch needs more than there are, and still answers.
  for (int i = 0; i < 6; ++i) idle.pop_back();
  auto crowded = Send(host.url() + "/b/orv/batch/", "POST", batch);
  EXPECT_TRUE(crowded.status == 200 || crowded.status == 503) << crowded.status << crowded.body;

  // Once the idle connections are closed and the node has let their descriptors go (room for
  // a batch's ten upstream connections and more), it serves as before.
  idle.clear();
  constexpr std::size_t kRoom = kLimit - 16;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (OpenDescriptors(host.pid()) > kRoom && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_LE(OpenDescriptors(host.pid()), kRoom) << "the closed connections were kept";
  EXPECT_EQ(Get(host.url() + "/b/after").status, 200);
  auto whole = Send(host.url() + "/b/orv/batch/", "POST", batch);
  ASSERT_EQ(whole.status, 200);
  for (const auto& reply : record::ParseJsonOrThrow(whole.body)) EXPECT_EQ(reply["code"], 200);
}

}  // namespace
}  // namespace orv::test_support
