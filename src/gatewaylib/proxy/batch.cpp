/*
 * Answers a batch request by sending each of its requests to the node's own listener and writing
 * the replies as one JSON list. HandleBatchRequest has the body read where that may block, and
 * RunBatch then decodes it, builds every request, takes room from the node-wide count and posts a
 * BatchRun to the I/O loop. From there on all state of the run belongs to that loop's thread and
 * needs no lock. Each SubReply gathers one reply and reports it to the run, which sends the next
 * request or answers.
 */
#include "gatewaylib/proxy/batch.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <utility>

#include "gatewaylib/middleware/whole_body.hpp"
#include "gatewaylib/middleware/worker_hop.hpp"
#include "gatewaylib/proxy/forwarding.hpp"
#include "gatewaylib/request/batch_origin.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/systemapi/reply.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using platform::http::UpstreamRequest;

log::Entry BatchLog() { return log::Get().WithField("prefix", "batch"); }

Error Malformed(std::string why) { return Error(std::move(why), ErrorKind::kInvalidArgument); }

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds capitals onto small letters: 'G' (0x47) becomes 'g' (0x67). Bytes from
  // 0x80 up stay outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsFieldValue(std::string_view text) {
  for (unsigned char c : text) {
    // Line breaks are refused here, so a value cannot end its header line and start another. Tabs,
    // bytes from 0x80 up and an empty value pass.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// A relative URL that can stand in a request line below the listen path: visible bytes only,
// and no ".." segment in its path, written plainly or percent-encoded.
Status CheckRelativeURL(std::string_view url) {
  // A space would end the target within the request line, and a line break the line itself.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::unexpected(Malformed("relative_url is not a URL"));
  }
  // The query and fragment are left out of the ".." test: "items?next=../x" is accepted.
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  // Decoded before it is split, so "a/%2e%2e/b" is seen as "a/../b" and refused.
  auto decoded = platform::http::PercentDecode(path, false);
  if (!decoded) return std::unexpected(Malformed("relative_url is not a URL"));
  std::string_view rest = *decoded;
  while (true) {
    // A backslash separates segments as well. Whole segments are compared, so "a..b" passes, and
    // with no separator left the last segment is compared too.
    std::size_t cut = rest.find_first_of("/\\");
    if (rest.substr(0, cut) == "..") {
      return std::unexpected(Malformed("relative_url leaves the API's listen path"));
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return Ok();
}

std::string TrimSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

void WriteBatchError(platform::http::Response& response, std::string_view message,
                     int status = 400) {
  systemapi::DoJSONWrite(response, systemapi::ErrorAnswer(status, message));
}

// The node's sub-requests in flight, over every batch: a batch takes the room for as many as
// it sends at a time before it sends any, and gives it back once answered.
std::atomic<std::size_t> node_batch_in_flight{0};

// Holds a share of the node's count for as long as it lives, so each way out of a batch, early
// return or finished run, gives the share back.
class BatchRoom {
 public:
  static std::optional<BatchRoom> Take(std::size_t count) {
    std::size_t now = node_batch_in_flight.load(std::memory_order_relaxed);
    do {
      // A failed exchange reloads `now`, so the limit is tested again against the current count.
      // Relaxed order is enough, as the count guards no other data.
      if (now + count > kMaxBatchInFlightPerNode) return std::nullopt;
    } while (!node_batch_in_flight.compare_exchange_weak(now, now + count,
                                                         std::memory_order_relaxed));
    return BatchRoom(count);
  }
  // The source is left with 0, so that a share moved from RunBatch into the posted work and on
  // into the run is given back once.
  BatchRoom(BatchRoom&& other) noexcept : count_(std::exchange(other.count_, 0)) {}
  BatchRoom& operator=(BatchRoom&&) = delete;
  ~BatchRoom() {
    if (count_ > 0) node_batch_in_flight.fetch_sub(count_, std::memory_order_relaxed);
  }

 private:
  explicit BatchRoom(std::size_t count) : count_(count) {}
  std::size_t count_;
};

class BatchRun;

// Collects one sub-request's reply for its batch.
class SubReply : public platform::http::UpstreamReceiver {
 public:
  SubReply(std::shared_ptr<BatchRun> run, std::size_t index)
      : run_(std::move(run)), index_(index) {}
  void OnHead(platform::http::UpstreamHead head) override;
  bool OnBody(std::string_view piece) override;
  void OnEnd(platform::http::Headers) override;
  void OnError(platform::http::UpstreamError error) override;

 private:
  std::shared_ptr<BatchRun> run_;
  std::size_t index_;
  // Filled as the reply arrives and handed over only at its end; after an error it is discarded
  // and an empty unit is reported in its place.
  BatchReplyUnit unit_;
  bool too_large_ = false;
};

// One batch in flight, on the event loop of the I/O thread that read it: sends its requests,
// at most `limit` at a time, and answers once every one has replied or the batch's time is up.
class BatchRun : public std::enable_shared_from_this<BatchRun> {
 public:
  BatchRun(platform::http::Response& response,
           std::shared_ptr<platform::http::AnswerCompletion> done, boost::asio::io_context& loop,
           const config::Config& conf, std::vector<UpstreamRequest> requests,
           std::vector<std::string> relative_urls, std::size_t limit, BatchRoom room)
      : room_(std::move(room)),
        response_(response),
        done_(std::move(done)),
        loop_(loop),
        client_(LoopUpstreamClient(loop, conf)),
        requests_(std::move(requests)),
        relative_urls_(std::move(relative_urls)),
        limit_(limit),
        deadline_(loop),
        exchanges_(requests_.size()),
        timers_(requests_.size()) {}

  // On the loop's thread.
  void Start() {
    deadline_.expires_after(kBatchTimeout);
    // The handler holds the run, as do the request timers and the SubReplies; nothing else keeps
    // it alive once Start has returned.
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->TimeUp();
    });
    SendMore();
    // With no requests no reply would ever come to trigger the answer.
    if (requests_.empty()) Answer();
  }

  const std::string& RelativeURL(std::size_t index) const { return relative_urls_[index]; }

  void Replied(std::size_t index, BatchReplyUnit unit) {
    // A reply can still come in after the batch was answered or its request was counted; counting
    // it again would upset in_flight_ and the number of units.
    if (answered_ || replied_[index]) return;
    replied_[index] = true;
    if (timers_[index]) timers_[index]->cancel();
    exchanges_[index] = {};
    // Units stand in the order of the replies, not of the requests; the relative URL in a unit
    // tells which request it belongs to.
    units_.push_back(std::move(unit));
    --in_flight_;
    if (units_.size() == requests_.size()) return Answer();
    SendMore();
  }

  // Stops reading a reply that has grown too large; it then fails as canceled.
  void Drop(std::size_t index) {
    // Posted because the call comes from within the exchange's own OnBody.
    boost::asio::post(loop_,
                      [self = shared_from_this(), index] { self->exchanges_[index].Cancel(); });
  }

 private:
  void SendMore() {
    // With a limit of 2 and 5 requests, the first call sends 0 and 1, and each reply then lets one
    // more go. A limit of 1 sends them strictly one after another.
    while (in_flight_ < limit_ && next_ < requests_.size()) {
      const std::size_t index = next_++;
      ++in_flight_;
      auto timer = std::make_unique<boost::asio::steady_timer>(loop_);
      timer->expires_after(kBatchRequestTimeout);
      timer->async_wait([self = shared_from_this(), index](const boost::system::error_code& ec) {
        // Cancelling the timer also runs this handler, but with an error code, so only a real
        // expiry ends the exchange.
        if (!ec) self->exchanges_[index].Cancel();
      });
      timers_[index] = std::move(timer);
      // The request is moved out but its slot stays: requests_.size() remains the number of
      // replies to wait for.
      exchanges_[index] = client_.Send(std::move(requests_[index]),
                                       std::make_shared<SubReply>(shared_from_this(), index));
    }
  }

  void TimeUp() {
    if (answered_) return;
    BatchLog().Error("Batch request ran out of time, " +
                     std::to_string(requests_.size() - units_.size()) + " requests unanswered");
    for (std::size_t i = 0; i < requests_.size(); ++i) {
      // Requests still waiting and those never sent each get an empty unit, so the list has as
      // many units as the batch has requests: 3 replies out of 5 are followed by 2 empty units.
      if (!replied_[i]) units_.push_back({});
    }
    Answer();
  }

  void Answer() {
    if (answered_) return;
    // Set before the exchanges are cancelled, so that failures caused by the cancelling are
    // ignored in Replied and cannot add units or send more.
    answered_ = true;
    deadline_.cancel();
    for (std::size_t i = 0; i < exchanges_.size(); ++i) {
      if (timers_[i]) timers_[i]->cancel();
      exchanges_[i].Cancel();
    }
    // The reply must be written before Complete, which hands the answer over; response_ is a
    // reference and has to stay valid until then.
    systemapi::DoJSONWrite(response_, 200, record::ToJson(units_));
    done_->Complete();
  }

  BatchRoom room_;
  platform::http::Response& response_;
  std::shared_ptr<platform::http::AnswerCompletion> done_;
  boost::asio::io_context& loop_;
  platform::http::UpstreamClient& client_;
  std::vector<UpstreamRequest> requests_;
  std::vector<std::string> relative_urls_;
  std::size_t limit_;
  boost::asio::steady_timer deadline_;
  std::vector<platform::http::UpstreamExchange> exchanges_;
  std::vector<std::unique_ptr<boost::asio::steady_timer>> timers_;
  // Members are initialised in the order they are declared, so requests_ must stay above this one
  // and above exchanges_ and timers_, which take their size from it.
  std::vector<bool> replied_ = std::vector<bool>(requests_.size());
  std::vector<BatchReplyUnit> units_;
  std::size_t next_ = 0;
  std::size_t in_flight_ = 0;
  bool answered_ = false;
};

