/*
 * Serves HTTP/2 over a TLS stream with nghttp2. Received bytes are fed to the library, whose
 * callbacks build one exchange per stream; once a request has arrived whole it goes to the handler
 * inline, after a preparation step, or on a worker. The answer's head is then submitted, and its
 * body is pulled from the exchange's queue while frames are gathered for writing. Worker results
 * and stream writer calls reach the session's state by posting to the loop. Pending reads, writes,
 * timers and posts keep a connection alive, while its exchanges refer to it weakly.
 */
#include "platform/http/server/h2_server_session.hpp"

#include <nghttp2/nghttp2.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/http/message/answer_head.hpp"
#include "platform/http/message/files.hpp"
#include "platform/http/message/field_syntax.hpp"
#include "platform/http/h2/h2_fields.hpp"
#include "platform/http/h2/h2_frames.hpp"
#include "platform/http/message/url.hpp"

namespace orv::platform::http::detail {
namespace {

// With 128 streams of 1 MiB each a client could have 128 MiB in flight; the connection window caps
// the sum at 16 MiB, so at most 16 streams can fill their windows at once.
constexpr std::int32_t kServerStreamWindow = 1024 * 1024;
constexpr std::int32_t kServerConnectionWindow = 16 * 1024 * 1024;
constexpr std::uint32_t kMostStreams = 128;
constexpr std::size_t kServerWriteBatch = 64 * 1024;

class Connection;

// Who is told that the client has gone (the stream was reset, or its connection ended) while
// an answer is awaited or streamed. Fired once.
struct GoneState {
  // Atomic because ClientGone reads it without taking the mutex.
  std::atomic<bool> gone{false};
  std::mutex mu;
  std::vector<std::function<void()>> callbacks;
  // Weak, so that registering does not keep the listener alive; once it has expired, another may
  // take the slot.
  std::weak_ptr<ClientGoneListener> listener;
  bool fired = false;

  // False when fired already (the caller calls back at once).
  bool Add(std::function<void()> callback) {
    std::lock_guard lock(mu);
    if (fired) return false;
    callbacks.push_back(std::move(callback));
    return true;
  }
  // The callbacks are taken out under the lock and run after it is released, so a callback may
  // itself call Add without deadlock. Of two calls, the second finds fired set and does nothing.
  void Fire() {
    std::vector<std::function<void()>> told;
    std::shared_ptr<ClientGoneListener> listening;
    {
      std::lock_guard lock(mu);
      gone = true;
      if (fired) return;
      fired = true;
      told.swap(callbacks);
      listening = listener.lock();
    }
    if (listening) listening->OnClientLeft();
    for (auto& callback : told) callback();
  }
};

// One stream: its request, its answer.
struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(std::weak_ptr<Connection> connection, std::int32_t id) : connection(std::move(connection)), id(id) {}

  void Dispatch();
  void RunHandler(bool on_io_thread);
  void AfterHandler(bool on_io_thread);
  void HandOver();
  void LaterStep(bool here);
  void FinishLater();
  std::shared_ptr<AnswerCompletion> MakeCompletion();
  void AnswerWhole();
  void AnswerStreamed();
  void AnswerPlain(int status);
  // The stream has closed (answered, reset, or its connection ended).
  void Closed();
  void RunDrained();

  // Weak because the connection's table owns the exchanges; a strong pointer here would make a
  // cycle and neither would be freed.
  std::weak_ptr<Connection> connection;
  // Null once the connection is gone. Callers keep the result for the length of their step, so
  // that the connection cannot be destroyed under them.
  std::shared_ptr<Connection> Held() const { return connection.lock(); }
  const std::int32_t id;
  Request request;
  Response response;
  std::string authority;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::uint64_t header_bytes = 0;
  std::uint64_t body_bytes = 0;
  // Once set, the body has been dropped and its bytes already taken off the connection's total, so
  // no later path may subtract them again.
  bool body_too_large = false;
  // Set when the end of the request is seen. From then on the nghttp2 callbacks leave the request
  // alone, since a worker may be reading it.
  bool dispatched = false;

