// What an error-level log entry costs its caller when the error-reporting service never
// answers, against the same entry with no reporting at all. The service is a loopback socket
// that accepts connections and never replies. Prints nanoseconds per entry for each and the
// ratio.
//
//   orv_bench_errorreport [entries]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/log/logger.hpp"
#include "platform/errorreport/reporter.hpp"

namespace logging = orv::log;
namespace errorreport = orv::platform::errorreport;

namespace {

// Listens on loopback; the kernel completes connections, nobody ever reads or answers.
int SilentService(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 1024);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

double NanosPerEntry(logging::Logger& logger, long entries) {
  auto entry = logger.WithField("prefix", "bench").WithField("org_id", "5e9d9544a1dcd60001d0ed20");
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < entries; ++i) entry.Error("Couldn't reach the gateway");
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(entries);
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::atol(argv[1]) : 200000;
  int port = 0;
  const int service = SilentService(port);

  logging::Logger plain(logging::Format::Text);
  plain.SetSink([](std::string_view) {}, false);
  logging::Logger reporting(logging::Format::Text);
  reporting.SetSink([](std::string_view) {}, false);
  auto reporter =
      errorreport::Reporter::Create("http://key@127.0.0.1:" + std::to_string(port) + "/1");
  if (!reporter) {
    std::fprintf(stderr, "%s\n", reporter.error().message.c_str());
    return 1;
  }
  reporting.AddHook({logging::Level::Panic, logging::Level::Fatal, logging::Level::Error},
                    [&](const logging::Record& record) {
                      (*reporter)->Send({.level = "error",
                                         .message = record.message,
                                         .fields = record.fields,
                                         .unix_ns = record.unix_ns});
                    });
  NanosPerEntry(plain, entries / 10);  // warm up
  const double without = NanosPerEntry(plain, entries);
  const double with = NanosPerEntry(reporting, entries);
  std::printf("without_reporting_ns %.0f\n", without);
  std::printf("silent_service_ns %.0f\n", with);
  std::printf("dropped %llu\n", static_cast<unsigned long long>((*reporter)->DroppedCount()));
  std::printf("ratio %.2f\n", with / without);
  ::close(service);
  return 0;
}
