#pragma once
// A loopback upstream for tests of outgoing HTTP: every accepted connection runs the test's
// own script on a thread of its own, with blocking reads and writes of raw bytes, so a test
// can answer anything (well-formed or not, slowly, in pieces, never) and see exactly what
// arrived. Optionally TLS, asking for a client certificate.
//
//   ScriptedUpstream upstream([](PeerConnection& peer) {
//     while (auto request = peer.ReadRequest()) peer.Write("HTTP/1.1 204 No Content\r\n\r\n");
//   });
//   ... dial 127.0.0.1:upstream.port() ...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orv::test_support {

struct PeerRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::pair<std::string, std::string>> trailers;
  bool chunked = false;

  // The first header of that name (any case), or nullopt.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

class PeerConnection {
 public:
  PeerConnection(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls != nullptr) StartTls(tls);
  }
  ~PeerConnection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Begins TLS as the server (after a CONNECT answer, say); false when the handshake fails.
  bool StartTls(SSL_CTX* tls) {
    ssl_ = SSL_new(tls);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      tls_failed_ = true;
      return false;
    }
    return true;
  }
  bool TlsFailed() const { return tls_failed_; }
  // The subject common name of the certificate the client presented, empty when none.
  std::string ClientCommonName() const {
    if (ssl_ == nullptr) return {};
    X509* cert = SSL_get1_peer_certificate(ssl_);
    if (cert == nullptr) return {};
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    X509_free(cert);
    return name;
  }

  bool Write(std::string_view data) {
    while (!data.empty()) {
      const long n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                     : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Bytes as they come (those buffered first); empty at the end of the stream.
  std::string ReadSome() {
    if (!buffered_.empty()) return std::exchange(buffered_, {});
    char chunk[16384];
    const long n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                   : ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    return std::string(chunk, static_cast<std::size_t>(n));
  }

  // The next request, its body read by its framing; nullopt when the connection ended first.
  std::optional<PeerRequest> ReadRequest() {
    PeerRequest request;
    std::string line;
    if (!ReadLine(line)) return std::nullopt;
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    if (!ReadFields(request.headers)) return std::nullopt;
    const auto coding = request.Header("Transfer-Encoding");
    if (coding && coding->find("chunked") != std::string::npos) {
      request.chunked = true;
      for (;;) {
        if (!ReadLine(line)) return std::nullopt;
        const std::size_t size = std::stoul(line, nullptr, 16);
        if (size == 0) break;
        std::string data;
        if (!ReadExactly(size, data)) return std::nullopt;
        request.body += data;
        if (!ReadLine(line)) return std::nullopt;
      }
      if (!ReadFields(request.trailers)) return std::nullopt;
    } else if (const auto length = request.Header("Content-Length")) {
      if (!ReadExactly(std::stoul(*length), request.body)) return std::nullopt;
    }
    return request;
  }

  // Stops sending (the client sees the end of the answer) but keeps reading possible.
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void Close() {
    ::shutdown(fd_, SHUT_RDWR);
  }
  int fd() const { return fd_; }

 private:
  bool Fill() {
    char chunk[16384];
    const long n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                   : ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  bool ReadLine(std::string& line) {
    for (;;) {
      const auto end = buffered_.find("\r\n");
      if (end != std::string::npos) {
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 2);
        return true;
      }
      if (!Fill()) return false;
    }
  }
  bool ReadExactly(std::size_t size, std::string& out) {
    while (buffered_.size() < size) {
      if (!Fill()) return false;
    }
    out = buffered_.substr(0, size);
    buffered_.erase(0, size);
    return true;
  }
  bool ReadFields(std::vector<std::pair<std::string, std::string>>& into) {
    std::string line;
    for (;;) {
      if (!ReadLine(line)) return false;
      if (line.empty()) return true;
      const auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      into.emplace_back(line.substr(0, colon), value);
    }
  }

  int fd_;
  SSL* ssl_ = nullptr;
  bool tls_failed_ = false;
  std::string buffered_;
};

class ScriptedUpstream {
 public:
  using Script = std::function<void(PeerConnection&)>;

  // With `tls`, every connection begins with a TLS handshake on that context (which the
  // upstream keeps a reference to).
  explicit ScriptedUpstream(Script script, SSL_CTX* tls = nullptr)
      : script_(std::move(script)), tls_(tls) {
    if (tls_ != nullptr) SSL_CTX_up_ref(tls_);
    // TLS writes go through write(2): a client that has gone must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~ScriptedUpstream() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
    if (tls_ != nullptr) SSL_CTX_free(tls_);
  }
  ScriptedUpstream(const ScriptedUpstream&) = delete;
  ScriptedUpstream& operator=(const ScriptedUpstream&) = delete;

  int port() const { return port_; }
  int Connections() const { return accepted_.load(); }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      if (stopping_) {
        ::close(fd);
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++accepted_;
      std::lock_guard lock(mu_);
      open_.push_back(fd);
      threads_.emplace_back([this, fd] {
        {
          PeerConnection peer(fd, tls_);
          if (!peer.TlsFailed()) script_(peer);
          std::lock_guard lock(mu_);
          open_.erase(std::find(open_.begin(), open_.end(), fd));
        }
      });
    }
  }

  Script script_;
  SSL_CTX* tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace orv::test_support
