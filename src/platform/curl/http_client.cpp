#include "platform/curl/http_client.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

#include "lib/httpstatus/status_text.hpp"
#include "lib/percent/percent.hpp"
#include "platform/curl/curl_easy.hpp"

namespace orv::platform::curl {
namespace {

constexpr const char* kWebProtocols = "http,https";

// The body as far as the request keeps it. Past the limit the transfer is broken off (the
// connection closed rather than the rest read), and `over_limit` tells that it was on purpose.
struct Body {
  std::string* text;
  std::size_t limit;
  bool over_limit = false;
};

std::size_t CollectBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t room = body->limit - body->text->size();
  if (size * n > room) {
    body->text->append(data, room);
    body->over_limit = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  body->text->append(data, size * n);
  return size * n;
}

// The head of the response being received; a new status line (after 100 Continue or a
// redirect) starts it afresh.
struct Head {
  std::string reason;
  std::vector<Header> headers;
};

std::string_view TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t CollectHeader(char* data, std::size_t size, std::size_t n, void* user) {
  std::string_view line(data, size * n);
  auto* head = static_cast<Head*>(user);
  if (line.starts_with("HTTP/")) {
    *head = Head();
    // "HTTP/1.1 404 Not Found": the reason is everything after the second space.
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) head->reason = TrimLineEnd(line.substr(second + 1));
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  head->headers.emplace_back(std::string(line.substr(0, colon)), std::string(TrimLineEnd(value)));
  return size * n;
}

struct NamedUrl {
  std::string url;         // the URL with the server name as its host
  std::string connect_to;  // libcurl's "name:port:host:port" back to the real host
};

// `url` with its host replaced by `server_name`, and where to connect instead.
Result<NamedUrl> WithServerName(const std::string& url, const std::string& server_name) {
  const CurlFunctions& lib = Curl();
  std::unique_ptr<CURLU, decltype(lib.url_cleanup)> parsed(lib.url(), lib.url_cleanup);
  if (!parsed || lib.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Fail("cannot parse " + url, ErrorKind::kInvalidArgument);
  }
  auto part = [&](CURLUPart which, unsigned flags) {
    char* text = nullptr;
    std::string value;
    if (lib.url_get(parsed.get(), which, &text, flags) == CURLUE_OK && text) value = text;
    lib.free(text);
    return value;
  };
  std::string host = part(CURLUPART_HOST, 0);
  std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (lib.url_set(parsed.get(), CURLUPART_HOST, server_name.c_str(), 0) != CURLUE_OK) {
    return Fail("bad server name " + server_name, ErrorKind::kInvalidArgument);
  }
  return NamedUrl{.url = part(CURLUPART_URL, 0),
                  .connect_to = fmt::format("{}:{}:{}:{}", server_name, port, host, port)};
}

// One request's transfer, set up and waiting to run (alone, or with others on one thread's
// connections), then its answer read.
class PreparedExchange {
 public:
  // Sets the transfer up, on `reused` when given; a failure comes back as libcurl's reason.
  Status Setup(const HttpRequest& request, EasyHandle reused = {});
  CURL* handle() const { return transfer_.get(); }
  // The answer once the transfer has run with `outcome`.
  std::expected<HttpResponse, Transfer::Outcome> Finish(const HttpRequest& request,
                                                        Transfer::Outcome outcome);
  Transfer& transfer() { return transfer_; }

