// Time from a change to its signed notification at a Redis subscriber: `changes` notifications
// sent one after another through RedisNotifier (signed with the key file given, RSA), each
// timed from the call until the subscriber holds it. Prints p50, p99 and the largest time in
// milliseconds.
//
//   orv_bench_gatewaylink 127.0.0.1:6379 private.pem 1000
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/global.hpp"
#include "dashboard/gatewaylink/notifier.hpp"
#include "dashboard/services/redis_connection.hpp"

namespace gl = orv::dashboard::gatewaylink;
namespace services = orv::dashboard::services;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s host:port private_key.pem changes\n", argv[0]);
    return 2;
  }
  const std::string addr = argv[1];
  const int changes = std::stoi(argv[3]);
  orv::config::SetGlobal([&](orv::config::Config& c) { c.RedisAddrs = {addr}; });
  services::RedisConn.Connect();
  gl::RedisNotifier notifier(services::RedisConn, std::string(gl::kClusterChannel),
                             std::string(gl::kKeySpaceChannel));
  notifier.SetPrivateKeyPath(argv[2]);

  std::mutex mu;
  std::condition_variable cv;
  int received = 0;
  bool subscribed = false;
  services::RedisConnection listener("");
  listener.Connect();
  std::jthread subscriber([&](std::stop_token stop) {
    (void)listener.StartPubSubHandler(
        gl::kClusterChannel,
        [&](const services::RedisMessage& m) {
          std::lock_guard lock(mu);
          if (m.payload.find("\"payload\":\"warm-up\"") != std::string::npos) {
            subscribed = true;
          } else {
            ++received;
          }
          cv.notify_all();
        },
        stop);
  });
  // Until the subscription stands (and the key is loaded), warm-up notices go unheard.
  for (;;) {
    notifier.Notify({.Command = "ApiUpdated", .Payload = "warm-up"});
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return subscribed; })) break;
  }

  std::vector<double> millis;
  millis.reserve(changes);
  for (int i = 0; i < changes; ++i) {
    const auto start = Clock::now();
    if (!notifier.Notify({.Command = "ApiUpdated", .Payload = "api-" + std::to_string(i)})) {
      std::fprintf(stderr, "notification %d was not published\n", i);
      return 1;
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return received > i; });
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  subscriber.request_stop();
  std::sort(millis.begin(), millis.end());
  auto at = [&](double q) { return millis[static_cast<std::size_t>(q * (millis.size() - 1))]; };
  std::printf("changes %d p50 %.3f ms p99 %.3f ms max %.3f ms\n", changes, at(0.50), at(0.99),
              millis.back());
  return 0;
}
