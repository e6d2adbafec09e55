/*
 * An accepting thread gives each connection a thread of its own, which reads one request, records
 * it and picks its answer in one locked step, waits out any delay, replies and closes. Routes,
 * fallback, recorded requests and the list of connection threads share one mutex. Shutdown travels
 * by stop tokens: waits on sockets are cut into 50 ms slices and delays wake on the token. The
 * accepting thread has to end before the connection threads are collected, or new ones could still
 * be added.
 */
#include "tests/support/http_stub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <stdexcept>

#include "tests/support/loopback_listen.hpp"

namespace orv::test_support {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter keeps bytes above 127 from reaching std::tolower as negative
  // numbers, for which it is undefined.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

const char* StandardReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // A code outside the table gets this filler, so 418 reads "HTTP/1.1 418 Status" unless the
      // response sets its own reason.
      return "Status";
  }
}

// Repeats until all is sent, as send may accept only a part; false means the client is gone,
// reported as an error and not as SIGPIPE thanks to MSG_NOSIGNAL.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits for `time` or until the stub stops, whichever comes first.
void Pause(std::chrono::milliseconds time, const std::stop_token& stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate stays false so that a spurious wake-up does not end the pause. Nobody notifies
  // cv; the stop token overload wakes the wait by itself.
  cv.wait_for(lock, stop, time, [] { return false; });
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Both names are lowered, so "content-type" finds "Content-Type". A missing header and an
    // empty one both give ""; HasHeader tells them apart.
    if (Lower(k) == Lower(name)) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return Lower(h.first) == Lower(name); });
}

// Without a "?" find gives npos and substr returns the whole target.
std::string RecordedRequest::Path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::Query() const {
  // Splits at the first "?", so "/a?x=1?2" has the query "x=1?2".
  auto q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

HttpStub::HttpStub(CannedResponse fallback) : fallback_(std::move(fallback)) {
  listen_fd_ = test_support::ListenOnLoopback(port_, "http stub");
  // Started after the socket is listening, because Serve polls listen_fd_ straight away.
  thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

HttpStub::~HttpStub() {
  thread_.request_stop();
  // Once the accepting thread is joined, nothing adds to connections_ any more, so the swap below
  // catches every connection thread.
  if (thread_.joinable()) thread_.join();
  // The threads are moved out under the lock but joined after it is released: a connection thread
  // may still need mu_ in AnswerFor, and joining it while holding mu_ would deadlock.
  std::vector<std::jthread> connections;
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  connections.clear();  // each jthread asks its task to stop and joins it
  ::close(listen_fd_);
}

void HttpStub::On(std::string method, std::string path, CannedResponse response) {
  std::lock_guard lock(mu_);
  // A second call with the same method and path replaces the earlier answer.
  routes_[{std::move(method), std::move(path)}] = std::move(response);
}

void HttpStub::SetResponse(CannedResponse fallback) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(fallback);
}

std::vector<RecordedRequest> HttpStub::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpStub::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

int HttpStub::Hits(std::string_view path) const {
  std::lock_guard lock(mu_);
  // Compares the path without its query: "/keys?id=1" counts for "/keys", but "/keys/" does not.
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const auto& r) { return r.Path() == path; }));
}

void HttpStub::Serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // SOCK_CLOEXEC keeps the connection from being inherited by a program the test starts, which
    // would hold it open after the close here.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // jthread passes in its own stop token, so each connection is stopped through its own thread
    // object. Finished threads stay in the list until the destructor. fd is captured by value, as
    // the loop's variable is gone by the next round.
    connections_.emplace_back([this, fd](std::stop_token conn_stop) {
      Handle(fd, conn_stop);
      ::close(fd);
    });
  }
}

CannedResponse HttpStub::AnswerFor(const RecordedRequest& request) {
  // Recording and lookup share one lock, so a request already visible in Requests() has its answer
  // settled and a later On no longer changes it. The answer is returned as a copy for the same
  // reason.
  std::lock_guard lock(mu_);
  requests_.push_back(request);
  if (auto it = routes_.find({request.method, request.Path()}); it != routes_.end())
    return it->second;
  return fallback_;
}

void HttpStub::Handle(int fd, std::stop_token stop) {
  std::string in;
  char buf[4096];
  auto read_more = [&]() {
    // A quiet client is waited for without a limit; only data, a hang-up, an error or a stop ends
    // the loop. The 50 ms poll is there to notice the stop.
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 50);
      if (ready < 0) return false;
      if (ready == 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  std::size_t header_end;
  // The end of the headers may be split over two reads, so the search covers the whole buffer. If
  // the client leaves first, nothing is recorded.
  while ((header_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }
  RecordedRequest req;
  std::string_view head(in.data(), header_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // First and last space enclose the target: "GET /a HTTP/1.1" has them at 3 and 6, which leaves
  // the 2 characters "/a".
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.rfind(' ');
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t content_length = 0;
  bool expect_continue = false;
  // With a request line and no headers there is no "\r\n" in head, and starting at its end skips
  // the loop.
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (Lower(name) == "content-length") content_length = std::stoul(std::string(value));
      if (Lower(name) == "expect" && Lower(value) == "100-continue") expect_continue = true;
      req.headers.emplace_back(std::move(name), std::string(value));
    }
    pos = end + 2;
  }
  // Has to precede the reading of the body: a client that sent this header may hold the body back
  // until it gets the interim reply.
  if (expect_continue && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
  while (in.size() < header_end + 4 + content_length) {
    if (!read_more()) break;
  }
  // If the client hung up early, substr takes what there is, and the request is recorded with the
  // shorter body.
  req.body = in.substr(header_end + 4, content_length);
  CannedResponse response = AnswerFor(req);
  if (response.never_answer) {
    // Hold the connection until the client hangs up or the stub stops.
    while (read_more()) {
    }
    return;
  }
  Pause(response.delay, stop);
  // A stop during the pause drops the answer: the connection closes without a reply.
  if (stop.stop_requested()) return;
  // For 404 an unset reason gives "404 Not Found", while one set to "" gives "404" with no space
  // after it.
  std::string reason = response.reason.value_or(StandardReason(response.status));
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + (reason.empty() ? "" : " " + reason) + "\r\n";
  if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  // With the body "{}" and a declared length of 10, the client is promised 10 bytes, gets 2 and
  // then sees the connection close.
  out +=
      "Content-Length: " + std::to_string(response.declared_length.value_or(response.body.size())) +
      "\r\nConnection: close\r\n\r\n" + response.body;
  SendAll(fd, out);
}

}  // namespace orv::test_support
