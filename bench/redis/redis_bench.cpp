// GET/SET throughput of our Redis client on one connection, the way redis-benchmark measures
// it with -c 1: the same key ("key:__rand_int__"), the same 3-byte value, `pipeline` commands
// per round trip. Prints one line per test: "<test> <requests per second>".
//
//   orv_bench_redis 127.0.0.1:6379 200000 16
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/redis/client.hpp"

namespace redis = orv::platform::redis;

namespace {

double Run(redis::Client& client, const redis::Command& command, long requests, int pipeline) {
  const std::vector<redis::Command> batch(static_cast<std::size_t>(pipeline), command);
  const auto start = std::chrono::steady_clock::now();
  long done = 0;
  while (done < requests) {
    if (pipeline == 1) {
      auto reply = client.Do(command);
      if (!reply) {
        std::fprintf(stderr, "%s\n", reply.error().message.c_str());
        std::exit(1);
      }
    } else {
      auto replies = client.Pipeline(batch);
      if (!replies) {
        std::fprintf(stderr, "%s\n", replies.error().message.c_str());
        std::exit(1);
      }
    }
    done += pipeline;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(done) / took.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s host:port requests pipeline\n", argv[0]);
    return 2;
  }
  redis::Options options;
  options.addrs = {argv[1]};
  const long requests = std::atol(argv[2]);
  const int pipeline = std::atoi(argv[3]);
  auto client = redis::NewClient(options);
  const std::string key = "key:__rand_int__";
  Run(*client, {"SET", key, "xxx"}, std::min(requests, 1000L), pipeline);  // connect, warm up
  std::printf("SET %.0f\n", Run(*client, {"SET", key, "xxx"}, requests, pipeline));
  std::printf("GET %.0f\n", Run(*client, {"GET", key}, requests, pipeline));
  return 0;
}