void SubReply::OnHead(platform::http::UpstreamHead head) {
  unit_.Code = head.status;
  unit_.Headers.MarkSet();
  for (const auto& field : head.headers.All()) {
    // Fields with the same name gather under one key, their values in the order received.
    unit_.Headers[request::CanonicalHeaderKey(field.name)].emplace_back(field.value);
  }
}

bool SubReply::OnBody(std::string_view piece) {
  // Pieces that arrive before the posted cancel takes effect are refused here, so the warning is
  // logged and the drop posted only once.
  if (too_large_) return false;
  if (unit_.Body.size() + piece.size() > kMaxBatchReplyBody) {
    too_large_ = true;
    BatchLog().Warning("Body read failure! reply of " + run_->RelativeURL(index_) +
                       " is larger than " + std::to_string(kMaxBatchReplyBody) + " bytes");
    run_->Drop(index_);
    return false;
  }
  unit_.Body.append(piece);
  return true;
}

void SubReply::OnEnd(platform::http::Headers) {
  unit_.RelativeURL = run_->RelativeURL(index_);
  run_->Replied(index_, std::move(unit_));
}

void SubReply::OnError(platform::http::UpstreamError error) {
  BatchLog().Error("Webhook request failed: " + error.message);
  // The empty unit still counts as a reply; without it the batch would wait until its deadline.
  run_->Replied(index_, {});
}