 private:
  Transfer transfer_;
  HttpResponse response_;
  Body body_{.text = &response_.body, .limit = 0};
  Head head_;
  Slist headers_;
  std::string url_for_name_;
  Slist connect_to_;
};

Status PreparedExchange::Setup(const HttpRequest& request, EasyHandle reused) {
  transfer_.Start(kWebProtocols, request.timeout, request.connect_timeout, std::move(reused));
  CURL* c = transfer_.get();
  if (!c) return Fail("cannot create a request");
  body_.limit = request.max_body;
  for (const auto& [name, value] : request.headers) {
    // libcurl reads "Name:" as "remove this header"; "Name;" sends it with an empty value.
    Append(headers_, value.empty() ? fmt::format("{};", name).c_str()
                                   : fmt::format("{}: {}", name, value).c_str());
  }
  for (const auto& name : request.removed_headers) {
    Append(headers_, fmt::format("{}:", name).c_str());
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // No "Expect: 100-continue" round trip.
    Append(headers_, "Expect:");
  }
  Curl().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
  Curl().easy_setopt(c, CURLOPT_WRITEDATA, &body_);
  Curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
  Curl().easy_setopt(c, CURLOPT_HEADERDATA, &head_);
  if (request.max_redirects > 0) {
    Curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    Curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
  }
  if (request.method == "GET" && request.body.empty()) {
    Curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    Curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // Also a GET with a body: the body alone would turn it into a POST.
    Curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD")) {
    Curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    Curl().easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (!request.basic_user.empty()) {
    Curl().easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    Curl().easy_setopt(c, CURLOPT_USERNAME, request.basic_user.c_str());
    Curl().easy_setopt(c, CURLOPT_PASSWORD, request.basic_password.c_str());
  }
  if (request.no_proxy) Curl().easy_setopt(c, CURLOPT_PROXY, "");
  if (request.insecure_skip_verify) {
    Curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    Curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!request.ca_file.empty()) Curl().easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!request.ca_path.empty()) Curl().easy_setopt(c, CURLOPT_CAPATH, request.ca_path.c_str());
  if (!request.client_cert_file.empty()) {
    Curl().easy_setopt(c, CURLOPT_SSLCERT, request.client_cert_file.c_str());
  }
  if (!request.client_key_file.empty()) {
    Curl().easy_setopt(c, CURLOPT_SSLKEY, request.client_key_file.c_str());
  }
  if (!request.tls_server_name.empty()) {
    // The URL names the certificate's host; libcurl still connects to the given one.
    auto rewritten = WithServerName(request.url, request.tls_server_name);
    if (!rewritten) return std::unexpected(rewritten.error());
    url_for_name_ = std::move(rewritten->url);
    Append(connect_to_, rewritten->connect_to.c_str());
    Curl().easy_setopt(c, CURLOPT_URL, url_for_name_.c_str());
    Curl().easy_setopt(c, CURLOPT_CONNECT_TO, connect_to_.get());
  }
  Curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers_.get());
  return Ok();
}

std::expected<HttpResponse, Transfer::Outcome> PreparedExchange::Finish(
    const HttpRequest& request, Transfer::Outcome outcome) {
  CURL* c = transfer_.get();
  if (!outcome.error.empty() && !body_.over_limit) {
    long status = 0;
    Curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    outcome.after_status = status != 0;
    return std::unexpected(outcome);
  }
  if (body_.over_limit && request.over_limit == BodyOverLimit::kFail) {
    return std::unexpected(Transfer::Outcome{
        .error = fmt::format("response body longer than {} bytes", request.max_body),
        .after_status = true});
  }
  response_.body_cut = body_.over_limit;
  Curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response_.status);
  if (head_.reason.empty()) head_.reason = httpstatus::StatusText(static_cast<int>(response_.status));
  response_.status_text = std::to_string(response_.status);
  if (!head_.reason.empty()) response_.status_text += " " + head_.reason;
  response_.headers = std::move(head_.headers);
  return std::move(response_);
}

// Runs the request; a transfer failure comes back as libcurl's reason.
std::expected<HttpResponse, Transfer::Outcome> Exchange(const HttpRequest& request) {
  PreparedExchange exchange;
  if (auto set = exchange.Setup(request); !set) {
    return std::unexpected(Transfer::Outcome{.error = set.error().message});
  }
  return exchange.Finish(request, exchange.transfer().Perform());
}

Error TransferError(std::string what, const Transfer::Outcome& outcome) {
  return Error(what + ": " + outcome.error, outcome.timed_out      ? ErrorKind::kTimeout
                                            : outcome.after_status ? ErrorKind::kConnectionLost
                                                                   : ErrorKind::kUnspecified);
}

}  // namespace

Result<HttpResponse> Perform(const HttpRequest& request) {
  auto response = Exchange(request);
  if (!response)
    return std::unexpected(TransferError(request.method + " " + request.url, response.error()));
  return std::move(*response);
}

