// One HTTP/2 connection to an upstream: an nghttp2 client session over an UpstreamConnection,
// run by the client's event loop (see upstream_h2.hpp).
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>

#include "lib/httpstatus/status_text.hpp"
#include "platform/http/tls/alpn.hpp"
#include "platform/http/h2/h2_fields.hpp"
#include "platform/http/h2/h2_frames.hpp"
#include "platform/http/client/upstream_connection.hpp"
#include "platform/http/client/upstream_h2.hpp"

namespace orv::platform::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A stream may hold this much of an answer its receiver has not taken yet; the connection as
// a whole is acknowledged as it is read (each stream's share is bounded by its own window).
constexpr std::int32_t kStreamWindow = 256 * 1024;
// This equals 64 full stream windows (16 MiB / 256 KiB). OnDataChunk gives connection credit back
// as bytes arrive, so one paused receiver uses up its own stream's window and leaves the other
// streams running.
constexpr std::int32_t kConnectionWindow = 16 * 1024 * 1024;
// Bytes of frames gathered for one write.
constexpr std::size_t kWriteBatch = 64 * 1024;

class Session;

// A stream is held by the session's map until nghttp2 closes it, and by the exchange's handle. It
// can therefore outlive both its place in the map and the session, and still hand over pieces left
// in `unread`. Resetting `user` is what silences it: the methods that call the user check it
// first.
struct Stream final : H2Stream, std::enable_shared_from_this<Stream> {
  Stream(asio::io_context& context, std::weak_ptr<Session> session,
         std::shared_ptr<H2StreamUser> user)
      : context(context), session(std::move(session)), user(std::move(user)) {}

  void WriteBody(std::string piece) override;
  void EndBody(Headers trailers) override;
  void ResumeBody() override;
  void Cancel() override;

  // Hands the receiver the answer's pieces it has not taken, and then the end when it came.
  void Pump();
  // Called both when the last frame arrives and after a pump, since a paused receiver may still
  // have pieces to take when the upstream ends the stream.
  void TellEndIfDue();
  void Failed(UpstreamFailure failure, std::string what, bool unprocessed);
  // Acknowledges `bytes` of the answer as taken.
  void Consumed(std::size_t bytes);

  asio::io_context& context;
  // Weak because the session's map holds the stream: a strong pointer back would keep both alive
  // in a circle.
  std::weak_ptr<Session> session;
  std::shared_ptr<H2StreamUser> user;  // null once told the end, failed or cancelled
  // Set by Carry once nghttp2 accepts the request; it stays negative for a request that was
  // refused.
  std::int32_t id = -1;

  // The request body: a whole one in the user's request, or the pieces fed.
  std::string_view whole;
  std::deque<std::string> pieces;
  std::size_t piece_at = 0;  // bytes of the first piece already sent
  // Carry sets it at once for a whole body or none, which turns later WriteBody and EndBody calls
  // into no-ops.
  bool body_ended = false;
  Headers trailers_out;
  // While set, nghttp2 does not ask ReadBody again until Resume is called, so whoever adds a piece
  // or ends the body must clear it and resume.
  bool deferred = false;  // the body's source waits for pieces
  // Decides whether a failed request may be reported as unprocessed: once the headers have gone
  // out, the upstream may have acted on them.
  bool headers_sent = false;

  // The answer.
  UpstreamHead head;
  // Set by a final head, not by a 1xx one; a header block that comes after it is taken as
  // trailers.
  bool head_told = false;
  bool in_trailers = false;
  Headers trailers;
  std::deque<std::string> unread;  // pieces the paused receiver has not taken
  bool paused = false;
  bool pump_posted = false;
  // From here on a closed stream or a lost connection is no failure: the answer is complete, if
  // perhaps not yet taken.
  bool remote_ended = false;
  bool closed = false;  // the session has closed the stream
};

// Bytes go from Read to Received, which feeds nghttp2; its callbacks call the streams' users, and
// Flush then writes what was queued. At most one read and one write are under way, and their
// handlers hold the session. A user may close the session from inside a callback, so `closed_` is
// checked again after calls that can run one.
class Session final : public H2Session {
 public:
  Session(asio::io_context& context, std::shared_ptr<UpstreamConnection> connection,
          const H2Options& options)
      : context_(context),
        connection_(std::move(connection)),
        options_(options),
        in_(std::max<std::size_t>(options.read_size, 4096)),
        idle_(context) {}
  ~Session() override {
    if (ng_ != nullptr) nghttp2_session_del(ng_);
  }