  // The answer's body: pieces the stream's source hands to the session.
  std::deque<std::string> out;
  // When a piece of it last went out, or one came to an empty queue: what waits longer than
  // the write time limit (a client that opens no window) ends the connection.
  std::chrono::steady_clock::time_point out_moved{};
  // Kept between calls of ReadAnswer, as one call may not have room for a whole piece.
  std::size_t out_at = 0;
  // No more pieces will come. ReadAnswer ends the body only when the queue is empty too, so pieces
  // queued earlier still go out.
  bool out_ended = false;
  Headers trailers;
  // ReadAnswer had nothing to give and nghttp2 has stopped asking; Wake must resume the stream.
  bool deferred = false;
  bool head_only = false;  // an answer to HEAD: no body is sent
  bool answered = false;   // the answer's head has been submitted
  bool closed = false;

  // Completed later.
  std::atomic<int> later_steps{0};
  std::atomic<bool> abandoned{false};
  // Shared on its own, because it may be fired on a worker after the exchange has been freed.
  std::shared_ptr<GoneState> gone = std::make_shared<GoneState>();

  // Streamed: the writer's state.
  std::atomic<bool> stream_closed{false};
  // Bytes accepted by Write and not yet taken by ReadAnswer: raised on the caller's thread,
  // lowered on the I/O thread, hence atomic.
  std::atomic<std::size_t> queued{0};
  std::vector<std::function<void()>> on_drained;
  // Null unless the answer is streamed. Unlike gone, it fires on every close, also after a
  // complete answer.
  std::shared_ptr<GoneState> on_close;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Core& core, std::shared_ptr<EventLoop> loop, RequestPreparation* preparation,
             TlsStream stream, ConnectionFacts facts)
      : core(core),
        loop(std::move(loop)),
        preparation(preparation),
        stream_(std::move(stream)),
        facts(std::move(facts)),
        idle_(stream_.get_executor()),
        read_watch_(stream_.get_executor()) {}
  ~Connection() {
    if (ng_ != nullptr) nghttp2_session_del(ng_);
  }