// Decodes, builds and sends a batch whose body is whole; on the loop's thread or a worker.
void RunBatch(middleware::Exchange& x, const BatchTarget& target) {
  auto body = middleware::ReadWholeBody(x.request, kMaxBatchBody);
  auto batch = body ? DecodeBatchRequest(*body) : std::unexpected(body.error());
  if (!batch) {
    BatchLog().Error("Could not decode batch request, decoding failed: " + batch.error().message);
    return WriteBatchError(x.response, kBatchMalformed);
  }
  auto requests = ConstructRequests(*batch, target, x.request);
  if (!requests) return WriteBatchError(x.response, kBatchCreationFailed);
  const std::size_t limit = batch->SuppressParallelExecution ? 1 : kMaxBatchInFlight;
  // Room is taken for what can be in flight at once: 3 for a batch of 3 when the limit is higher,
  // 1 when the requests go one by one, 0 for an empty batch.
  auto room = BatchRoom::Take(std::min(limit, requests->size()));
  if (!room) {
    BatchLog().Warning("Batch request refused: the node's batches have " +
                       std::to_string(kMaxBatchInFlightPerNode) + " requests in flight");
    return WriteBatchError(x.response, kBatchBusy, 503);
  }
  auto done = x.response.AnswerLater();
  if (!done || x.request.io_context == nullptr) {
    BatchLog().Error("Batch requests need the node's listener to answer later");
    x.response.WriteHeader(500);
    return;
  }
  std::vector<std::string> relative_urls;
  // The run looks these up by a request's index, which works because ConstructRequests makes one
  // request per definition, in order.
  for (const auto& definition : batch->Requests) relative_urls.push_back(definition.RelativeURL);
  boost::asio::io_context& loop = *x.request.io_context;
  // The run is made on the loop's thread, whose upstream client it uses.
  boost::asio::post(loop, [&response = x.response, done = std::move(done), &loop,
                           conf = target.conf, requests = std::move(*requests),
                           relative_urls = std::move(relative_urls), limit,
                           room = std::move(*room)]() mutable {
    // The temporary pointer ends with this statement; Start has by then given the run to its
    // deadline handler. `conf` is needed only while the run is constructed, to get the loop's
    // client.
    std::make_shared<BatchRun>(response, std::move(done), loop, *conf, std::move(requests),
                               std::move(relative_urls), limit, std::move(room))
        ->Start();
  });
}

}  // namespace

Result<BatchRequestStructure> DecodeBatchRequest(std::string_view body) {
  auto decoded = record::DecodeJson<BatchRequestStructure>(body);
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->Requests.size() > kMaxBatchRequests) {
    return std::unexpected(Malformed("a batch holds at most " + std::to_string(kMaxBatchRequests) +
                                     " requests, this one " +
                                     std::to_string(decoded->Requests.size())));
  }
  return decoded;
}

