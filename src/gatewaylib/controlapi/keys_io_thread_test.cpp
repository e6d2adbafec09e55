// The control API served by an HTTP server on the I/O thread that read each request, as the
// node's front serves it: the key read and the key creation stay on that thread (their Redis
// commands on its pipelined connection), everything else goes to a worker. Either way the
// answers and the stored records are those of the same requests served where they may wait.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "gatewaylib/controlapi/control_api.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/http/server/server.hpp"
#include "platform/redis/resp.hpp"
#include "tests/support/gatewaylib/control_api_fixture.hpp"
#include "tests/support/gatewaylib/loopback_server.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using Json = nlohmann::json;

class KeysOnIoThread : public test_support::ControlApiFixture {
 protected:
  void SetUp() override {
    ControlApiFixture::SetUp();
    LoadApis({Api("a1", "o1"), Api("a2", "o2")});
    session::SetPolicies({});
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
    ControlApiFixture::TearDown();
  }

  // The node's configuration, its pipelined connections going to `redis` (the fixture's Redis
  // by default), and the control API mounted anew behind a server of one I/O thread and one
  // worker: "/hello" is answered there at once, every other path by the control API.
  void Serve(const std::function<void(config::Config&)>& edit = {},
             const std::string& redis = "") {
    if (server_) {
      server_->Stop();
      serving_.join();
    }
    const std::string address = redis.empty() ? redis_.address() : redis;
    Configure([&](config::Config& c) {
      if (edit) edit(c);
      c.Storage.Addrs = {address};
    });
    auto api = ControlApi::Load(*config::Global(), Services());
    api_ = api;  // Call() serves through the same API where it may wait
    platform::http::ServerOptions options;
    options.io_threads = 1;
    options.worker_threads = 1;
    options.serve_inline = [](const platform::http::Request&) { return true; };
    auto server = platform::http::Server::Listen("127.0.0.1", 0, options, std::nullopt);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    serving_ = std::thread([server = server_.get(), api] {
      (void)server->Serve([api](platform::http::Request& request,
                                platform::http::Response& response) {
        if (request.path == "/hello") return response.Write("hello");
        api->Serve(request, response);
      });
    });
  }

  platform::curl::HttpResponse Send(const std::string& method, const std::string& target,
                                    const std::string& body = "", bool with_secret = true) {
    platform::curl::HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + target;
    request.body = body;
    request.no_proxy = true;
    if (with_secret) request.headers.push_back({"X-Orv-Authorization", kSecret});
    auto sent = platform::curl::Perform(request);
    EXPECT_TRUE(sent) << sent.error().message;
    return sent ? *sent : platform::curl::HttpResponse{};
  }

  static std::string HeaderOf(const platform::curl::HttpResponse& response,
                              std::string_view name) {
    for (const auto& [field, value] : response.headers) {
      if (field == name) return value;
    }
    return "";
  }

  // The same request served on the I/O thread and where it may wait: status, content type and
  // body alike.
  void ExpectSameAnswer(const std::string& method, const std::string& target,
                        const std::string& body = "", bool with_secret = true) {
    SCOPED_TRACE(method + " " + target);
    auto here = Send(method, target, body, with_secret);
    auto waited = Call(method, target, body, Headers{.with_secret = with_secret});
    EXPECT_EQ(here.status, waited.Status());
    EXPECT_EQ(HeaderOf(here, "Content-Type"), waited.Header().Get("Content-Type"));
    EXPECT_EQ(here.body, waited.Body());
  }

  Json Stored(const std::string& key) {
    bool hashed = config::Global()->HashKeys;
    std::string text = Redis({"GET", "apikey-" + (hashed ? storage::HashStr(key) : key)});
    return text.empty() ? Json() : record::ParseJsonOrThrow(text);
  }

  // A key's record written by the control API itself (under hash_keys, its hash too): its name.
  std::string AddKey(const std::string& name, const Json& record) {
    auto added = Call("POST", "/orv/keys/" + name, record::DumpJson(record));
    EXPECT_EQ(added.Status(), 200) << added.Body();
    return Body(added)["key"].get<std::string>();
  }

  static Json Rights(const std::string& api_id) {
    return {{api_id, {{"api_id", api_id}, {"versions", {"Default"}}}}};
  }

  std::unique_ptr<platform::http::Server> server_;
  std::thread serving_;
};