  // Separate from the constructor because the timers, reads and writes started here use
  // shared_from_this, which needs a shared_ptr to own the connection already.
  void Begin() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return Close();
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Connection::OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Connection::OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Connection::OnFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Connection::OnDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Connection::OnStreamClose);
    const int made = nghttp2_session_server_new(&ng_, callbacks, this);
    // The session has its own copy of the callbacks, so they are freed here whether or not it was
    // made.
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) return Close();
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMostStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kServerStreamWindow},
    };
    nghttp2_submit_settings(ng_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // Stream 0 means the connection as a whole. The initial window size setting covers streams
    // only, so the connection's window needs this call of its own.
    nghttp2_session_set_local_window_size(ng_, NGHTTP2_FLAG_NONE, 0, kServerConnectionWindow);
    WatchReads();
    Flush();
    Continue();
  }

  // On the I/O thread: frames to send, on a later turn of the loop.
  void ScheduleSend() {
    // Answers submitted in one turn share a single post: three streams answering before it runs
    // cause one Flush. Posting also keeps Flush from running inside an nghttp2 callback, where an
    // inline handler's answer is submitted.
    if (send_posted_ || closed_) return;
    send_posted_ = true;
    boost::asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->send_posted_ = false;
      self->Flush();
      self->Continue();
    });
  }
  // Null after Close, so that work posted earlier submits nothing on an ended connection.
  nghttp2_session* Ng() { return closed_ ? nullptr : ng_; }
  bool OnItsThread() { return stream_.get_executor().running_in_this_thread(); }
  void Resume(std::int32_t id) {
    if (!closed_) nghttp2_session_resume_data(ng_, id);
  }

  Core& core;
  std::shared_ptr<EventLoop> loop;
  // Not owned, and may be null; requests then go straight to the workers.
  RequestPreparation* preparation;

 private:
  friend struct Exchange;
  static Connection& Of(void* user_data) { return *static_cast<Connection*>(user_data); }
  std::shared_ptr<Exchange> Find(std::int32_t id) {
    auto found = exchanges_.find(id);
    return found == exchanges_.end() ? nullptr : found->second;
  }

  // One read at a time, since all share the one input buffer; Continue checks reading_ before it
  // calls this.
  void Read() {
    reading_ = true;
    stream_.async_read_some(net::buffer(in_), [self = shared_from_this()](
                                                 const beast::error_code& ec, std::size_t got) {
      self->reading_ = false;
      if (self->closed_) return;
      if (ec) return self->Close();
      const auto used =
          nghttp2_session_mem_recv(self->ng_, reinterpret_cast<const std::uint8_t*>(self->in_), got);
      // The callbacks, and any inline handler, run within the call above, so the state is checked
      // again before the session is used further.
      if (self->closed_) return;
      if (used < 0) return self->Close();
      self->Flush();
      self->Continue();
    });
  }

  // One write at a time: the buffer must stay unchanged until the write completes. Frames
  // submitted meanwhile wait in nghttp2, and the completion handler calls Flush again to fetch
  // them.
  void Flush() {
    if (closed_ || writing_) return;
    sending_.clear();
    const int failed = GatherFrames(ng_, sending_, kServerWriteBatch);
    // Gathering runs callbacks such as ReadAnswer and OnStreamClose, so the connection's state is
    // checked anew.
    if (closed_) return;
    if (failed != 0) return Close();
    if (sending_.empty()) return;
    writing_ = true;
    writing_since_ = std::chrono::steady_clock::now();
    net::async_write(stream_, net::buffer(sending_),
                     [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                       self->writing_ = false;
                       if (self->closed_) return;
                       if (ec) return self->Close();
                       self->Flush();
                       self->Continue();
                     });
  }

  void Continue() {
    if (closed_) return;
    const bool wants_read = nghttp2_session_want_read(ng_) != 0;
    const bool wants_write = nghttp2_session_want_write(ng_) != 0;
    // A write still under way delays the end: after the idle shutdown, for instance, the last
    // frames must leave before the socket is closed.
    if (!wants_read && !wants_write && !writing_) return Close();
    if (wants_read && !reading_) Read();
    if (exchanges_.empty()) ArmIdle();
  }

  // Runs at most one wait. It is not cancelled when a stream opens; on expiry the table is checked
  // instead, and with streams in it a new wait begins.
  void ArmIdle() {
    if (idle_armed_) return;
    idle_armed_ = true;
    idle_.expires_after(core.options.idle_timeout);
    idle_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
      self->idle_armed_ = false;
      if (ec || self->closed_) return;
      if (!self->exchanges_.empty()) return self->ArmIdle();
      // Queues a GOAWAY rather than cutting the connection; Continue closes it once nghttp2 wants
      // neither to read nor to write.
      nghttp2_session_terminate_session(self->ng_, NGHTTP2_NO_ERROR);
      self->Flush();
      self->Continue();
    });
  }

  // As over HTTP/1.1, a request must arrive whole within the read time limit of its beginning,
  // and an answer's bytes must move within the write time limit: a connection with one that
  // does not is ended (checked every half of the shorter limit).
  void WatchReads() {
    using Duration = std::chrono::steady_clock::duration;
    const auto read_limit = std::chrono::duration_cast<Duration>(core.options.read_timeout);
    const auto write_limit = std::chrono::duration_cast<Duration>(core.options.write_timeout);
    // With limits of 30 s and 10 s the check runs every 5 s, so a stalled answer is found 10 to 15
    // s after its bytes last moved. The floor of 10 ms keeps a tiny limit from making the timer
    // spin.
    read_watch_.expires_after(std::max<Duration>(std::min(read_limit, write_limit) / 2,
                                                 std::chrono::milliseconds(10)));
    read_watch_.async_wait([self = shared_from_this(), read_limit,
                            write_limit](const beast::error_code& ec) {
      if (ec || self->closed_) return;
      const auto now = std::chrono::steady_clock::now();
      if (self->writing_ && self->writing_since_ <= now - write_limit) return self->Close();
      // Close empties the table being walked, so each hit must return at once.
      for (const auto& [id, exchange] : self->exchanges_) {
        if (!exchange->dispatched && exchange->began <= now - read_limit) return self->Close();
        // Only bytes that are waiting count: a handler slow to produce its next piece leaves the
        // queue empty and is not timed here.
        if (!exchange->out.empty() && exchange->out_moved <= now - write_limit) {
          return self->Close();
        }
      }
      self->WatchReads();
    });
  }

  // The connection ends: its streams' clients have gone.
  void Close() {
    // Reached from many completion handlers, so a repeated call does nothing. Setting the flag
    // first makes the handlers of the operations cancelled below return early.
    if (closed_) return;
    closed_ = true;
    idle_.cancel();
    read_watch_.cancel();
    beast::error_code ignored;
    stream_.next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    stream_.next_layer().close(ignored);
    // The table is moved out first, because Closed runs callbacks and none of them should meet a
    // table in the middle of a walk.
    auto left = std::move(exchanges_);
    exchanges_.clear();
    for (auto& [id, exchange] : left) exchange->Closed();
  }

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // Other HEADERS frames, such as a request's trailers, belong to an exchange that exists
    // already.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Connection& self = Of(user_data);
    auto exchange = std::make_shared<Exchange>(self.weak_from_this(), frame->hd.stream_id);
    // A raw pointer, because the response is a member of the exchange: a shared one would make the
    // exchange own itself.
    exchange->response.AllowAnswerLater([raw = exchange.get()] { return raw->MakeCompletion(); });
    self.exchanges_.emplace(frame->hd.stream_id, std::move(exchange));
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_length, const std::uint8_t* value,
                      std::size_t value_length, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Connection& self = Of(user_data);
    auto exchange = self.Find(frame->hd.stream_id);
    if (!exchange || exchange->dispatched) return 0;  // trailers of a request are not kept
    const std::string_view field(reinterpret_cast<const char*>(name), name_length);
    const std::string_view text(reinterpret_cast<const char*>(value), value_length);
    exchange->header_bytes += name_length + value_length;
    // Compared after adding, so a total equal to the limit still passes. Pseudo-fields count as
    // well.
    if (exchange->header_bytes > self.core.options.max_header_bytes) {
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // the stream is reset
    }
    Request& request = exchange->request;
    if (field == ":method") {
      request.method = text;
    } else if (field == ":path") {
      request.target = text;
    } else if (field == ":authority") {
      exchange->authority = text;
    } else if (field.starts_with(':')) {
      // Remaining pseudo-fields, such as :scheme, are dropped so that they never appear among the
      // handler's headers.
      return 0;
    } else if (field == "cookie" && request.headers.Has("Cookie")) {
      // Sent as several fields over HTTP/2; one field, as HTTP/1.1 has it, for the handler.
      request.headers.Set("Cookie", std::string(request.headers.Get("Cookie")) + "; " +
                                        std::string(text));
    } else {
      // The first cookie field lands here too; a later one is joined to it above, so "a=1" and
      // then "b=2" become "a=1; b=2".
      CanonicalFieldName(field, self.name_scratch_);
      request.headers.Add(self.name_scratch_, text);
    }
    return 0;
  }

  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    // The flag may come on HEADERS (no body, or trailers after one) as well as on the last DATA
    // frame; each of them completes the request.
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    Connection& self = Of(user_data);
    auto exchange = self.Find(frame->hd.stream_id);
    if (!exchange || exchange->dispatched) return 0;
    // The body is whole and no longer counts as arriving, which frees its share for other streams.
    if (!exchange->body_too_large) self.arriving_body_bytes_ -= exchange->request.body.size();
    exchange->Dispatch();
    return 0;
  }

  static int OnDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                         std::size_t length, void* user_data) {
    Connection& self = Of(user_data);
    auto exchange = self.Find(id);
    if (!exchange || exchange->dispatched) return 0;
    exchange->body_bytes += length;
    // Bodies still arriving on the connection, all streams together, stay within the limit of
    // one: a client cannot make the server hold a limit's worth for each of its streams.
    if (exchange->body_too_large || exchange->body_bytes > self.core.options.max_body_bytes ||
        self.arriving_body_bytes_ + length > self.core.options.max_body_bytes) {
      // With a limit of 10 MB, stream A holding 6 and B holding 3, a chunk of 2 for B would make
      // 11: B's 3 are given back, the total returns to 6, and A goes on unharmed.
      if (!exchange->body_too_large) self.arriving_body_bytes_ -= exchange->request.body.size();
      exchange->body_too_large = true;
      // Swapping with an empty string frees the memory, which clear would keep. The rest of the
      // body is ignored, and Dispatch answers 413 at its end.
      std::string().swap(exchange->request.body);
      return 0;
    }
    self.arriving_body_bytes_ += length;
    exchange->request.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
    Connection& self = Of(user_data);
    auto exchange = self.Find(id);
    if (!exchange) return 0;
    // The stream ended before its request was whole, so its bytes are given back; the other two
    // cases have done so already.
    if (!exchange->dispatched && !exchange->body_too_large) {
      self.arriving_body_bytes_ -= exchange->request.body.size();
    }
    // The local shared_ptr keeps the exchange alive past the erase, for the call to Closed.
    self.exchanges_.erase(id);
    exchange->Closed();
    if (self.exchanges_.empty()) self.ArmIdle();
    return 0;
  }

  // Called by nghttp2 when it can send body data for the stream. It returns the bytes copied,
  // marks the end once the queue is empty and no more will come, or defers when there is nothing
  // yet.
  static ssize_t ReadAnswer(nghttp2_session* ng, std::int32_t id, std::uint8_t* buffer,
                            std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                            void* user_data) {
    auto exchange = Of(user_data).Find(id);
    if (!exchange) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const bool had_pieces = !exchange->out.empty();
    const std::size_t copied =
        TakePieces(exchange->out, exchange->out_at, buffer, length, [&exchange](std::size_t size) {
          // Whole answers are queued without being counted, so a 500-byte body meets a count of 0;
          // the minimum keeps the unsigned count from wrapping below zero.
          exchange->queued -= std::min<std::size_t>(exchange->queued, size);
        });
    if (copied > 0) exchange->out_moved = std::chrono::steady_clock::now();
    if (!exchange->out.empty()) return static_cast<ssize_t>(copied);
    if (had_pieces) {
      // Posted, because these callbacks belong to the stream's producer and must not run inside an
      // nghttp2 call.
      boost::asio::post(Of(user_data).stream_.get_executor(), [exchange] { exchange->RunDrained(); });
    }
    if (exchange->out_ended) {
      EndBodySource(ng, id, exchange->trailers, flags);
      return static_cast<ssize_t>(copied);
    }
    if (copied == 0) {
      exchange->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(copied);
  }

 public:
  // Submits the answer's head (and a body source unless it has none).
  void SubmitAnswer(Exchange& exchange, int status, const Headers& headers,
                    std::optional<std::uint64_t> length, bool body) {
    if (closed_) return;
    exchange.answered = true;
    H2FieldList fields;
    fields.AddOwned(":status", std::to_string(status));
    bool dated = false;
    for (const auto& field : headers.All()) {
      if (StaysOffHttp2(field.name, field.value)) continue;
      // A field no answer may carry (a name not a token, a value with a control byte).
      if (!IsHttpToken(field.name) || !IsHttpFieldValue(field.value)) continue;
      dated |= EqualsIgnoreCase(field.name, "Date");
      fields.AddLowered(field.name, field.value);
    }
    // Added only when the handler's own headers had no Date that was sent.
    if (!dated) fields.Add("date", HttpDateNow());
    if (length) fields.AddOwned("content-length", std::to_string(*length));
    nghttp2_data_provider provider{};
    provider.read_callback = &Connection::ReadAnswer;
    // Without a provider the HEADERS frame itself ends the stream, and ReadAnswer is never called
    // for it.
    nghttp2_submit_response(ng_, exchange.id, fields.data(), fields.size(),
                            body ? &provider : nullptr);
    ScheduleSend();
  }

 private:
  // Declared ahead of the timers, because members are initialised in this order and the timers
  // take its executor.
  TlsStream stream_;

 public:
  const ConnectionFacts facts;

 private:
  nghttp2_session* ng_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<Exchange>> exchanges_;
  char in_[32 * 1024];
  std::string sending_;
  std::string name_scratch_;
  net::steady_timer idle_;
  net::steady_timer read_watch_;
  std::chrono::steady_clock::time_point writing_since_{};
  std::uint64_t arriving_body_bytes_ = 0;  // of requests not yet whole
  bool reading_ = false;
  bool writing_ = false;
  bool send_posted_ = false;
  bool idle_armed_ = false;
  bool closed_ = false;
};