  // Needs the session to be owned by a shared_ptr already, since Flush and Continue take one to it
  // for their handlers; that is why this is not done in the constructor. False means no nghttp2
  // session could be made.
  bool Begin() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Session::OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Session::OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Session::OnFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Session::OnDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Session::OnStreamClose);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Session::OnFrameSend);
    nghttp2_session_callbacks_set_on_frame_not_send_callback(callbacks, &Session::OnFrameNotSend);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Windows are opened as the receivers take the answers (Consumed), not as bytes come.
    nghttp2_option_set_no_auto_window_update(option, 1);
    const int made = nghttp2_session_client_new2(&ng_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) return false;
    // The upstream may not push streams, and it may send up to kStreamWindow bytes on a stream
    // before credit is returned.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
    };
    nghttp2_submit_settings(ng_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // Stream 0 stands for the connection. Its window is not covered by the SETTINGS value above,
    // which applies to streams alone, so it is raised separately.
    nghttp2_session_set_local_window_size(ng_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    Flush();
    Continue();
    return true;
  }

  // nghttp2's own check also turns false when the stream ids are used up, so a long-lived session
  // then stops being offered to new requests.
  bool Open() const override {
    return !closed_ && !going_away_ && ng_ != nullptr &&
           nghttp2_session_check_request_allowed(ng_) != 0;
  }
  std::size_t Streams() const override { return streams_.size(); }
  // Requests queued but not yet written count too, as Carry puts them in the map at once. With a
  // limit of 100, the session is full at 100 entries and takes another at 99.
  bool Full() const override {
    return streams_.size() >=
           nghttp2_session_get_remote_settings(ng_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  }

  std::shared_ptr<H2Stream> Carry(std::shared_ptr<H2StreamUser> user) override;

  // The users are dropped before the map is cleared, because exchanges may still hold their
  // streams. The read or write cut short completes later and finds `closed_` set.
  void Close() override {
    if (closed_) return;
    closed_ = true;
    idle_.cancel();
    connection_->Close();
    for (auto& [id, stream] : streams_) stream->user.reset();
    streams_.clear();
  }

  // -- Used by the streams ---------------------------------------------------------------------

  void ScheduleSend() {
    // One posted flush serves all that is queued before it runs, so requests opened together can
    // share a write. Posting also keeps nghttp2 from being asked for frames inside one of its own
    // callbacks, which it does not allow.
    if (send_posted_ || closed_) return;
    send_posted_ = true;
    asio::post(context_, [self = Self()] {
      self->send_posted_ = false;
      self->Flush();
      self->Continue();
    });
  }
  // Null after closing, so streams that outlive the connection skip their window updates and
  // resets.
  nghttp2_session* Ng() { return closed_ ? nullptr : ng_; }
  void Resume(std::int32_t id) {
    if (!closed_) nghttp2_session_resume_data(ng_, id);
  }

 private:
  std::shared_ptr<Session> Self() {
    return std::static_pointer_cast<Session>(shared_from_this());
  }
  static Session& Of(void* user_data) { return *static_cast<Session*>(user_data); }
  std::shared_ptr<Stream> Find(std::int32_t id) {
    auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second;
  }

  // -- Reading and writing ---------------------------------------------------------------------

  void Read() {
    reading_ = true;
    connection_->Io([&](auto& stream) {
      stream.async_read_some(asio::buffer(in_), [self = Self()](const error_code& ec,
                                                                std::size_t got) {
        self->reading_ = false;
        self->Received(ec, got);
      });
    });
  }

  void Received(const error_code& ec, std::size_t got) {
    if (closed_) return;
    if (ec) {
      // A TLS stream cut off without its closing message is reported like an ordinary close.
      const bool closed = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
      return End(closed ? "http2: connection closed by the upstream" : "http2: read: " + ec.message());
    }
    // This runs the callbacks below, and through them the users' code, before it returns.
    const auto used =
        nghttp2_session_mem_recv(ng_, reinterpret_cast<const std::uint8_t*>(in_.data()), got);
    if (closed_) return;
    if (used < 0) {
      return End(std::string("http2: ") + nghttp2_strerror(static_cast<int>(used)));
    }
    // Handling the input may have queued acknowledgements, window updates or resets; they go out
    // before the next read is considered.
    Flush();
    Continue();
  }

  // Writes what the session has to send, one batch at a time.
  void Flush() {
    // `sending_` belongs to the write under way until it completes, so a second one must not touch
    // it. Nothing is lost by returning: the completion handler flushes again.
    if (closed_ || writing_) return;
    sending_.clear();
    const int failed = GatherFrames(ng_, sending_, kWriteBatch);
    if (closed_) return;
    if (failed != 0) return End(std::string("http2: ") + nghttp2_strerror(failed));
    if (sending_.empty()) return;
    writing_ = true;
    // ReadBody filled `drained_` while this batch was gathered. Those streams now wait for this
    // very write, and `drained_` takes over the list TellDrained emptied, ready for the next
    // batch.
    draining_.swap(drained_);
    connection_->Io([&](auto& stream) {
      asio::async_write(stream, asio::buffer(sending_),
                        [self = Self()](const error_code& ec, std::size_t) {
                          self->writing_ = false;
                          if (self->closed_) return;
                          if (ec) return self->End("http2: write: " + ec.message());
                          self->TellDrained();
                          self->Flush();
                          self->Continue();
                        });
    });
  }

  // The streams whose fed body went out with the write that ended.
  void TellDrained() {
    auto told = std::move(draining_);
    draining_.clear();
    for (const auto& stream : told) {
      // A stream whose body was ended while the write was under way is not told, as it takes no
      // more pieces.
      if (stream->user && !stream->body_ended) stream->user->H2BodyDrained();
    }
  }

  // Reads on while the session wants to; ends it when it wants nothing more (both sides done
  // after a GOAWAY).
  void Continue() {
    if (closed_) return;
    const bool wants_read = nghttp2_session_want_read(ng_) != 0;
    const bool wants_write = nghttp2_session_want_write(ng_) != 0;
    // A write under way is waited for, so that the last frames are not cut off; its handler comes
    // back here.
    if (!wants_read && !wants_write && !writing_) return End("http2: connection ended");
    if (wants_read && !reading_) Read();
    if (streams_.empty()) ArmIdle();
  }

  void ArmIdle() {
    // Streams that come and go do not restart the wait. What counts is whether the map is empty
    // when the timer fires; if it is not, the timer is armed for another full period.
    if (idle_armed_) return;
    idle_armed_ = true;
    idle_.expires_after(options_.idle_timeout);
    idle_.async_wait([self = Self()](const error_code& ec) {
      self->idle_armed_ = false;
      if (ec || self->closed_) return;
      if (self->streams_.empty()) {
        self->Close();
      } else {
        self->ArmIdle();
      }
    });
  }

  // The connection is over: streams not answered whole fail, those the upstream did not
  // process (never sent, beyond its GOAWAY) as such.
  void End(const std::string& what) {
    if (closed_) return;
    // Set before any user is told, so that a user calling back into the session finds it closed.
    closed_ = true;
    idle_.cancel();
    connection_->Close();
    // Moved out first, so that nothing the users do while being told can change the map being
    // walked.
    auto left = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : left) {
      stream->closed = true;
      if (stream->remote_ended) continue;  // whole: the receiver takes the rest when it will
      // Without a GOAWAY `goaway_last_` is the largest id, so only unsent requests qualify. After
      // a GOAWAY naming 5, stream 7 is unprocessed, while 5 may have been acted on if its headers
      // went out.
      const bool unprocessed = !stream->headers_sent || id > goaway_last_;
      stream->Failed(UpstreamFailure::kConnection, what, unprocessed);
    }
  }

  // Drops the map's hold on the stream, so a caller that goes on using it must have its own
  // pointer.
  void Forget(std::int32_t id) {
    streams_.erase(id);
    if (streams_.empty() && !closed_) ArmIdle();
  }

  // -- nghttp2's callbacks ---------------------------------------------------------------------

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto stream = Of(user_data).Find(frame->hd.stream_id);
    if (!stream) return 0;
    stream->in_trailers = stream->head_told;
    // Starts each head afresh, so fields of an informational answer do not leak into the final
    // one.
    if (!stream->in_trailers) stream->head = UpstreamHead{};
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_length, const std::uint8_t* value,
                      std::size_t value_length, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Session& session = Of(user_data);
    auto stream = session.Find(frame->hd.stream_id);
    if (!stream) return 0;
    const std::string_view field(reinterpret_cast<const char*>(name), name_length);
    const std::string_view text(reinterpret_cast<const char*>(value), value_length);
    if (field == ":status") {
      int status = 0;
      // Text that does not start with a number leaves the status at 0.
      std::from_chars(text.data(), text.data() + text.size(), status);
      stream->head.status = status;
      return 0;
    }
    // Other pseudo-header fields are not passed on as ordinary headers.
    if (field.starts_with(':')) return 0;
    CanonicalFieldName(field, session.name_scratch_);
    (stream->in_trailers ? stream->trailers : stream->head.headers).Add(session.name_scratch_, text);
    return 0;
  }

  // Runs once a frame is complete: for HEADERS after OnHeader has collected the fields, for DATA
  // after its chunks went through OnDataChunk.
  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Session& session = Of(user_data);
    switch (frame->hd.type) {
      case NGHTTP2_GOAWAY:
        session.going_away_ = true;
        session.goaway_last_ = frame->goaway.last_stream_id;
        return 0;
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA:
        break;
      default:
        return 0;
    }
    auto stream = session.Find(frame->hd.stream_id);
    if (!stream) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && !stream->in_trailers && stream->user) {
      UpstreamHead& head = stream->head;
      head.version = 20;
      // HTTP/2 sends no reason phrase, so one is looked up from the status.
      head.reason = std::string(httpstatus::StatusText(head.status));
      // After a 103, for example, `head_told` stays false, so the 200 that follows is still read
      // as a head and not as trailers.
      if (head.status < 200) {
        stream->user->H2Informational(head);
        head = UpstreamHead{};
      } else {
        stream->head_told = true;
        stream->user->H2Head(std::move(head));
      }
    }
    // The flag may come on a head without a body, on the last DATA frame or on trailers, so it is
    // checked for all of them.
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
      stream->remote_ended = true;
      stream->TellEndIfDue();
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session* ng, std::uint8_t, std::int32_t id,
                         const std::uint8_t* data, std::size_t length, void* user_data) {
    nghttp2_session_consume_connection(ng, length);
    auto stream = Of(user_data).Find(id);
    if (!stream || !stream->user) {
      // Nobody will take these bytes, so their stream credit is returned here; Pump will not do
      // it.
      nghttp2_session_consume_stream(ng, id, length);
      return 0;
    }
    const std::string_view piece(reinterpret_cast<const char*>(data), length);
    // Once a piece is waiting, later ones must queue behind it to keep their order, even if the
    // receiver has just resumed. Queued bytes are not acknowledged, which bounds `unread` by the
    // stream's window.
    if (stream->paused || !stream->unread.empty()) {
      stream->unread.emplace_back(piece);
      return 0;
    }
    nghttp2_session_consume_stream(ng, id, length);
    // False still means this piece was taken; the pause begins with the next one.
    if (!stream->user->H2Body(piece)) stream->paused = true;
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t error_code,
                           void* user_data) {
    Session& session = Of(user_data);
    auto stream = session.Find(id);
    if (!stream) return 0;
    session.Forget(id);
    stream->closed = true;
    if (stream->remote_ended || !stream->user) return 0;
    // A refused stream counts as unprocessed even though its headers were sent.
    const bool unprocessed = error_code == NGHTTP2_REFUSED_STREAM || !stream->headers_sent ||
                             (session.going_away_ && id > session.goaway_last_);
    stream->Failed(UpstreamFailure::kConnection,
                   std::string("http2: stream closed: ") + nghttp2_http2_strerror(error_code),
                   unprocessed);
    return 0;
  }

  static int OnFrameSend(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto stream = Of(user_data).Find(frame->hd.stream_id);
    if (!stream) return 0;
    // nghttp2 reports a frame as sent once it has handed over its bytes, which can be before the
    // socket write ends. The flag therefore means that the upstream may have the request, not that
    // it does.
    if (frame->hd.type == NGHTTP2_HEADERS) stream->headers_sent = true;
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && stream->user) stream->user->H2RequestSent();
    return 0;
  }

  static int OnFrameNotSend(nghttp2_session*, const nghttp2_frame* frame, int error_code,
                            void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Session& session = Of(user_data);
    auto stream = session.Find(frame->hd.stream_id);
    if (!stream) return 0;
    // Removed before the user is told, so that a later close of the same id finds nothing and
    // reports nothing.
    session.Forget(frame->hd.stream_id);
    stream->closed = true;
    stream->Failed(UpstreamFailure::kConnection,
                   std::string("http2: request not sent: ") + nghttp2_strerror(error_code),
                   !stream->headers_sent);
    return 0;
  }

  static ssize_t ReadBody(nghttp2_session* ng, std::int32_t id, std::uint8_t* buffer,
                          std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                          void* user_data);

  friend struct Stream;

  asio::io_context& context_;
  std::shared_ptr<UpstreamConnection> connection_;
  const H2Options options_;
  nghttp2_session* ng_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<Stream>> streams_;
  std::vector<char> in_;
  std::string sending_;
  // Streams whose fed body went into the frames being gathered, and into the write under way.
  std::vector<std::shared_ptr<Stream>> drained_;
  std::vector<std::shared_ptr<Stream>> draining_;
  asio::steady_timer idle_;
  std::string name_scratch_;
  std::int32_t goaway_last_ = std::numeric_limits<std::int32_t>::max();
  bool reading_ = false;
  bool writing_ = false;
  bool send_posted_ = false;
  bool idle_armed_ = false;
  bool going_away_ = false;
  bool closed_ = false;
};

