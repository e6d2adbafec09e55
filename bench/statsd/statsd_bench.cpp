// Events per second through the StatsD sink against a bare sendto loop that sends the same
// datagrams, to a UDP socket on loopback that a reader thread empties. Each event is a
// management-API call's event (64 route names, prefix "dash"): two counter lines.
// Prints "<mode> <events per second>" for each mode and the ratios.
//
//   orv_bench_statsd [events] [producer threads]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/statsd/metric_text.hpp"
#include "platform/statsd/sink.hpp"

namespace statsd = orv::platform::statsd;

namespace {

constexpr const char* kJob = "SystemAPICall";
constexpr const char* kPrefix = "dash";
constexpr int kNames = 64;

std::vector<std::string> EventNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) {
    names.push_back("GET.api.apis.:apiId.keys.:keyId.route" + std::to_string(i) + ".called");
  }
  return names;
}

// A socket on loopback whose datagrams a thread reads and throws away.
class Receiver {
 public:
  Receiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) {
      char buf[2048];
      while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
      }
    });
  }
  ~Receiver() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The datagrams the sink sends for `events` events, packed the same way.
std::vector<std::string> Datagrams(const std::vector<std::string>& names, long events) {
  std::vector<std::string> datagrams;
  std::string current;
  auto add = [&](const std::string& line) {
    if (current.size() + line.size() > statsd::kMaxDatagram) {
      datagrams.push_back(current);
      current.clear();
    }
    current += line;
  };
  for (long i = 0; i < events; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i % kNames)];
    std::string top = kPrefix + std::string(".");
    statsd::SanitizeKey(top, name);
    std::string nested = kPrefix + std::string(".") + kJob + ".";
    statsd::SanitizeKey(nested, name);
    add(top + ":1|c\n");
    add(nested + ":1|c\n");
  }
  if (!current.empty()) datagrams.push_back(current);
  return datagrams;
}

// Events per second of a bare sendto loop.
double BareSendto(int port, const std::vector<std::string>& names, long events) {
  // One period of the name cycle's datagrams, sent again and again.
  const long period = kNames * 1000;
  const auto datagrams = Datagrams(names, period);
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  const auto start = std::chrono::steady_clock::now();
  long sent = 0;
  while (sent < events) {
    for (const auto& d : datagrams) {
      (void)::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    sent += period;
  }
  const double took = Seconds(start);
  ::close(fd);
  return static_cast<double>(sent) / took;
}

// Events per second that left through the sink: emitted minus dropped, until drained.
double ThroughSink(int port, const std::vector<std::string>& names, long events, int threads,
                   double* dropped_share) {
  auto sink = statsd::NewStatsDSink("127.0.0.1:" + std::to_string(port),
                                    statsd::StatsDSinkOptions{.Prefix = kPrefix});
  if (!sink) {
    std::fprintf(stderr, "%s\n", sink.error().message.c_str());
    std::exit(1);
  }
  auto& s = **sink;
  for (const auto& name : names) s.EmitEvent(kJob, name, {});  // known names, as in a server
  s.Drain();
  const long before = static_cast<long>(s.DroppedCount());
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> producers;
    for (int t = 0; t < threads; ++t) {
      producers.emplace_back([&, t] {
        // Like request threads, producers do other work between events: when the sink
        // drops, they step aside instead of spinning on a full queue.
        std::uint64_t seen_dropped = s.DroppedCount();
        for (long i = t; i < events; i += threads) {
          s.EmitEvent(kJob, names[static_cast<std::size_t>(i % kNames)], {});
          if (i % 512 == t) {
            const std::uint64_t now_dropped = s.DroppedCount();
            if (now_dropped != seen_dropped) {
              seen_dropped = now_dropped;
              std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
          }
        }
      });
    }
  }
  s.Drain();
  const double took = Seconds(start);
  const long dropped = static_cast<long>(s.DroppedCount()) - before;
  *dropped_share = static_cast<double>(dropped) / static_cast<double>(events);
  return static_cast<double>(events - dropped) / took;
}

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 2'000'000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  Receiver receiver;
  const auto names = EventNames();
  BareSendto(receiver.port(), names, events / 10);  // warm up
  const double bare = BareSendto(receiver.port(), names, events);
  double dropped_share = 0;
  const double sink = ThroughSink(receiver.port(), names, events, threads, &dropped_share);
  std::printf("sendto %.0f\n", bare);
  std::printf("sink %.0f\n", sink);
  std::printf("dropped %.3f\n", dropped_share);
  std::printf("ratio %.2f\n", sink / bare);
  return 0;
}
