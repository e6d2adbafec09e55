/*
 * One thread accepts connections and handles them one after another, reading a single request from
 * each, recording it, sending the canned response and closing. A delayed answer therefore holds up
 * the connections behind it. The recorded requests and the response are shared with the test under
 * a mutex, and the socket is listening before the constructor returns, so a client can connect
 * right away.
 */
#include "tests/support/http_recorder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orv::test_support {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // Taking the character as unsigned char matters: std::tolower is undefined for negative values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Other codes still get a phrase, so 503 goes out as "HTTP/1.1 503 Status".
    default: return "Status";
  }
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (Lower(k) == Lower(name)) return v;
  }
  return "";
}

HttpRecorder::HttpRecorder(CannedResponse response) : response_(std::move(response)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Zero-initialising leaves the port at 0, which asks the system for a free one; getsockname
  // below reads back which it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("http recorder: cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

HttpRecorder::~HttpRecorder() {
  // The order is stop, join, close: the thread polls listen_fd_ until it ends, so the descriptor
  // must stay open until after the join.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

void HttpRecorder::SetResponse(CannedResponse response) {
  std::lock_guard lock(mu_);
  // Applies to requests recorded from now on; one that is already waiting out its delay keeps the
  // response it copied.
  response_ = std::move(response);
}

std::vector<RecordedRequest> HttpRecorder::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpRecorder::Serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop look at the stop token even when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    Handle(fd, stop);
    ::close(fd);
  }
}

void HttpRecorder::Handle(int fd, const std::stop_token& stop) {
  std::string in;
  char buf[4096];
  std::size_t header_end = std::string::npos;
  // Gives false when the client is silent for 2 seconds, hangs up or the read fails; what arrived
  // so far stays in `in`.
  auto read_more = [&]() {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  // Searches the whole buffer each time, since the blank line may be split between two reads. A
  // client that leaves before it is complete is not recorded.
  while ((header_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }
  RecordedRequest req;
  std::string_view head(in.data(), header_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // index 4.
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.rfind(' ');
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t content_length = 0;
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
      req.headers.emplace_back(std::move(name), std::string(value));
    }
    pos = end + 2;
  }
  // The 4 is the blank line's "\r\n\r\n": with header_end 100 and a length of 20, reading goes on
  // to 124 bytes. If the client stops early, the shorter body is still recorded and answered.
  while (in.size() < header_end + 4 + content_length) {
    if (!read_more()) break;
  }
  req.body = in.substr(header_end + 4, content_length);
  CannedResponse response;
  {
    // Recorded before the delay, so a test can see the request while its answer is still pending.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    response = response_;
  }
  auto until = std::chrono::steady_clock::now() + response.delay;
  // Sleeps in steps of 10 ms so that a stop cuts a long delay short; the answer is then sent at
  // once.
  while (std::chrono::steady_clock::now() < until && !stop.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
                    "\r\nContent-Type: " + response.content_type +
                    "\r\nContent-Length: " + std::to_string(response.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + response.body;
  std::size_t sent = 0;
  while (sent < out.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client's early
    // hang-up into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace orv::test_support