namespace {

struct MultiDeleter {
  void operator()(CURLM* m) const { Curl().multi_cleanup(m); }
};

// The sockets of running transfers and what each waits for, as libcurl tells its socket
// callback. Waking a transfer only for what happened on its own socket spares libcurl a check
// of every transfer's socket each time one of them has something.
struct WatchedSockets {
  std::vector<pollfd> fds;

  static int Update(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto& fds = static_cast<WatchedSockets*>(user)->fds;
    auto found = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == socket; });
    if (what == CURL_POLL_REMOVE) {
      if (found != fds.end()) fds.erase(found);
      return 0;
    }
    short events = 0;
    if (what & CURL_POLL_IN) events |= POLLIN;
    if (what & CURL_POLL_OUT) events |= POLLOUT;
    if (found == fds.end())
      fds.push_back({.fd = socket, .events = events, .revents = 0});
    else
      found->events = events;
    return 0;
  }
  bool Has(curl_socket_t socket) const {
    return std::any_of(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == socket; });
  }
};

// A multi handle that reports its transfers' sockets to `watched`; null when libcurl can
// make none.
CURLM* WatchingMulti(WatchedSockets& watched) {
  CURLM* multi = Curl().multi_init();
  if (!multi) return nullptr;
  curl_socket_callback update = &WatchedSockets::Update;
  if (Curl().multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, update) != CURLM_OK ||
      Curl().multi_setopt(multi, CURLMOPT_SOCKETDATA, &watched) != CURLM_OK) {
    Curl().multi_cleanup(multi);
    return nullptr;
  }
  return multi;
}

// This thread's connections, kept open between calls by the multi handle (null when libcurl
// could make none), and the handles of its ended transfers, whose buffers the next ones use.
struct ThreadConnections {
  static constexpr std::size_t kMostIdleHandles = 16;
  WatchedSockets watched;  // before `multi`, whose clean-up may still report to it
  std::unique_ptr<CURLM, MultiDeleter> multi{WatchingMulti(watched)};
  std::vector<EasyHandle> idle;  // none of them added to `multi`

  EasyHandle TakeHandle() {
    if (idle.empty()) return {};
    EasyHandle handle = std::move(idle.back());
    idle.pop_back();
    return handle;
  }
  void GiveBack(EasyHandle handle) {
    if (handle && idle.size() < kMostIdleHandles) idle.push_back(std::move(handle));
  }
};

ThreadConnections& ThisThreadsConnections() {
  thread_local ThreadConnections connections;
  return connections;
}

// The outcomes of the transfers that have ended, each to its place in `outcomes`.
void CollectEnded(CURLM* multi, std::span<PreparedExchange> exchanges,
                  std::span<std::optional<Transfer::Outcome>> outcomes) {
  int left = 0;
  while (CURLMsg* message = Curl().multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
      if (exchanges[i].handle() == message->easy_handle) {
        outcomes[i] = exchanges[i].transfer().OutcomeOf(message->data.result);
      }
    }
  }
}

// What poll saw on a socket, as libcurl's own check of it would tell it.
int EventBits(const pollfd& p) {
  int bits = 0;
  if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLERR | POLLHUP))) bits |= CURL_CSELECT_IN;
  if ((p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
    bits |= CURL_CSELECT_OUT;
  }
  if (p.revents & POLLNVAL) bits |= CURL_CSELECT_ERR;
  return bits;
}

