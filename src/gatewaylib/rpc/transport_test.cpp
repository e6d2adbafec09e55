/*
 * Drives the RPC client against a test service and checks both what callers see and what goes over
 * the wire. A test typically builds a service, points a client at it through SettingsFor, starts
 * the client and calls it, either through a DispatcherClient or with request records made by hand.
 * The service records preambles, calls, ids and accepted connections, and it can hold or replace
 * its answers to provoke timeouts, bad data and redials. A Logged is declared before the client
 * that writes to it, because the client's sink points back to it.
 */
#include "gatewaylib/rpc/transport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "gatewaylib/rpc/dispatcher.hpp"
#include "tests/support/gatewaylib/loopback_tls.hpp"
#include "tests/support/gatewaylib/rpc_test_service.hpp"

namespace orv::gatewaylib::rpc {
namespace {

using namespace std::chrono_literals;
using test_support::RpcTestService;

// What the worker node's dial writes first; the test service expects it.
DialFunc PreambleDial(platform::netconn::DialOptions options = {}) {
  // The options are captured by copy because the function is kept in the settings after
  // PreambleDial returns. Nine bytes go out here: six for "proto2", the byte 2 and two for "id";
  // the client adds the compression byte as the tenth. A failed dial is returned as it is, with
  // nothing written.
  return [options](const std::string& addr) {
    auto conn = platform::netconn::Dial(addr, options);
    if (conn) (void)(*conn)->WriteAll(std::string("proto2\x02id", 9), 1s);
    return conn;
  };
}

// A call made through DispatcherClient as "Echo" arrives as ".Echo", so tests that build a
// DispatcherRequest by hand write the dot themselves. The "echo:" prefix tells the function's
// answer from the argument merely sent back.
Dispatcher EchoFunctions() {
  Dispatcher d;
  (void)d.AddFunc<std::string, std::string>(
      "Echo", [](const std::string&, const std::string& text) -> Result<std::string> {
        return "echo:" + text;
      });
  return d;
}

// Collects log lines for later checks. The sink captures this, so a Logged must stay in place and
// outlive the client it was given to. The mutex lets the client log from another thread while the
// test reads.
struct Logged {
  std::mutex mu;
  std::vector<std::string> lines;
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
  }
  bool Has(std::string_view part) {
    std::lock_guard lock(mu);
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// Leaves the other settings at their defaults; a test that needs different ones changes the
// returned copy before it builds the client.
ClientSettings SettingsFor(const RpcTestService& service, Logged* log = nullptr) {
  ClientSettings s;
  s.addr = service.address();
  s.dial = PreambleDial();
  if (log) s.log_error = log->Sink();
  return s;
}

TEST(RpcTransport, StartAndStopRefuseTheWrongState) {
  Client client({.addr = "127.0.0.1:1"});
  auto stop = client.Stop();
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message, "gorpc.Client: the client must be started before stopping it");
  // Before Start the queue has no room.
  auto early = client.Call(Value("x"));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message,
            "gorpc.Client: [127.0.0.1:1]. Requests' queue with size=0 is overflown. Try "
            "increasing Client.PendingRequests value");
  ASSERT_TRUE(client.Start());
  auto again = client.Start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "gorpc.Client: the given client is already started. Call Client.Stop() before "
            "calling Client.Start() again!");
  // The settings gave nothing but the address, so these are the client's defaults. The queue that
  // was refused above with size=0 now has room for 32768 requests.
  EXPECT_EQ(client.settings().pending_requests, 32768);
  EXPECT_EQ(client.settings().request_timeout, 20s);
  EXPECT_TRUE(client.Stop());
}

TEST(RpcTransport, CallsTravelDeflatedAfterTheCompressionByte) {
  RpcTestService service(EchoFunctions());
  Client client(SettingsFor(service));
  ASSERT_TRUE(client.Start());
  DispatcherClient functions(client);
  auto answer = functions.CallTimeout("Echo", Value("hi"), 10s);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer->AsText(), "echo:hi");
  ASSERT_EQ(service.Preambles().size(), 1u);
  // Nine bytes from PreambleDial, then the client's own byte 1 for compression switched on.
  EXPECT_EQ(service.Preambles()[0], std::string("proto2\x02id\x01", 10));
  EXPECT_EQ(service.Calls(), std::vector<std::string>{".Echo"});
  auto stats = client.Snapshot();
  EXPECT_EQ(stats.RPCCalls, 1u);
  EXPECT_EQ(stats.DialCalls, 1u);
  EXPECT_GT(stats.BytesWritten, 0u);
}

