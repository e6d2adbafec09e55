/*
 * Tests the cache alone and then through the upstream client, on a clock that the tests move by
 * hand so that expiry needs no waiting. The first test takes a table of strategies through Store
 * and Lookup. The second sends requests to a scripted upstream on the loopback address and tells
 * from the answer, or from the lookup failure, whether the cache supplied the address.
 */
#include "platform/http/client/dns_cache.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/http/client/upstream_client.hpp"
#include "tests/support/platform/scripted_upstream.hpp"

namespace orv::platform::http {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// Time stands still until a test adds to `now`. The function from Get points at this object, which
// must therefore stay in place and outlive the cache that uses it.
struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  DnsCache::Clock Get() {
    return [this] { return now; };
  }
};

TEST(DnsCache, KeepsNamesByStrategyUntilTheirTimeRunsOut) {
  const DnsCache::Endpoints one = {tcp::endpoint(make_address("10.0.0.1"), 80)};
  const DnsCache::Endpoints two = {tcp::endpoint(make_address("10.0.0.1"), 80),
                                   tcp::endpoint(make_address("10.0.0.2"), 80)};
  struct Case {
    std::string strategy;
    const DnsCache::Endpoints* found;
    std::size_t kept;  // 0: nothing kept
  } cases[] = {
      {"no_cache", &one, 1}, {"no_cache", &two, 0}, {"", &two, 0},
      {"pick_first", &two, 1}, {"random", &two, 2},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    DnsCache cache(std::chrono::seconds(60), c.strategy, clock.Get());
    cache.Store("up.test", 80, *c.found);
    auto got = cache.Lookup("up.test", 80);
    EXPECT_EQ(got ? got->size() : 0u, c.kept) << c.strategy << " " << c.found->size();
    // With one address kept it must be the first one found. The random row is checked by size
    // alone, since its starting address varies.
    if (c.kept == 1 && got) {
      EXPECT_EQ(got->front(), c.found->front());
    }
    EXPECT_FALSE(cache.Lookup("up.test", 81)) << "another port is another entry";
    clock.now += std::chrono::seconds(59);
    EXPECT_EQ(cache.Lookup("up.test", 80).has_value(), c.kept > 0) << c.strategy;
    // 59 + 1 seconds make exactly the 60 of the time to live, and an entry of that age is no
    // longer served.
    clock.now += std::chrono::seconds(1);
    EXPECT_FALSE(cache.Lookup("up.test", 80)) << c.strategy << ": expired";
  }
}

// Serves one connection until it has no further request. The body's two bytes match the
// Content-Length, so the client sees a whole answer.
void AnswerOk(test_support::PeerConnection& peer) {
  while (peer.ReadRequest()) peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

// A name that no name server knows is served from the cache while its entry lives, and not
// after; a name resolved by a dial is kept for the next one.
TEST(DnsCache, TheUpstreamClientDialsCachedNamesAndKeepsResolvedOnes) {
  test_support::ScriptedUpstream upstream(AnswerOk);
  FakeClock clock;
  auto cache = std::make_shared<DnsCache>(std::chrono::seconds(30), "pick_first", clock.Get());
  // The .invalid domain is reserved and does not resolve, so an answer for this name shows that
  // the stored address was dialled. The port is part of the key and has to be the upstream's.
  cache->Store("upstream.invalid", upstream.port(),
               {tcp::endpoint(make_address("127.0.0.1"), static_cast<unsigned short>(upstream.port()))});
  boost::asio::io_context io;
  struct Received : UpstreamReceiver {
    bool done = false;
    std::optional<UpstreamError> error;
    std::string body;
    void OnHead(UpstreamHead) override {}
    bool OnBody(std::string_view piece) override {
      body.append(piece);
      return true;
    }
    void OnEnd(Headers) override { done = true; }
    void OnError(UpstreamError e) override {
      error = std::move(e);
      done = true;
    }
  };
  // Each call makes a new client, which has no idle connection to reuse and must dial; the cache
  // is what carries over from one call to the next.
  auto send = [&](const std::string& host) {
    UpstreamClient client(io, {});
    UpstreamRequest request;
    request.host = host;
    request.port = upstream.port();
    request.headers.Add("Connection", "close");
    request.dns_cache = cache;
    auto result = std::make_shared<Received>();
    client.Send(std::move(request), result);
    // The real clock, not the fake one: it ends the wait after 10 seconds if no callback comes.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!result->done && std::chrono::steady_clock::now() < give_up) {
      // A context that ran out of work is stopped, and run_for would return at once without the
      // restart.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    return result;
  };
  auto cached = send("upstream.invalid");
  ASSERT_FALSE(cached->error) << cached->error->message;
  EXPECT_EQ(cached->body, "ok");
  clock.now += std::chrono::seconds(30);
  auto expired = send("upstream.invalid");
  ASSERT_TRUE(expired->error);
  EXPECT_EQ(expired->error->failure, UpstreamFailure::kLookup) << expired->error->message;

  // Nothing is stored for this name yet, so the entry found after the request came from its dial.
  EXPECT_FALSE(cache->Lookup("localhost", upstream.port()));
  auto resolved = send("localhost");
  ASSERT_FALSE(resolved->error) << resolved->error->message;
  EXPECT_TRUE(cache->Lookup("localhost", upstream.port()));
}

}  // namespace
}  // namespace orv::platform::http