// -- Streams -----------------------------------------------------------------------------------

void Stream::WriteBody(std::string piece) {
  if (!user || body_ended || piece.empty()) return;
  pieces.push_back(std::move(piece));
  // Without a deferral nghttp2 will call ReadBody again by itself and find the new piece, so only
  // a waiting source needs waking.
  if (auto held = session.lock(); held && deferred) {
    deferred = false;
    held->Resume(id);
    held->ScheduleSend();
  }
}

void Stream::EndBody(Headers trailers_given) {
  if (!user || body_ended) return;
  body_ended = true;
  trailers_out = std::move(trailers_given);
  // A waiting source must be woken even with no bytes to add, or the end of the body would never
  // be sent.
  if (auto held = session.lock(); held && deferred) {
    deferred = false;
    held->Resume(id);
    held->ScheduleSend();
  }
}

void Stream::ResumeBody() {
  if (!user || !paused) return;
  paused = false;
  if (pump_posted) return;
  pump_posted = true;
  // Posted so that H2Body is not called from inside the receiver's own ResumeBody call.
  // `pump_posted` keeps repeated pauses and resumes down to one pump in the queue.
  asio::post(context, [self = shared_from_this()] {
    self->pump_posted = false;
    self->Pump();
  });
}

void Stream::Pump() {
  // The user is checked on each turn because H2Body may cancel the stream, which also clears
  // `unread`; the piece was moved out beforehand and stays valid.
  while (user && !paused && !unread.empty()) {
    std::string piece = std::move(unread.front());
    unread.pop_front();
    Consumed(piece.size());
    if (!user->H2Body(piece)) paused = true;
  }
  TellEndIfDue();
  if (auto held = session.lock()) held->ScheduleSend();  // the window the pieces opened
}