TEST(RpcTransport, WithoutCompressionTheByteIsZero) {
  RpcTestService service(EchoFunctions());
  auto settings = SettingsFor(service);
  settings.disable_compression = true;
  Client client(settings);
  ASSERT_TRUE(client.Start());
  auto answer = DispatcherClient(client).CallTimeout("Echo", Value("plain"), 10s);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer->AsText(), "echo:plain");
  // The dial's nine bytes end in "d", so a zero in last place must have been added by the client.
  EXPECT_EQ(service.Preambles()[0].back(), '\0');
}

TEST(RpcTransport, AnswersInAnyOrderReachTheirCallersAcrossTheIdWrap) {
  RpcTestService service(EchoFunctions());
  // The count has to match the number of calls made below; with fewer calls the answers would stay
  // held and the waits would run out.
  service.HoldAnswers(4);  // then sent last first
  auto settings = SettingsFor(service);
  // The id is counted up before use: from max - 2 the four calls get max - 1, max, 1 and 2. Zero
  // is stepped over at the wrap, as it is the id a Send carries.
  settings.first_message_id = std::numeric_limits<std::uint64_t>::max() - 2;
  Client client(settings);
  ASSERT_TRUE(client.Start());
  DispatcherClient functions(client);
  std::vector<std::shared_ptr<AsyncResult>> calls;
  for (int i = 0; i < 4; ++i) {
    auto call =
        client.CallAsync(ToValue(DispatcherRequest{Value("n" + std::to_string(i)), ".Echo"}));
    ASSERT_TRUE(call);
    calls.push_back(*call);
  }
  // Waits in call order although the answers come in reverse: n0 has id max - 1 and is answered
  // last. Matching answers by arrival instead of by id would hand n0 the text "echo:n3".
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(calls[i]->Wait(10s));
    auto answer = DispatcherClient::Unwrap(calls[i]->Take());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer->AsText(), "echo:n" + std::to_string(i));
  }
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(service.Ids(), (std::vector<std::uint64_t>{kMax - 1, kMax, 1, 2}));
}

TEST(RpcTransport, SendCarriesIdZeroAndWaitsForNothing) {
  RpcTestService service(EchoFunctions());
  Client client(SettingsFor(service));
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(DispatcherClient(client).Send("Echo", Value("fire")));
  // Send returns without an answer, so the ids can be checked only once the service has seen the
  // call.
  ASSERT_TRUE(service.WaitForCalls(1));
  EXPECT_EQ(service.Ids(), std::vector<std::uint64_t>{0});
}