TEST_F(KeysOnIoThread, ReadsAnswerAsTheyDoWhereTheyWait) {
  struct Setting {
    std::string name;
    std::function<void(config::Config&)> edit;
  } settings[] = {
      {"plain keys", {}},
      // A key that is not found is looked up again under the path's name.
      {"hashed keys and tokens", [](config::Config& c) {
         c.HashKeys = true;
         c.HashKeyFunction = "murmur64";
       }}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.name);
    Serve(setting.edit);
    Json limited = Rights("a1");
    limited["a1"]["limit"] = {{"quota_max", 10}};
    limited["a1"]["allowance_scope"] = "s1";
    std::string counted = AddKey("counted", {{"org_id", "o1"},
                                             {"quota_max", 100},
                                             {"quota_remaining", 55},
                                             {"access_rights", limited}});
    std::string hash = storage::HashKey(counted);
    Redis({"SET", "quota-" + hash, "30"});
    Redis({"SET", "quota-s1-" + hash, "4"});
    std::string unlimited =
        AddKey("unlimited", {{"org_id", "o2"}, {"quota_max", -1}, {"access_rights", Rights("a2")}});
    std::string uncounted = AddKey("uncounted", {{"org_id", "o1"}, {"access_rights", limited}});

    for (const auto& key : {counted, unlimited, uncounted}) {
      ExpectSameAnswer("GET", "/orv/keys/" + key);
      ExpectSameAnswer("GET", "/orv/keys/" + key + "/?api_id=a1");
      ExpectSameAnswer("GET", "/orv/keys/" + key + "?api_id=a2");
    }
    ExpectSameAnswer("GET", "/orv/keys/" + hash + "?hashed=1");
    ExpectSameAnswer("GET", "/orv/keys/counted?username=true&org_id=o1");
    ExpectSameAnswer("GET", "/orv/keys/nothere");
    ExpectSameAnswer("GET", "/orv/keys/" + counted, "", false);
    // Other key requests go to a worker.
    ExpectSameAnswer("GET", "/orv/keys");
    ExpectSameAnswer("GET", "/orv/keys/preview");
    ExpectSameAnswer("DELETE", "/orv/keys/nothere");
  }
}

TEST_F(KeysOnIoThread, CreationsStoreWhatTheyStoreWhereTheyWait) {
  Serve([](config::Config& c) { c.HashKeys = true; });
  user::Policy expiring;
  expiring.ID = "p1";
  expiring.OrgID = "o1";
  expiring.KeyExpiresIn = 3600;
  expiring.AccessRights["a1"].APIID = "a1";
  expiring.Active = true;
  session::SetPolicies({{"p1", expiring}});
  Json limited = Rights("a1");
  limited["a1"]["limit"] = {{"quota_max", 10}, {"rate", 0}};
  Json unloaded = Rights("a1");
  unloaded["gone"] = {{"api_id", "gone"}};
  struct Case {
    std::string name;
    std::string body;
  } cases[] = {
      {"one API", record::DumpJson(Json{{"org_id", "o1"},
                                        {"quota_max", 5},
                                        {"quota_renewal_rate", 60},
                                        {"alias", "<al>"},
                                        {"access_rights", limited}})},
      {"an API not loaded", record::DumpJson(Json{{"org_id", "o1"}, {"access_rights", unloaded}})},
      {"an HMAC secret", record::DumpJson(Json{
                             {"org_id", "o1"}, {"hmac_enabled", true}, {"access_rights", limited}})},
      // These go on on a worker.
      {"a password", record::DumpJson(Json{{"org_id", "o1"},
                                           {"basic_auth_data", {{"password", "s3cret"}}},
                                           {"access_rights", limited}})},
      {"a policy's key lifetime",
       record::DumpJson(Json{{"org_id", "o1"}, {"apply_policies", {"p1"}}})},
      {"no access rights", record::DumpJson(Json{{"org_id", "o1"}})},
      {"not a record", R"({"org_id": 5})"},
  };
  // What differs from one creation to the next: the key, the times, the random secrets.
  const auto same_part = [](Json record) {
    for (const char* name : {"key", "key_hash", "last_updated", "date_created", "quota_renews",
                             "expires", "hmac_string"}) {
      record.erase(name);
    }
    if (record.contains("basic_auth_data")) record["basic_auth_data"].erase("password");
    return record;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto here = Send("POST", "/orv/keys/create", c.body);
    auto waited = Call("POST", "/orv/keys/create", c.body);
    ASSERT_EQ(here.status, waited.Status()) << here.body;
    EXPECT_EQ(HeaderOf(here, "Content-Type"), waited.Header().Get("Content-Type"));
    Json answer_here = record::ParseJsonOrThrow(here.body);
    Json answer_waited = Body(waited);
    EXPECT_EQ(same_part(answer_here), same_part(answer_waited));
    if (waited.Status() != 200) continue;
    const std::string key_here = answer_here["key"].get<std::string>();
    EXPECT_EQ(storage::HashKey(key_here), answer_here["key_hash"].get<std::string>());
    Json stored_here = Stored(key_here);
    Json stored_waited = Stored(answer_waited["key"].get<std::string>());
    ASSERT_FALSE(stored_here.is_null());
    EXPECT_EQ(same_part(stored_here), same_part(stored_waited));
    EXPECT_EQ(stored_here["hmac_string"].is_string() && stored_here["hmac_string"] != "",
              stored_waited["hmac_string"].is_string() && stored_waited["hmac_string"] != "");
    EXPECT_NEAR(stored_here["quota_renews"].get<std::int64_t>(),
                stored_waited["quota_renews"].get<std::int64_t>(), 5);
    EXPECT_NEAR(stored_here["expires"].get<std::int64_t>(),
                stored_waited["expires"].get<std::int64_t>(), 5);
    EXPECT_EQ(stored_here["basic_auth_data"]["hash_type"],
              stored_waited["basic_auth_data"]["hash_type"]);
  }
}