Result<std::vector<UpstreamRequest>> ConstructRequests(const BatchRequestStructure& batch,
                                                       const BatchTarget& target,
                                                       const platform::http::Request& incoming) {
  std::vector<UpstreamRequest> requests;
  const std::string middle = TrimSlashes(target.listen_path);
  // Port 0 in the target means the API has no port of its own and is served on the node's, which
  // is read anew for each request.
  const bool own_port = target.api_port == 0;
  for (std::size_t i = 0; i < batch.Requests.size(); ++i) {
    const RequestDefinition& definition = batch.Requests[i];
    // One bad definition refuses the whole batch, and nothing has been sent yet, since sending
    // starts only after all requests are built.
    auto fail = [&](const Error& why) -> Result<std::vector<UpstreamRequest>> {
      BatchLog().Error("Failure generating batch request for request spec index: " +
                       std::to_string(i) + ": " + why.message);
      return std::unexpected(why);
    };
    UpstreamRequest request;
    request.host = target.self->host;
    request.port = own_port ? target.self->port.load() : target.api_port;
    if (own_port && target.self->tls) {
      // The node's own listener, dialled on its own address: its certificate names the node's
      // public host, not this address.
      platform::http::UpstreamTls tls;
      tls.verify_peer = false;
      request.tls = std::move(tls);
    }
    request.method = definition.Method.empty() ? "GET" : definition.Method;
    // The method goes into the request line as given, so it must be a single token.
    if (!IsToken(request.method)) return fail(Malformed("method is not an HTTP method"));
    if (auto url = CheckRelativeURL(definition.RelativeURL); !url) return fail(url.error());
    // The listen path "/gql/" and "items?x=1" give "/gql/items?x=1"; the listen path "/" leaves an
    // empty middle and gives "/items?x=1".
    request.target = "/" + middle + (middle.empty() ? "" : "/") + definition.RelativeURL;
    for (const auto& [name, value] : definition.Headers) {
      // Tested before the skipping below, so a malformed value refuses the batch even under a name
      // that would be left out.
      if (!IsToken(name) || !IsFieldValue(value)) return fail(Malformed("header is not HTTP"));
      // The host and the caller's addresses are the batch request's own.
      if (platform::http::EqualsIgnoreCase(name, "Host") ||
          platform::http::EqualsIgnoreCase(name, "X-Forwarded-For") ||
          platform::http::EqualsIgnoreCase(name, "X-Real-IP") ||
          platform::http::EqualsIgnoreCase(name, request::kBatchOriginHeader)) {
        continue;
      }
      request.headers.Set(request::CanonicalHeaderKey(name), value);
    }
    if (std::string_view host = incoming.Host(); !host.empty()) request.headers.Set("Host", host);
    // The caller's own address fields as it sent them, and its peer through the mark: the
    // request is judged as the batch request was.
    for (const auto& field : incoming.headers.All()) {
      if (platform::http::EqualsIgnoreCase(field.name, "X-Forwarded-For") ||
          platform::http::EqualsIgnoreCase(field.name, "X-Real-IP")) {
        // Added, not set: several X-Forwarded-For fields of the caller stay several, in their
        // order.
        request.headers.Add(request::CanonicalHeaderKey(field.name), field.value);
      }
    }
    // A definition cannot supply this mark itself, as the loop above skips the name.
    request.headers.Set(request::kBatchOriginHeader, request::BatchOriginValue(incoming));
    request.body = definition.Body;
    // These bound the dial and the wait for the head; the run's own timer, of the same length,
    // bounds the request as a whole.
    request.dial_timeout = kBatchRequestTimeout;
    request.header_timeout = kBatchRequestTimeout;
    requests.push_back(std::move(request));
  }
  return requests;
}

void HandleBatchRequest(middleware::Exchange& x,
                        const std::shared_ptr<const middleware::ApiContext>& api,
                        const BatchTarget& target) {
  // Other methods return with the response untouched.
  if (x.request.method != "POST") return;
  // A batch's requests never make batches of their own: one batch is one level of requests.
  if (x.context.batch_sub_request) {
    BatchLog().Warning("Batch request refused: sent by a batch");
    return WriteBatchError(x.response, kBatchNested);
  }
  // A body that can be read without waiting is handled on this thread. Otherwise the work is
  // handed on with its own copy of the target, and it must use the exchange it is given there, not
  // `x`.
  if (!middleware::BodyReadWouldBlock(x)) return RunBatch(x, target);
  middleware::RunChainEnd(x, api,
                          [target](middleware::Exchange& moved) { RunBatch(moved, target); });
}

}  // namespace orv::gatewaylib::proxy