// -- Handing the answer back ---------------------------------------------------------------------

class Completion final : public AnswerCompletion {
 public:
  explicit Completion(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  // Dropped without Complete having been called: the exchange is marked abandoned before the step
  // is counted, so that FinishLater sees the mark and answers 500.
  ~Completion() override {
    if (done_.exchange(true)) return;
    exchange_->abandoned = true;
    exchange_->LaterStep(false);
  }
  void Complete() override {
    if (done_.exchange(true)) return;
    exchange_->LaterStep(false);
  }
  bool RunOnWorker(std::function<void()> work) override {
    auto connection = exchange_->Held();
    if (!connection) return false;
    bool queued = false;
    // The result stays false unless the hand-over ran and succeeded, so the caller learns when its
    // work will not be done.
    connection->loop->WhileServed(
        [&] { queued = connection->loop->HandToWorkers(*connection->core.pool, std::move(work)); });
    return queued;
  }
  bool ClientGone() const override {
    auto connection = exchange_->Held();
    return exchange_->gone->gone || !connection || connection->loop->Ended();
  }
  void OnClientGone(std::function<void()> callback) override {
    if (!exchange_->gone->Add(callback)) callback();
  }
  void OnClientGone(std::weak_ptr<ClientGoneListener> listener) override {
    {
      std::lock_guard lock(exchange_->gone->mu);
      // There is a single listener slot. If it is taken by a live listener, or the client has
      // already gone, the base class's version is used, after the mutex is released.
      if (!exchange_->gone->fired && exchange_->gone->listener.expired()) {
        exchange_->gone->listener = std::move(listener);
        return;
      }
    }
    AnswerCompletion::OnClientGone(std::move(listener));
  }

 private:
  std::shared_ptr<Exchange> exchange_;
  std::atomic<bool> done_{false};
};

class Writer final : public StreamWriter {
 public:
  Writer(std::weak_ptr<Exchange> exchange, std::shared_ptr<EventLoop> loop)
      : exchange_(std::move(exchange)), loop_(std::move(loop)) {}
  bool Write(std::string data) override {
    auto exchange = exchange_.lock();
    if (!exchange || exchange->stream_closed) return false;
    const std::size_t size = data.size();
    // Counted before the post, so that Queued includes data still on its way to the I/O thread; a
    // refused post takes it back.
    exchange->queued += size;
    const bool queued = loop_->Post([exchange, data = std::move(data)]() mutable {
      if (exchange->stream_closed || exchange->out_ended) return;
      if (exchange->head_only || data.empty()) {
        // An answer to HEAD discards its pieces but still counts them off, so a producer watching
        // Queued does not wait for ever.
        exchange->queued -= std::min<std::size_t>(exchange->queued, data.size());
        return;
      }
      // Only a piece that meets an empty queue restarts the clock; otherwise a producer that keeps
      // writing would hide a client that reads nothing.
      if (exchange->out.empty()) exchange->out_moved = std::chrono::steady_clock::now();
      exchange->out.push_back(std::move(data));
      Wake(*exchange);
    });
    if (!queued) exchange->queued -= size;
    return queued;
  }
  void Close() override { CloseWithTrailers({}); }
  void CloseWithTrailers(Headers trailers) override {
    auto exchange = exchange_.lock();
    if (!exchange) return;
    loop_->Post([exchange, trailers = std::move(trailers)]() mutable {
      if (exchange->stream_closed || exchange->out_ended) return;
      exchange->out_ended = true;
      exchange->trailers = std::move(trailers);
      Wake(*exchange);
    });
  }
  // Resets the stream instead of ending it, so the client can tell a broken answer from a complete
  // one.
  void Abort() override {
    auto exchange = exchange_.lock();
    if (!exchange) return;
    loop_->Post([exchange] {
      auto connection = exchange->Held();
      if (!connection || exchange->closed) return;
      if (nghttp2_session* ng = connection->Ng()) {
        nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, exchange->id, NGHTTP2_INTERNAL_ERROR);
        connection->ScheduleSend();
      }
    });
  }
  bool Closed() const override {
    auto exchange = exchange_.lock();
    return !exchange || exchange->stream_closed || loop_->Ended();
  }
  std::size_t Queued() const override {
    auto exchange = exchange_.lock();
    return exchange ? exchange->queued.load() : 0;
  }
  void OnDrained(std::function<void()> callback) override {
    auto exchange = exchange_.lock();
    if (!exchange) return callback();
    const bool queued = loop_->Post([exchange, callback]() mutable {
      // Decided on the I/O thread, where the queue changes, so a drain cannot slip between the
      // check and the registration.
      if (exchange->stream_closed || exchange->out.empty()) return callback();
      exchange->on_drained.push_back(std::move(callback));
    });
    if (!queued) callback();
  }
  void OnClose(std::function<void()> callback) override {
    auto exchange = exchange_.lock();
    // on_close is set before the writer is made, so it is not null here.
    if (!exchange || !exchange->on_close->Add(callback)) callback();
  }

