#pragma once
// Test helper: a blocking loopback TCP client that speaks raw bytes, for checking what the
// server puts on the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>

namespace orv::platform::http::testing {

class RawSocket {
 public:
  // A `receive_buffer` above 0 fixes the socket's receive buffer (before connecting, so that
  // the window offered to the server is that small): a client that stops reading then holds
  // only that much of an answer, whatever the system's buffer limits.
  explicit RawSocket(int port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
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
  // `done` sees the whole buffer after each read; reads take what the socket holds (up to
  // 64 KiB), so a large answer costs few calls.
  template <class Done>
  std::string ReadUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    constexpr std::size_t kReadSize = 65536;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(buffer_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const std::size_t had = buffer_.size();
      buffer_.resize(had + kReadSize);
      ssize_t n = ::recv(fd_, buffer_.data() + had, kReadSize, 0);
      buffer_.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
      if (n <= 0) {
        closed_ = true;
        break;
      }
    }
    std::string out;
    out.swap(buffer_);
    return out;
  }

  // One whole answer with a Content-Length (or none: up to the end of the headers). Bytes
  // after it stay for the next call. The head's end and the length are looked for once each,
  // so an answer of megabytes costs time in proportion to its size.
  std::string ReadResponse(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::size_t scanned = 0;
    std::size_t total = std::string::npos;
    std::string all = ReadUntil(
        [&](const std::string& b) {
          if (total == std::string::npos) {
            std::size_t end = b.find("\r\n\r\n", scanned);
            if (end == std::string::npos) {
              scanned = b.size() < 3 ? 0 : b.size() - 3;
              return false;
            }
            total = end + 4 + ContentLength(std::string_view(b).substr(0, end + 2));
          }
          return b.size() >= total;
        },
        limit);
    if (total == std::string::npos || all.size() < total) {
      ADD_FAILURE() << "no whole answer " << (closed_ ? "before the connection closed" : "in time")
                    << ": " << all.size() << " bytes of "
                    << (total == std::string::npos ? std::string("an unfinished head")
                                                   : std::to_string(total));
    } else if (all.size() > total) {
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
  // True once a read has seen the end of the stream (or failed).
  bool closed() const { return closed_; }

  // The Content-Length of an answer's head (0 when absent).
  static std::size_t ContentLength(std::string_view head) {
    std::string_view value = FieldValue(head, "content-length");
    return value.empty() ? 0 : std::stoul(std::string(value));
  }

  // The value of the first field `lower_name` (in lower case) in a head, without the spaces
  // that lead it; empty when absent. Only the head is looked at, up to its blank line.
  static std::string_view FieldValue(std::string_view text, std::string_view lower_name) {
    const std::size_t head_end = std::min(text.find("\r\n\r\n"), text.size());
    std::size_t line = text.find("\r\n");
    while (line != std::string_view::npos && line < head_end) {
      const std::size_t start = line + 2;
      const std::size_t colon = start + lower_name.size();
      if (colon < text.size() && text[colon] == ':' &&
          std::equal(lower_name.begin(), lower_name.end(), text.begin() + start,
                     [](char want, char got) {
                       return want == std::tolower(static_cast<unsigned char>(got));
                     })) {
        std::size_t value = colon + 1;
        while (value < text.size() && text[value] == ' ') ++value;
        const std::size_t value_end = text.find("\r\n", value);
        return text.substr(value,
                           (value_end == std::string_view::npos ? text.size() : value_end) - value);
      }
      line = text.find("\r\n", start);
    }
    return {};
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
  for (char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return std::string(RawSocket::FieldValue(response, lower));
}

}  // namespace orv::platform::http::testing