TEST(RpcTransport, TimeOutAndOverflowTexts) {
  RpcTestService service(EchoFunctions());
  service.HoldAnswers(1000);  // never answers
  Logged log;
  Client client(SettingsFor(service, &log));
  ASSERT_TRUE(client.Start());
  // The service takes the call but holds its answer, so the 200ms run out and the same text is
  // both returned and logged.
  auto late = client.CallTimeout(ToValue(DispatcherRequest{Value("x"), ".Echo"}), 200ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::kTimeout);
  EXPECT_EQ(late.error().message, "gorpc.Client: [" + service.address() +
                                      "]. Cannot obtain response during timeout=200ms");
  EXPECT_TRUE(log.Has("Cannot obtain response during timeout=200ms"));

  // A queue of one whose only connection never comes up.
  std::mutex never;
  // While the test thread holds this mutex the dial below cannot return, so no connection comes up
  // to take requests off the queue.
  never.lock();
  Client stuck(
      {.addr = "stuck:1",
       .pending_requests = 1,
       .dial = [&](const std::string&) -> Result<std::unique_ptr<platform::netconn::Connection>> {
         std::lock_guard wait(never);
         return Fail("stopped");
       }});
  ASSERT_TRUE(stuck.Start());
  // The first request fills the queue of one and stays there, so the second is refused with
  // kExhausted.
  ASSERT_TRUE(stuck.Send(Value("a")));
  auto full = stuck.Send(Value("b"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, ErrorKind::kExhausted);
  EXPECT_EQ(full.error().message,
            "gorpc.Client: [stuck:1]. Requests' queue with size=1 is overflown. Try increasing "
            "Client.PendingRequests value");
  // The dial needs the mutex before it can return, so it is released ahead of Stop. The mutex is
  // declared before the client because the dial refers to it for as long as the client lives.
  never.unlock();
  ASSERT_TRUE(stuck.Stop());
}

TEST(RpcTransport, AConnectionAtItsCapWhoseCallsAllTimedOutIsClosedAndDialledAgain) {
  RpcTestService service(EchoFunctions());
  service.HoldAnswers(1000);
  Logged log;
  auto settings = SettingsFor(service, &log);
  settings.max_pending_per_connection = 2;
  Client client(settings);
  ASSERT_TRUE(client.Start());
  // CallTimeout blocks its caller, so it takes two threads to have two calls pending together and
  // reach the cap of 2.
  std::jthread other([&] {
    (void)client.CallTimeout(ToValue(DispatcherRequest{Value("a"), ".Echo"}), 500ms);
  });
  (void)client.CallTimeout(ToValue(DispatcherRequest{Value("b"), ".Echo"}), 500ms);
  // Joined here rather than at the end of the test, so that both calls have timed out before the
  // third is made.
  other.join();
  // A third call is not taken by the full connection; it goes out on the next one.
  auto third = client.CallAsync(ToValue(DispatcherRequest{Value("c"), ".Echo"}));
  ASSERT_TRUE(third);
  ASSERT_TRUE(service.WaitForCalls(3));
  // Calls "a" and "b" used the first connection and "c" the second: three calls, two accepted
  // connections.
  EXPECT_EQ(service.Accepted(), 2);
  EXPECT_TRUE(
      log.Has("The server didn't return 2 responses yet. Closing server connection in "
              "order to prevent client resource leaks"));
}

TEST(RpcTransport, AServerErrorFailsOnlyThatCall) {
  RpcTestService service(EchoFunctions());
  service.SetAnswerHook([](std::uint64_t id, const Value&,
                           Encoder& encoder) -> std::optional<RpcTestService::Outgoing> {
    // A new client's first call has id 1, so that call alone gets the error; nullopt leaves the
    // others to the service's ordinary echo.
    if (id != 1) return std::nullopt;
    RpcTestService::Outgoing out;
    (void)encoder.Encode(ToValue(WireResponse{id, Value(), "boom"}), out.plain);
    return out;
  });
  Client client(SettingsFor(service));
  ASSERT_TRUE(client.Start());
  DispatcherClient functions(client);
  auto first = functions.CallTimeout("Echo", Value("1"), 10s);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ErrorKind::kRemote);
  EXPECT_EQ(first.error().message,
            "gorpc.Client: [" + service.address() + "]. Server error: [boom]");
  auto second = functions.CallTimeout("Echo", Value("2"), 10s);
  ASSERT_TRUE(second) << second.error().message;
  // Still one connection: an error carried in a well-formed answer belongs to its call and does
  // not end the link.
  EXPECT_EQ(service.Accepted(), 1);
}