 private:
  static void Wake(Exchange& exchange) {
    auto connection = exchange.Held();
    // If nghttp2 is not deferred it will ask by itself. Clearing the flag means a second piece in
    // the same turn does not resume the stream again.
    if (!connection || !exchange.deferred) return;
    exchange.deferred = false;
    connection->Resume(exchange.id);
    connection->ScheduleSend();
  }

  std::weak_ptr<Exchange> exchange_;
  std::shared_ptr<EventLoop> loop_;
};

// -- The request's way to its handler, as HTTP/1.1's session takes it --------------------------

void Exchange::Dispatch() {
  dispatched = true;
  auto held = Held();
  if (!held) return;
  if (body_too_large) return AnswerPlain(413);
  const ConnectionFacts& facts = held->facts;
  SplitTarget(request.target, request.path, request.raw_query);
  // HTTP/2 clients name the host in :authority; handlers find it under Host as with HTTP/1.1. A
  // Host field the client did send is kept.
  if (!request.headers.Has("Host") && !authority.empty()) request.headers.Add("Host", authority);
  request.version = 20;
  request.remote_addr = facts.remote_addr;
  request.io_context = &held->loop->Context();
  request.tls = true;
  request.server_name = facts.server_name;
  request.peer_certificates_der = facts.peer_certificates_der;
  request.proxy_source = facts.proxy_source;
  head_only = request.method == "HEAD";
  Core& core = held->core;
  // Asked first, so requests served inline skip both the preparation and the workers.
  if (core.options.serve_inline && core.options.serve_inline(request)) return RunHandler(true);
  if (held->preparation == nullptr) return HandOver();
  HeldRequest waiting(shared_from_this(), [](void* self, bool on_io_thread) {
    auto* exchange = static_cast<Exchange*>(self);
    if (on_io_thread) return exchange->RunHandler(true);
    exchange->HandOver();
  });
  if (!held->preparation->Prepare(request, waiting)) HandOver();
}

