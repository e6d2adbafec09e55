#pragma once
// Test helper: a blocking loopback TCP client that speaks raw bytes, for checking what the
// server puts on the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace orv::platform::http::testing {

class RawSocket {
 public:
  explicit RawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads what arrives until `done(buffer)` holds, the peer closes or the time runs out.
  template <class Done>
  std::string ReadUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(buffer_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
    std::string out;
    out.swap(buffer_);
    return out;
  }

  // One whole answer with a Content-Length (or none: up to the end of the headers).
  std::string ReadResponse() {
    std::string all = ReadUntil([](const std::string& b) {
      size_t end = b.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      return b.size() >= end + 4 + ContentLength(b.substr(0, end));
    });
    size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos) return all;
    size_t total = end + 4 + ContentLength(all.substr(0, end));
    if (all.size() > total) {
      buffer_ = all.substr(total);
      all.resize(total);
    }
    return all;
  }

  // True when the peer closed the connection (read returns end of stream) within the time.
  bool WaitClosed(std::chrono::milliseconds limit) {
    ReadUntil([](const std::string&) { return false; }, limit);
    return closed_;
  }

  static size_t ContentLength(const std::string& head) {
    std::string lower;
    for (char c : head)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(head.substr(at + 17));
  }

 private:
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

// "HTTP/1.1 200 OK\r\n..." -> 200
inline int StatusOf(const std::string& response) {
  if (response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}

inline std::string BodyOf(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string{} : response.substr(end + 4);
}

// The value of a header in a raw answer, empty when absent (names compared in lower case).
inline std::string HeaderOf(const std::string& response, std::string_view name) {
  std::string lower;
  for (char c : response)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string key = "\r\n";
  for (char c : name) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  key += ":";
  size_t at = lower.find(key);
  size_t end_of_head = lower.find("\r\n\r\n");
  if (at == std::string::npos || at > end_of_head) return {};
  size_t start = at + key.size();
  while (start < response.size() && response[start] == ' ') ++start;
  return response.substr(start, response.find("\r\n", start) - start);
}

}  // namespace orv::platform::http::testing