void Stream::Consumed(std::size_t bytes) {
  auto held = session.lock();
  // A closed stream has no window left to open, but pieces already received are still handed over.
  if (!held || closed) return;
  if (nghttp2_session* ng = held->Ng()) nghttp2_session_consume_stream(ng, id, bytes);
}

void Stream::TellEndIfDue() {
  if (!user || !remote_ended || paused || !unread.empty()) return;
  // Taken out before the call, so the end is told once and a Cancel made from within H2End does
  // nothing.
  auto told = std::move(user);
  // An answer whole before the request's end: the rest of the request is not wanted.
  if (!closed) {
    if (auto held = session.lock()) {
      if (nghttp2_session* ng = held->Ng()) {
        nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
        held->ScheduleSend();
      }
    }
  }
  told->H2End(std::move(trailers));
}

void Stream::Failed(UpstreamFailure failure, std::string what, bool unprocessed) {
  if (!user) return;
  auto told = std::move(user);
  told->H2Failed(failure, std::move(what), unprocessed);
}

void Stream::Cancel() {
  if (!user) return;
  // With the user gone, OnDataChunk discards what still arrives and ReadBody refuses to supply
  // more. The stream stays in the map, and counts in Streams(), until nghttp2 closes it.
  user.reset();
  pieces.clear();
  unread.clear();
  if (closed) return;
  if (auto held = session.lock()) {
    if (nghttp2_session* ng = held->Ng()) {
      nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      held->ScheduleSend();
    }
  }
}

