#pragma once
// A loopback TCP (or TLS) server for tests of clients that speak their own protocol: every
// accepted connection runs the handler on a thread of its own with a blocking stream. The
// server's destructor closes the listener and every connection and waits for the handlers.
//
//   LoopbackServer server([](ServerStream& s) { char b[5]; s.ReadFull(b, 5); s.WriteAll("pong");
//   }); client.Dial(server.address());
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orv::test_support {

class ServerStream {
 public:
  virtual ~ServerStream() = default;
  // Bytes read (at least 1), 0 at the end of the stream, -1 on an error.
  virtual long Read(char* data, std::size_t size) = 0;
  virtual bool WriteAll(std::string_view bytes) = 0;
  // Exactly `size` bytes; false when the stream ended first.
  bool ReadFull(char* data, std::size_t size) {
    while (size > 0) {
      long n = Read(data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
};

struct LoopbackServerOptions {
  // TLS with this certificate chain and key (PEM) when not empty.
  std::string cert_pem;
  std::string key_pem;
  // With TLS: clients must present a certificate signed by this authority (PEM).
  std::string client_ca_pem;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(ServerStream&)>;
  explicit LoopbackServer(Handler handler, LoopbackServerOptions options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  int Accepted() const;
  // Ends every open connection (their handlers see the end of the stream).
  void CloseConnections();

 private:
  void AcceptLoop();
  struct Tls;
  Handler handler_;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<int> fds_;
  int accepted_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace orv::test_support