void Exchange::HandOver() {
  auto held = Held();
  if (!held) return;
  // The task holds the exchange, so the request outlives a stream that closes while it is queued;
  // a refusal is answered with 503.
  if (!held->loop->HandToWorkers(*held->core.pool,
                                 [self = shared_from_this()] { self->RunHandler(false); })) {
    AnswerPlain(503);
  }
}

void Exchange::RunHandler(bool on_io_thread) {
  auto held = Held();
  if (!held) return;
  try {
    held->core.handler(request, response);
  } catch (const std::exception& e) {
    LogEscaped("handler", e.what());
    // Whatever the handler wrote before it threw is discarded, so the client gets a plain 500 and
    // not half an answer.
    response.Reset();
    response.WriteHeader(500);
    response.Write("Internal Server Error");
  } catch (...) {
    LogEscaped("handler", "unknown exception");
    response.Reset();
    response.WriteHeader(500);
    response.Write("Internal Server Error");
  }
  if (response.AnsweringLater()) return LaterStep(on_io_thread);
  AfterHandler(on_io_thread);
}

std::shared_ptr<AnswerCompletion> Exchange::MakeCompletion() {
  later_steps = 0;
  abandoned = false;
  return std::make_shared<Completion>(shared_from_this());
}

// Two steps must meet: the handler's return and the completion. Whichever is first counts 0 + 1 =
// 1 and stops; the second counts 2 and goes on. A completion that beats the handler's return
// therefore cannot send a response still being written.
void Exchange::LaterStep(bool here) {
  if (later_steps.fetch_add(1) + 1 != 2) return;
  if (here) return FinishLater();
  auto held = Held();
  if (held) held->loop->Post([self = shared_from_this()] { self->FinishLater(); });
}