// Fills one DATA frame. With room for 16384 bytes and a whole body of 20000, the first call copies
// 16384 and returns with 3616 left; the second copies those, finds `body_ended` set and finishes
// the body. A streamed body that runs dry is deferred instead.
ssize_t Session::ReadBody(nghttp2_session* ng, std::int32_t id, std::uint8_t* buffer,
                          std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                          void* user_data) {
  Session& session = Of(user_data);
  auto stream = session.Find(id);
  if (!stream || stream.get() != source->ptr || !stream->user) {
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
  }
  std::size_t copied = 0;
  if (!stream->whole.empty()) {
    copied = std::min(length, stream->whole.size());
    std::memcpy(buffer, stream->whole.data(), copied);
    stream->whole.remove_prefix(copied);
  }
  const bool had_pieces = !stream->pieces.empty();
  copied += TakePieces(stream->pieces, stream->piece_at, buffer + copied, length - copied);
  if (!stream->whole.empty() || !stream->pieces.empty()) return static_cast<ssize_t>(copied);
  if (stream->body_ended) {
    EndBodySource(ng, id, stream->trailers_out, flags);
    return static_cast<ssize_t>(copied);
  }
  // All the fed pieces are now in frames, so the user is due an H2BodyDrained once their write
  // ends.
  if (had_pieces) session.drained_.push_back(stream);
  if (copied == 0) {
    stream->deferred = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  return static_cast<ssize_t>(copied);
}

std::shared_ptr<H2Stream> Session::Carry(std::shared_ptr<H2StreamUser> user) {
  auto stream = std::make_shared<Stream>(context_, std::static_pointer_cast<Session>(shared_from_this()),
                                         user);
  const UpstreamRequest& request = user->H2Request();
  std::string authority(request.headers.Get("Host"));
  // Without a Host header the authority is built from the address: port 8443 is appended to the
  // host, 443 is left out as the https default.
  if (authority.empty()) {
    authority = request.host;
    if (request.port != 443) authority += ":" + std::to_string(request.port);
  }
  H2FieldList fields;
  fields.Add(":method", request.method);
  fields.Add(":scheme", "https");
  fields.Add(":authority", authority);
  fields.Add(":path", request.target);
  for (const auto& field : request.headers.All()) {
    if (!StaysOffHttp2(field.name, field.value)) fields.AddLowered(field.name, field.value);
  }
  if (request.streamed_body) {
    // A streamed body of unknown length goes without the field; the end of the stream marks its
    // end.
    if (request.body_length) fields.AddOwned("content-length", std::to_string(*request.body_length));
  } else if (!request.body.empty()) {
    fields.AddOwned("content-length", std::to_string(request.body.size()));
    // A view, not a copy: the request's body must stay in place until it is sent. The stream's
    // hold on its user serves that.
    stream->whole = request.body;
    stream->body_ended = true;
  } else {
    stream->body_ended = true;
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = stream.get();
  provider.read_callback = &Session::ReadBody;
  // With no provider, nghttp2 ends the request on its HEADERS frame and ReadBody is never called
  // for it.
  const bool has_body = request.streamed_body || !request.body.empty();
  const std::int32_t id =
      closed_ ? NGHTTP2_ERR_INVALID_STATE
              : nghttp2_submit_request(ng_, nullptr, fields.data(), fields.size(),
                                       has_body ? &provider : nullptr, nullptr);
  if (id < 0) {
    stream->closed = true;
    // Reported from a posted handler, so the caller has its stream handle before H2Failed arrives.
    // Nothing was sent, hence `unprocessed` is true.
    asio::post(context_, [stream, what = std::string("http2: request not sent: ") +
                                          nghttp2_strerror(id)]() mutable {
      stream->Failed(UpstreamFailure::kConnection, std::move(what), true);
    });
    return stream;
  }
  stream->id = id;
  // Submitting only queues the request, so the entry is in place before a callback can look up the
  // id.
  streams_.emplace(id, stream);
  ScheduleSend();
  return stream;
}

}  // namespace

std::shared_ptr<H2Session> H2Session::Start(asio::io_context& context,
                                            std::shared_ptr<UpstreamConnection> connection,
                                            const H2Options& options) {
  auto session = std::make_shared<Session>(context, std::move(connection), options);
  // A session that could not begin is still returned, closed: Open() is false, and a request given
  // to Carry fails as unprocessed.
  if (!session->Begin()) session->Close();
  return session;
}

}  // namespace orv::platform::http::detail
