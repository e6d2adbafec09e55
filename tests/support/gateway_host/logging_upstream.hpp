#pragma once
// A loopback upstream for framing tests that speaks HTTP/1.1 over plain sockets, logs every
// request's bytes exactly as they arrived (head, body and chunked framing with its trailers)
// and answers by the request's last path segment:
//
//   "head-big"    200 with "Content-Length: 4000000" and, to HEAD, no body
//   "head-small"  200 with "Content-Length: 187" and, to HEAD, no body
//   "chunked"     200 with a chunked body "hello, world" and no length
//   "then-extra"  200 "first", then 100 ms later bytes nobody asked for on the same connection
//   "silent"      reads the request and never answers
//   anything else 200 with the body "ok " + the request target
//
// Connections are kept alive as the client allows.
//
//   LoggingUpstream upstream;
//   ... target_url = upstream.url() + "/base/" ...
//   upstream.Log()   // every request's bytes, in order of arrival, joined
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv::test_support {

class LoggingUpstream {
 public:
  LoggingUpstream() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      throw std::runtime_error("logging upstream: cannot listen");
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~LoggingUpstream() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(connections_);
    }
    for (auto& thread : threads) thread.join();
  }
  LoggingUpstream(const LoggingUpstream&) = delete;
  LoggingUpstream& operator=(const LoggingUpstream&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Every byte of every request received so far.
  std::string Log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  void ClearLog() {
    std::lock_guard lock(mu_);
    log_.clear();
  }

 private:
  void Accept() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Reads until `buffer` holds at least `size` bytes; false at the connection's end.
  static bool Fill(int fd, std::string& buffer, std::size_t size) {
    char piece[16384];
    while (buffer.size() < size) {
      const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
      if (got <= 0) return false;
      buffer.append(piece, static_cast<std::size_t>(got));
    }
    return true;
  }
  // Reads until `buffer` holds `mark` at or after `from`; its position, or npos at the end.
  static std::size_t FillUntil(int fd, std::string& buffer, std::string_view mark,
                               std::size_t from) {
    for (;;) {
      const std::size_t at = buffer.find(mark, from);
      if (at != std::string::npos) return at;
      if (!Fill(fd, buffer, buffer.size() + 1)) return std::string::npos;
    }
  }
  static std::string FieldValue(std::string_view head, std::string_view name) {
    std::string lower(head);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + std::string(name) + ":";
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    std::string value(head.substr(start, head.find("\r\n", start) - start));
    value.erase(0, value.find_first_not_of(' '));
    return value;
  }
  static void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  void Serve(int fd) {
    std::string in;
    for (;;) {
      const std::size_t head_end = FillUntil(fd, in, "\r\n\r\n", 0);
      if (head_end == std::string::npos) break;
      const std::string head = in.substr(0, head_end + 4);
      std::size_t end = head_end + 4;
      const std::string length = FieldValue(head, "Content-Length");
      if (!length.empty()) {
        end += std::stoul(length);
        if (!Fill(fd, in, end)) break;
      } else if (FieldValue(head, "Transfer-Encoding").find("chunked") != std::string::npos) {
        for (;;) {  // each chunk's size line, its bytes, then the trailers' blank line
          const std::size_t line_end = FillUntil(fd, in, "\r\n", end);
          if (line_end == std::string::npos) return Close(fd);
          const std::size_t size = std::stoul(in.substr(end, line_end - end), nullptr, 16);
          end = line_end + 2;
          if (size == 0) {
            const std::size_t trailers_end = FillUntil(fd, in, "\r\n\r\n", end - 2);
            if (trailers_end == std::string::npos) return Close(fd);
            end = trailers_end + 4;
            break;
          }
          end += size + 2;
          if (!Fill(fd, in, end)) return Close(fd);
        }
      }
      {
        std::lock_guard lock(mu_);
        log_.append(in, 0, end);
      }
      in.erase(0, end);
      const std::string line = head.substr(0, head.find("\r\n"));
      const std::string method = line.substr(0, line.find(' '));
      std::string target = line.substr(line.find(' ') + 1);
      target = target.substr(0, target.rfind(' '));
      const std::string path = target.substr(0, target.find('?'));
      const std::string last = path.substr(path.rfind('/') + 1);
      const bool head_request = method == "HEAD";
      if (last == "silent") {
        Fill(fd, in, in.size() + 1);  // until the gateway gives up
        break;
      }
      if (last == "head-big" || last == "head-small") {
        const std::string size = last == "head-big" ? "4000000" : "187";
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + size +
                        "\r\n\r\n");
        if (!head_request) SendAll(fd, std::string(std::stoul(size), 'b'));
      } else if (last == "chunked") {
        SendAll(fd,
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n");
      } else if (last == "then-extra") {
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL");
      } else {
        const std::string body = "ok " + target;
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + (head_request ? "" : body));
      }
    }
    Close(fd);
  }
  void Close(int fd) {
    std::lock_guard lock(mu_);
    std::erase(open_, fd);
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::string log_;
};

}  // namespace orv::test_support