void Exchange::FinishLater() {
  if (abandoned) {
    response.Reset();
    response.WriteHeader(500);
    response.Write("Internal Server Error");
  }
  AfterHandler(true);
}

void Exchange::AfterHandler(bool on_io_thread) {
  auto held = Held();
  if (!held) return;
  if (!on_io_thread) {
    held->loop->Post([self = shared_from_this()] { self->AfterHandler(true); });
    return;
  }
  // The stream closed while the handler ran, so there is nobody left to answer.
  if (closed) return;
  if (response.Upgrading() || response.Switching()) return AnswerPlain(505);
  if (response.Streaming()) return AnswerStreamed();
  AnswerWhole();
}

void Exchange::AnswerWhole() {
  auto held = Held();
  if (!held) return;
  const int status = response.Written() ? response.Status() : 200;
  // These statuses carry no body, so neither a length nor a content type is added for them.
  const bool bodiless = status < 200 || status == 204 || status == 304;
  const auto parts = response.BodyParts();
  const std::size_t size = parts[0].size() + parts[1].size();
  std::optional<std::uint64_t> length;
  Headers headers = response.SentHeaders();
  if (!bodiless) {
    // A HEAD handler that wrote 1200 bytes gets a content-length of 1200 and no body; if it wrote
    // nothing, the length is sought in its headers.
    length = head_only && size == 0 ? HeadAnswerLength(headers)
                                    : std::optional<std::uint64_t>(size);
    if (size > 0 && !headers.Has("Content-Type")) {
      headers.Add("Content-Type", DetectContentType(response.Body()));
    }
  }
  const bool body = !bodiless && !head_only && size > 0;
  if (body) {
    std::string whole;
    whole.reserve(size);
    whole.append(parts[0]).append(parts[1]);
    out.push_back(std::move(whole));
    out_moved = std::chrono::steady_clock::now();
  }
  out_ended = true;
  held->SubmitAnswer(*this, status, headers, length, body);
}