// A stand-in for Redis that holds its replies until let go, answering every key as missing:
// it reads the first two commands sent on a connection (the key read's batch), tells their
// names, and answers them once let go.
class HeldRedis {
 public:
  HeldRedis()
      : let_go_(release_.get_future().share()),
        server_([this](test_support::ServerStream& stream) { Answer(stream); }) {}
  ~HeldRedis() { LetGo(); }

  std::string address() const { return server_.address(); }
  // The names of the commands once they have come (none when nothing came within 10 s).
  std::vector<std::string> Received() {
    auto names = received_.get_future();
    if (names.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {};
    return names.get();
  }
  void LetGo() {
    std::call_once(released_, [this] { release_.set_value(); });
  }

 private:
  static std::string MissingReply(const platform::redis::Reply& command) {
    if (command.elements.at(0).str != "MGET") return "$-1\r\n";
    std::string reply = "*" + std::to_string(command.elements.size() - 1) + "\r\n";
    for (std::size_t i = 1; i < command.elements.size(); ++i) reply += "$-1\r\n";
    return reply;
  }

  void Answer(test_support::ServerStream& stream) {
    platform::redis::RespReader reader;
    std::string in, replies;
    std::vector<std::string> names;
    char buffer[4096];
    while (names.size() < 2) {
      long n = stream.Read(buffer, sizeof buffer);
      if (n <= 0) return;
      in.append(buffer, static_cast<std::size_t>(n));
      platform::redis::Reply command;
      std::size_t used = 0;
      std::string error;
      while (reader.Parse(in, used, command, error) == platform::redis::RespReader::Status::Done) {
        in.erase(0, used);
        names.push_back(command.elements.at(0).str);
        replies += MissingReply(command);
      }
      in.erase(0, used);
    }
    std::call_once(told_, [&] { received_.set_value(names); });
    let_go_.wait();
    stream.WriteAll(replies);
    while (stream.Read(buffer, sizeof buffer) > 0) {
    }
  }

  std::promise<std::vector<std::string>> received_;
  std::once_flag told_;
  std::promise<void> release_;
  std::once_flag released_;
  std::shared_future<void> let_go_;
  test_support::LoopbackServer server_;
};

TEST_F(KeysOnIoThread, TheThreadAnswersOthersWhileAReadWaitsForRedis) {
  HeldRedis held;
  Serve({}, held.address());
  auto read =
      std::async(std::launch::async, [&] { return Send("GET", "/orv/keys/o1waits?api_id=a1"); });
  EXPECT_EQ(held.Received(), (std::vector<std::string>{"MGET", "GET"}));
  // The one I/O thread is free while the read waits for its replies.
  auto hello = Send("GET", "/hello");
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hello");
  held.LetGo();
  auto answered = read.get();
  EXPECT_EQ(answered.status, 404);
  EXPECT_EQ(record::ParseJsonOrThrow(answered.body)["message"], "Key not found");
}

}  // namespace
}  // namespace orv::gatewaylib::controlapi
