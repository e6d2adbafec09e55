#pragma once
// A loopback upstream for framing tests: a ScriptedUpstream that logs every request as it
// parsed it (request line, header fields, body, then any trailer fields, in HTTP/1.1 text) and
// answers by the request's last path segment:
//
//   "head-big"    200 with "Content-Length: 4000000" and, to HEAD, no body
//   "head-small"  200 with "Content-Length: 187" and, to HEAD, no body
//   "chunked"     200 with a chunked body "hello, world" and no length
//   "then-extra"  200 "first", then 100 ms later bytes nobody asked for on the same connection
//   anything else 200 with the body "ok " + the request target
//
// Connections are kept alive.
//
//   LoggingUpstream upstream;
//   ... target_url = upstream.url() + "/base/" ...
//   upstream.Log()   // every request received, in order of arrival
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/platform/scripted_upstream.hpp"

namespace orv::test_support {

class LoggingUpstream {
 public:
  std::string url() const { return "http://127.0.0.1:" + std::to_string(upstream_.port()); }
  // Every request received so far.
  std::string Log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  void ClearLog() {
    std::lock_guard lock(mu_);
    log_.clear();
  }

 private:
  static std::string Text(const PeerRequest& request) {
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
    text += "\r\n" + request.body;
    for (const auto& [name, value] : request.trailers) text += name + ": " + value + "\r\n";
    return text;
  }

  void Serve(PeerConnection& peer) {
    while (auto request = peer.ReadRequest()) {
      {
        std::lock_guard lock(mu_);
        log_ += Text(*request);
      }
      const std::string path = request->target.substr(0, request->target.find('?'));
      const std::string last = path.substr(path.rfind('/') + 1);
      const bool head = request->method == "HEAD";
      if (last == "head-big" || last == "head-small") {
        const std::string size = last == "head-big" ? "4000000" : "187";
        peer.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + size +
                   "\r\n\r\n");
        if (!head) peer.Write(std::string(std::stoul(size), 'b'));
      } else if (last == "chunked") {
        peer.Write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n");
      } else if (last == "then-extra") {
        peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL");
      } else {
        const std::string body = "ok " + request->target;
        peer.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + (head ? "" : body));
      }
    }
  }

  mutable std::mutex mu_;
  std::string log_;
  ScriptedUpstream upstream_{[this](PeerConnection& peer) { Serve(peer); }};
};

}  // namespace orv::test_support
