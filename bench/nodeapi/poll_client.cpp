// Gateway nodes polling the node API, for answers too large for wrk's script (which copies each
// body into Lua): one thread and one keep-alive connection per node, each request carrying the
// nonce of the node's previous answer. Bodies are counted and dropped as they arrive; only
// their last bytes are kept, to read the next nonce from.
//
//   orv_bench_poll <port> <path> <secret> <nodes file> <nodes> <seconds>
//
// The nodes file has one "<node id> <nonce>" line per registered node; the first `nodes` lines
// are used. Prints one line:
//   requests <n> bytes <n> refused <n> failed <n> seconds <s> mean_ms <ms> max_ms <ms>
// where refused counts answers other than 200 or without a nonce, and failed counts broken
// connections. A node whose request was refused or failed stops (it has no nonce left).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Node {
  std::string id;
  std::string nonce;
};

struct Tally {
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
  std::uint64_t refused = 0;
  std::uint64_t failed = 0;
  double total_ms = 0;
  double max_ms = 0;
};

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t ContentLength(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\ncontent-length:");
  return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

// The nonce at the end of a success answer: ..."Nonce":"<nonce>"}
std::string NonceAtEnd(const std::string& tail) {
  constexpr std::string_view kMember = "\"Nonce\":\"";
  const auto at = tail.rfind(kMember);
  if (at == std::string::npos || tail.size() < 2 || tail.compare(tail.size() - 2, 2, "\"}") != 0) {
    return {};
  }
  const auto start = at + kMember.size();
  return tail.substr(start, tail.size() - 2 - start);
}

// One node's polls until `until`.
void Poll(int port, const std::string& path, const std::string& secret, Node node,
          Clock::time_point until, Tally& tally) {
  const int fd = Connect(port);
  if (fd < 0) {
    ++tally.failed;
    return;
  }
  std::vector<char> buffer(1 << 20);
  std::string pending;  // bytes read past the end of the previous answer (none in practice)
  while (Clock::now() < until) {
    const auto started = Clock::now();
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: bench\r\nAuthorization: " + secret +
        "\r\nx-orv-nodeid: " + node.id + "\r\nx-orv-nonce: " + node.nonce + "\r\n\r\n";
    if (!SendAll(fd, request)) {
      ++tally.failed;
      break;
    }
    std::string head = std::move(pending);
    pending.clear();
    std::size_t head_end;
    bool broken = false;
    while ((head_end = head.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        broken = true;
        break;
      }
      head.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (broken) {
      ++tally.failed;
      break;
    }
    const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    const std::size_t length = ContentLength(head.substr(0, head_end));
    std::string tail = head.substr(head_end + 4);
    std::size_t got = tail.size();
    while (got < length) {
      const ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), length - got), 0);
      if (n <= 0) {
        broken = true;
        break;
      }
      got += static_cast<std::size_t>(n);
      tail.append(buffer.data(), static_cast<std::size_t>(n));
      if (tail.size() > 4096) tail.erase(0, tail.size() - 512);
    }
    if (broken) {
      ++tally.failed;
      break;
    }
    if (got > length) {  // the tail holds bytes past this answer
      const std::size_t extra = got - length;
      pending = tail.substr(tail.size() - extra);
      tail.resize(tail.size() - extra);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    ++tally.requests;
    tally.bytes += head_end + 4 + length;
    tally.total_ms += ms;
    tally.max_ms = std::max(tally.max_ms, ms);
    std::string next = status == 200 ? NonceAtEnd(tail) : std::string();
    if (next.empty()) {
      ++tally.refused;
      break;
    }
    node.nonce = std::move(next);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <port> <path> <secret> <nodes file> <nodes> <seconds>\n",
                 argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string path = argv[2];
  const std::string secret = argv[3];
  const int count = std::atoi(argv[5]);
  const double seconds = std::atof(argv[6]);
  std::vector<Node> nodes;
  std::ifstream file(argv[4]);
  for (Node node; static_cast<int>(nodes.size()) < count && file >> node.id >> node.nonce;) {
    nodes.push_back(node);
  }
  if (static_cast<int>(nodes.size()) < count) {
    std::fprintf(stderr, "%s holds fewer than %d nodes\n", argv[4], count);
    return 2;
  }
  std::vector<Tally> tallies(nodes.size());
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto until =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    threads.emplace_back(Poll, port, path, secret, nodes[i], until, std::ref(tallies[i]));
  }
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Tally all;
  for (const auto& t : tallies) {
    all.requests += t.requests;
    all.bytes += t.bytes;
    all.refused += t.refused;
    all.failed += t.failed;
    all.total_ms += t.total_ms;
    all.max_ms = std::max(all.max_ms, t.max_ms);
  }
  std::printf(
      "requests %llu bytes %llu refused %llu failed %llu seconds %.3f mean_ms %.2f "
      "max_ms %.2f\n",
      static_cast<unsigned long long>(all.requests), static_cast<unsigned long long>(all.bytes),
      static_cast<unsigned long long>(all.refused), static_cast<unsigned long long>(all.failed),
      elapsed, all.requests > 0 ? all.total_ms / static_cast<double>(all.requests) : 0.0,
      all.max_ms);
  return 0;
}