void Exchange::AnswerStreamed() {
  auto held = Held();
  if (!held) return;
  auto start = std::move(response.StreamStart());
  // Made before start is called, because the writer's OnClose uses it without a check.
  on_close = std::make_shared<GoneState>();
  const int status = response.Written() ? response.Status() : 200;
  held->SubmitAnswer(*this, status, response.SentHeaders(), response.StreamFraming().content_length,
                     !head_only);
  // The stream ends with its head here; the flag makes the writer's later posts drop their data.
  if (head_only) out_ended = true;
  start(std::make_shared<Writer>(weak_from_this(), held->loop));
}

void Exchange::AnswerPlain(int status) {
  auto held = Held();
  if (!held) return;
  std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  Headers headers;
  headers.Add("Content-Type", "text/plain; charset=utf-8");
  const std::size_t size = text.size();
  if (!head_only) out.push_back(std::move(text));
  out_moved = std::chrono::steady_clock::now();
  out_ended = true;
  held->SubmitAnswer(*this, status, headers, size, !head_only);
}

void Exchange::Closed() {
  closed = true;
  // The atomic twin of closed, for writers on other threads: their next Write returns false.
  stream_closed = true;
  out.clear();
  // The queue will not drain any further, so those waiting for it are released now.
  RunDrained();
  auto held = Held();
  const auto fire = [held](const std::shared_ptr<GoneState>& state) {
    if (!state) return;
    // Callbacks run off the I/O thread: they may take locks of their owners.
    if (!held || !held->core.pool->TrySubmit([state] { state->Fire(); })) state->Fire();
  };
  if (!answered) fire(gone);  // the client left before its answer
  // Does nothing for an answer that was not streamed.
  fire(on_close);
}

void Exchange::RunDrained() {
  // Taken out first, so each callback runs once even if one of them leads back here.
  auto callbacks = std::move(on_drained);
  on_drained.clear();
  for (auto& callback : callbacks) callback();
}

}  // namespace

void StartHttp2Session(Core& core, std::shared_ptr<EventLoop> loop,
                       RequestPreparation* preparation, TlsStream stream, ConnectionFacts facts) {
  auto connection = std::make_shared<Connection>(core, std::move(loop), preparation,
                                                 std::move(stream), std::move(facts));
  // The local pointer ends with this function; the operations Begin has started hold the
  // connection from then on.
  connection->Begin();
}

}  // namespace orv::platform::http::detail
