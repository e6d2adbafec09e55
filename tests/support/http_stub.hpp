#pragma once
// A small HTTP/1.1 server on a free loopback port for tests of outgoing HTTP calls: it answers
// each request by its method and path from a table (anything else gets the fallback answer)
// and records every request it gets.
//
//   orv::test_support::HttpStub gateway({.status = 404, .body = "404 page not found\n"});
//   gateway.On("GET", "/orv/keys/", {.body = R"({"keys":["k1"]})"});
//   ... call gateway.url() + "/orv/keys/?api_id=a1" ...
//   auto reqs = gateway.Requests();   // method, target, headers, body
//
// Each connection is served on a thread of its own, so an answer held back (`delay`,
// `never_answer`) does not hold up the others; the destructor ends them all.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orv::test_support {

struct CannedResponse {
  int status = 200;
  std::string content_type = "application/json";  // no Content-Type header when empty
  std::string body = "{}";
  std::chrono::milliseconds delay{0};  // wait before answering
  // The reason phrase of the status line; the standard one when unset, none when empty.
  std::optional<std::string> reason;
  // Answer nothing at all (the connection stays open until the client gives up).
  bool never_answer = false;
  // Announce this Content-Length but send only `body`, then close: a reply cut short.
  std::optional<std::size_t> declared_length;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (any case), or empty.
  std::string Header(std::string_view name) const;
  // Whether a header of that name (any case) was sent, even with an empty value.
  bool HasHeader(std::string_view name) const;
  std::string Path() const;   // the target up to "?"
  std::string Query() const;  // the target after "?", empty when there is none
};

class HttpStub {
 public:
  // `fallback` answers every request that no route of On matches.
  explicit HttpStub(CannedResponse fallback = {});
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answers requests of `method` whose path (the target without its query) is `path`.
  void On(std::string method, std::string path, CannedResponse response);
  void SetResponse(CannedResponse fallback);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // Requests recorded for that path, whatever their method.
  int Hits(std::string_view path) const;

 private:
  void Serve(std::stop_token stop);
  void Handle(int fd, std::stop_token stop);
  CannedResponse AnswerFor(const RecordedRequest& request);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  CannedResponse fallback_;
  std::map<std::pair<std::string, std::string>, CannedResponse> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::jthread> connections_;  // guarded by mu_
  std::jthread thread_;
};

}  // namespace orv::test_support