// Runs the exchanges added to `multi` until every one has ended; each one's outcome goes to
// its place in `outcomes`.
void RunAll(CURLM* multi, WatchedSockets& watched, std::span<PreparedExchange> exchanges,
            std::span<std::optional<Transfer::Outcome>> outcomes) {
  int running = 0;
  // Starts the transfers added (each connects, or sends on a kept connection).
  if (Curl().multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running) != CURLM_OK) return;
  CollectEnded(multi, exchanges, outcomes);
  std::vector<pollfd> polled;
  while (running > 0) {
    // Each transfer's own time limits end it (libcurl's timer says when); the wait only
    // sleeps until something happens.
    long wait_ms = -1;
    if (Curl().multi_timeout(multi, &wait_ms) != CURLM_OK) return;
    if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
    polled = watched.fds;  // libcurl changes the list while it runs
    int ready = 0;
    if (wait_ms > 0) ready = ::poll(polled.data(), polled.size(), static_cast<int>(wait_ms));
    CURLMcode rc = CURLM_OK;
    if (ready > 0) {
      for (const pollfd& p : polled) {
        const int bits = EventBits(p);
        // A socket an earlier call closed is no longer this one.
        if (bits == 0 || !watched.Has(p.fd)) continue;
        rc = Curl().multi_socket_action(multi, p.fd, bits, &running);
        if (rc != CURLM_OK) return;
      }
    } else {  // the timer is due (or the wait was interrupted)
      rc = Curl().multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
      if (rc != CURLM_OK) return;
    }
    CollectEnded(multi, exchanges, outcomes);
  }
}

}  // namespace

std::vector<Result<HttpResponse>> PerformAll(std::span<const HttpRequest> requests) {
  const std::size_t n = requests.size();
  std::unique_ptr<PreparedExchange[]> exchanges(new PreparedExchange[n]);
  std::vector<std::optional<Transfer::Outcome>> outcomes(n);
  std::vector<bool> added(n, false);
  ThreadConnections& connections = ThisThreadsConnections();
  CURLM* multi = connections.multi.get();
  for (std::size_t i = 0; i < n; ++i) {
    if (auto set = exchanges[i].Setup(requests[i], connections.TakeHandle()); !set) {
      outcomes[i] = Transfer::Outcome{.error = set.error().message};
    } else if (multi && Curl().multi_add_handle(multi, exchanges[i].handle()) == CURLM_OK) {
      added[i] = true;
    } else {
      outcomes[i] = exchanges[i].transfer().Perform();  // alone, as Perform sends it
    }
  }
  if (multi) RunAll(multi, connections.watched, std::span(exchanges.get(), n), outcomes);
  std::vector<Result<HttpResponse>> results;
  results.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (added[i]) Curl().multi_remove_handle(multi, exchanges[i].handle());
    if (!outcomes[i]) outcomes[i] = Transfer::Outcome{.error = "the transfer could not be run"};
    auto response = exchanges[i].Finish(requests[i], std::move(*outcomes[i]));
    connections.GiveBack(exchanges[i].transfer().Release());
    if (response) {
      results.emplace_back(std::move(*response));
    } else {
      results.emplace_back(std::unexpected(
          TransferError(requests[i].method + " " + requests[i].url, response.error())));
    }
  }
  return results;
}

Result<HttpResponse> Get(const std::string& url) {
  auto response = Exchange({.method = "GET",
                            .url = url,
                            .timeout = std::chrono::seconds(15),
                            .connect_timeout = std::chrono::seconds(5),
                            .max_redirects = 10});
  if (!response) return std::unexpected(TransferError("Get \"" + url + "\"", response.error()));
  return std::move(*response);
}

std::string FormEncode(const std::vector<Header>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += percent::QueryEscape(name);
    out.push_back('=');
    out += percent::QueryEscape(value);
  }
  return out;
}

Status CheckWebUrl(std::string_view url) {
  auto fail = [&](std::string_view reason) {
    return Fail(fmt::format("parse \"{}\": {}", url, reason), ErrorKind::kInvalidArgument);
  };
  const CurlFunctions& lib = Curl();
  std::unique_ptr<CURLU, decltype(lib.url_cleanup)> parsed(lib.url(), lib.url_cleanup);
  if (!parsed) return fail("out of memory");
  // No guessed scheme: a target must say which protocol it wants.
  CURLUcode rc = lib.url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0);
  if (rc != CURLUE_OK) return fail(lib.url_strerror(rc));
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    if (lib.url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text) value = text;
    lib.free(text);
    return value;
  };
  std::string scheme = part(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https")
    return fail("unsupported protocol scheme \"" + scheme + "\"");
  if (part(CURLUPART_HOST).empty()) return fail("no host");
  return Ok();
}

}  // namespace orv::platform::curl