// Answers that cannot be read: the call pending on the connection fails with the connection's
// error (logged), the connection is dialled again, and the next call works.
TEST(RpcTransport, BadAnswersEndTheConnectionWithClearErrors) {
  // A case makes one unreadable answer and names the text expected in both the caller's error and
  // the log.
  struct Case {
    const char* name;
    std::function<RpcTestService::Outgoing(std::uint64_t, const Value&, Encoder&)> answer;
    std::string error;
  };
  const Case cases[] = {
      {"truncated deflate stream",
       [](std::uint64_t id, const Value& v, Encoder& e) {
         RpcTestService::Outgoing out;
         (void)e.Encode(ToValue(WireResponse{id, v, ""}), out.plain);
         out.cut = 3;
         return out;
       },
       "Cannot decode response: [unexpected EOF]"},
      {"inflated too large",
       [](std::uint64_t id, const Value&, Encoder& e) {
         // The 5000 characters exceed the max_message of 4096 set below. A run of one letter
         // deflates to far less, so it is the inflated size that meets the limit.
         RpcTestService::Outgoing out;
         (void)e.Encode(ToValue(WireResponse{id, Value(std::string(5000, 'x')), ""}), out.plain);
         return out;
       },
       "exceeds the limit of 4096"},
      {"not deflate at all",
       [](std::uint64_t, const Value&, Encoder&) {
         // In a raw deflate stream a first byte of 0xff announces a block of the reserved type 3,
         // which cannot be inflated.
         return RpcTestService::Outgoing{std::string(64, '\xff'), true};
       },
       "inflate failed"},
      {"answer for an unknown id",
       [](std::uint64_t id, const Value& v, Encoder& e) {
         // The call has id 1, so the answer carries 1001, which matches no pending call.
         RpcTestService::Outgoing out;
         (void)e.Encode(ToValue(WireResponse{id + 1000, v, ""}), out.plain);
         return out;
       },
       "Unexpected msgID=[1001] obtained from server"},
      {"not a record",
       [](std::uint64_t, const Value&, Encoder& e) {
         // This one inflates and decodes, but to a text; it fails only when it is converted to a
         // response record.
         RpcTestService::Outgoing out;
         (void)e.Encode(Value("just text"), out.plain);
         return out;
       },
       "Cannot decode response: [rpc: wireResponse: expected *rpc.wireResponse, got string]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RpcTestService service(EchoFunctions());
    bool first = true;
    service.SetAnswerHook([&](std::uint64_t id, const Value& v,
                              Encoder& e) -> std::optional<RpcTestService::Outgoing> {
      // Spoils the first answer only: exchange clears the flag, so the next call gets nullopt and
      // with it the ordinary echo.
      if (!std::exchange(first, false)) return std::nullopt;
      return c.answer(id, v, e);
    });
    Logged log;
    auto settings = SettingsFor(service, &log);
    settings.max_message = 4096;
    Client client(settings);
    ASSERT_TRUE(client.Start());
    DispatcherClient functions(client);
    auto failed = functions.CallTimeout("Echo", Value("a"), 10s);
    ASSERT_FALSE(failed);
    // The pending call ends with the connection's own error instead of waiting out its 10s, hence
    // kConnectionLost and not kTimeout.
    EXPECT_EQ(failed.error().kind, ErrorKind::kConnectionLost) << failed.error().message;
    EXPECT_NE(failed.error().message.find(c.error), std::string::npos) << failed.error().message;
    EXPECT_TRUE(log.Has(c.error));
    auto next = functions.CallTimeout("Echo", Value("b"), 10s);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next->AsText(), "echo:b");
    EXPECT_EQ(service.Accepted(), 2);
  }
}

TEST(RpcTransport, TlsVerifiesThePeerUnlessToldToSkip) {
  test_support::LoopbackTls tls_files;
  const std::string& ca_file = tls_files.ca_file;
  RpcTestService service(EchoFunctions(), tls_files.server);
  std::string addr = "localhost:" + service.address().substr(service.address().rfind(':') + 1);

  // The client lives only inside this call, so each use dials afresh with its own TLS settings.
  // The log is passed in so that it outlives the client.
  auto call_with = [&](platform::netconn::TlsSettings tls, Logged& log) {
    platform::netconn::DialOptions options;
    options.tls = *platform::netconn::MakeTlsClientContext(tls);
    Client client({.addr = addr, .dial = PreambleDial(options), .log_error = log.Sink()});
    EXPECT_TRUE(client.Start());
    return DispatcherClient(client).CallTimeout("Echo", Value("tls"), 1500ms);
  };
  Logged trusted_log, untrusted_log, skipped_log;
  auto trusted = call_with({.ca_file = ca_file}, trusted_log);
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(*trusted->AsText(), "echo:tls");

  auto untrusted = call_with({}, untrusted_log);  // the system's roots do not know the test CA
  ASSERT_FALSE(untrusted);
  // A failed handshake does not fail the call, which goes on waiting for a connection until its
  // 1500ms are up. The caller therefore sees a timeout, and the certificate error has to be looked
  // for in the log.
  EXPECT_EQ(untrusted.error().kind, ErrorKind::kTimeout);
  EXPECT_TRUE(untrusted_log.Has("Cannot establish rpc connection"));
  EXPECT_TRUE(untrusted_log.Has("certificate"));

  // No CA file is given here either, so the skipped check is all that separates this call from the
  // refused one.
  auto skipped = call_with({.insecure_skip_verify = true}, skipped_log);
  ASSERT_TRUE(skipped) << skipped.error().message;
}

}  // namespace
}  // namespace orv::gatewaylib::rpc
