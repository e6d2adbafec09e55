#pragma once
// A loopback upstream for gateway tests. Every request is counted and answered with JSON that
// tells what arrived: "api_id" (the first path segment), "method", "target", "host",
// "user_agent", "xff", "connection", "te", "upgrade", "body" and "headers" (every header's
// first value by name). Query switches change the answer: sleep_ms=N waits first, status=N
// answers with that status, hop=1 adds connection-level headers to it ("Connection:
// X-Private", "X-Private", "Proxy-Authenticate", "Proxy-Connection", "Upgrade"), stream=N
// sends N bytes of "x" in 64 KiB pieces (chunked), events=N sends N server-sent events 100 ms
// apart, trailer=V sends the chunked body "abc" announcing the trailer "X-Checksum" and
// ending with the trailers "X-Checksum: V" and "X-Late: yes" (not announced).
// A websocket upgrade request is accepted: the upstream says "hello", echoes each message as
// "echo:" + message, and closes when it is sent "bye"; websocket_closes() counts the ends.
//
//   EchoUpstream upstream;
//   ... target_url = upstream.url() + "/api1/" ...;  upstream.hits() ...
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/http/server/server.hpp"

namespace orv::test_support {

class EchoUpstream {
 public:
  EchoUpstream() {
    platform::http::ServerOptions options;
    options.worker_threads = 16;
    auto server = platform::http::Server::Listen("127.0.0.1", 0, options, std::nullopt);
    if (!server) throw std::runtime_error(server.error().message);
    server_ = std::move(*server);
    thread_ = std::thread([this] {
      (void)server_->Serve([this](platform::http::Request& request,
                                  platform::http::Response& response) { Answer(request, response); });
    });
  }
  ~EchoUpstream() {
    server_->Stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }
  int hits() const { return hits_.load(); }
  int websocket_closes() const { return websocket_closes_.load(); }

 private:
  void Answer(platform::http::Request& request, platform::http::Response& response) {
    hits_.fetch_add(1);
    if (request.IsWebSocketUpgrade()) {
      platform::http::WebSocketHandlers handlers;
      handlers.on_open = [](std::shared_ptr<platform::http::WebSocket> ws) { ws->Send("hello"); };
      handlers.on_message = [](platform::http::WebSocket& ws, std::string message) {
        if (message == "bye") return ws.Close();
        ws.Send("echo:" + message);
      };
      handlers.on_close = [this] { websocket_closes_.fetch_add(1); };
      response.AcceptWebSocket(request, std::move(handlers));
      return;
    }
    if (auto sleep = request.Query("sleep_ms"); !sleep.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(sleep)));
    }
    if (auto bytes = request.Query("stream"); !bytes.empty()) {
      std::size_t total = std::stoull(bytes);
      response.Header().Set("Content-Type", "application/octet-stream");
      response.StartStream([total](std::shared_ptr<platform::http::StreamWriter> writer) {
        std::thread([writer, total] {
          std::string piece(64 * 1024, 'x');
          for (std::size_t sent = 0; sent < total && !writer->Closed(); sent += piece.size()) {
            while (writer->Queued() > (4u << 20) && !writer->Closed()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            writer->Write(piece.substr(0, std::min(piece.size(), total - sent)));
          }
          writer->Close();
        }).detach();
      });
      return;
    }
    if (auto trailer = request.Query("trailer"); !trailer.empty()) {
      response.Header().Set("Trailer", "X-Checksum");
      response.StartStream([trailer](std::shared_ptr<platform::http::StreamWriter> writer) {
        writer->Write("abc");
        platform::http::Headers trailers;
        trailers.Add("X-Checksum", trailer);
        trailers.Add("X-Late", "yes");
        writer->CloseWithTrailers(std::move(trailers));
      });
      return;
    }
    if (auto events = request.Query("events"); !events.empty()) {
      int count = std::stoi(events);
      response.Header().Set("Content-Type", "text/event-stream");
      response.StartStream([count](std::shared_ptr<platform::http::StreamWriter> writer) {
        std::thread([writer, count] {
          for (int i = 0; i < count; ++i) {
            writer->Write("data: " + std::to_string(i) + "\n\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          writer->Close();
        }).detach();
      });
      return;
    }
    std::string path = request.path;
    std::string first = path.substr(1, path.find('/', 1) == std::string::npos
                                           ? std::string::npos
                                           : path.find('/', 1) - 1);
    record::Json answer = {{"api_id", first},
                           {"method", request.method},
                           {"target", request.target},
                           {"host", std::string(request.Host())},
                           {"user_agent", std::string(request.headers.Get("User-Agent"))},
                           {"xff", std::string(request.headers.Get("X-Forwarded-For"))},
                           {"connection", std::string(request.headers.Get("Connection"))},
                           {"te", std::string(request.headers.Get("Te"))},
                           {"upgrade", std::string(request.headers.Get("Upgrade"))},
                           {"body", request.body},
                           {"headers", record::Json::object()}};
    for (const auto& field : request.headers.All()) {
      std::string name(field.name);
      if (!answer["headers"].contains(name)) answer["headers"][name] = std::string(field.value);
    }
    if (request.Query("hop") == "1") {
      response.Header().Set("Connection", "X-Private");
      response.Header().Set("X-Private", "secret");
      response.Header().Set("Proxy-Authenticate", "Basic realm=\"up\"");
      response.Header().Set("Proxy-Connection", "keep-alive");
      response.Header().Set("Upgrade", "h2c");
    }
    response.Header().Set("Content-Type", "application/json");
    response.Header().Set("Keep-Alive", "timeout=5");
    if (auto status = request.Query("status"); !status.empty()) {
      response.WriteHeader(std::stoi(status));
    }
    response.Write(record::DumpJson(answer));
  }

  std::unique_ptr<platform::http::Server> server_;
  std::thread thread_;
  std::atomic<int> hits_{0};
  std::atomic<int> websocket_closes_{0};
};

}  // namespace orv::test_support
