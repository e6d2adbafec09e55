#pragma once
// A tiny HTTP/1.1 endpoint on a free loopback port that records every request it gets and
// answers each with the same canned response (for tests of outgoing HTTP calls).
//
//   orv::test_support::HttpRecorder api({.status = 200, .body = R"({"id":"1"})"});
//   ... call api.url() + "/v3/messages" ...
//   auto reqs = api.Requests();   // method, target, headers, body
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::test_support {

struct CannedResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body = "{}";
  std::chrono::milliseconds delay{0};  // wait before answering
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (any case), or empty.
  std::string Header(std::string_view name) const;
};

class HttpRecorder {
 public:
  explicit HttpRecorder(CannedResponse response = {});
  ~HttpRecorder();
  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void SetResponse(CannedResponse response);
  std::vector<RecordedRequest> Requests() const;

 private:
  void Serve(std::stop_token stop);
  void Handle(int fd, const std::stop_token& stop);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  CannedResponse response_;
  std::vector<RecordedRequest> requests_;
  std::jthread thread_;
};

}  // namespace orv::test_support
