#pragma once
// The server's own request and answer types. The network layer (server.cpp) fills a Request,
// runs the handler on a worker and sends the Response; nothing here depends on Beast.
//
// A Response is buffered: the handler sets the status and headers and writes the body, and the
// whole answer goes out when the handler returns. Like a streamed writer, the status and the
// headers are fixed by the first WriteHeader or Write; later changes of either are ignored.
// Long-lived answers use StartStream (chunked body, written from any thread after the handler
// has returned) or AcceptWebSocket.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"
#include "lib/httpstatus/status_text.hpp"
#include "lib/record/out_of_line.hpp"
#include "platform/http/message/byte_words.hpp"

namespace orv::platform::files {
class SealedMemoryFile;
}
namespace boost::asio {
class io_context;
}

namespace orv::platform::http {

class RawConnection;

// Header names compare without regard to letter case; order of insertion is kept. A field's
// name and value are views: into the list's own store for text handed to Add and Set, or into
// text the caller keeps alive for as long as the list holds the field (AddView and SetView: text
// of the program itself, or a request's bytes as received). A cleared list keeps its storage
// (within bounds) for the next request on the connection; a copy copies every text.
class Headers {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
  };

  Headers() = default;
  Headers(const Headers& other) { *this = other; }
  Headers& operator=(const Headers& other);
  Headers(Headers&& other) noexcept = default;
  Headers& operator=(Headers&& other) noexcept = default;

  // The first value of the header, empty when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every value of the header by this one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  // Set and Add without a copy: the text must outlive the field.
  void SetView(std::string_view name, std::string_view value);
  void AddView(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // Removes every field for which `drop(field)` holds, keeping the others' order.
  template <class Pred>
  void DelIf(Pred drop) {
    std::erase_if(fields_, drop);
  }
  std::span<const Field> All() const { return fields_; }
  bool Empty() const { return fields_.empty(); }
  // Removes every field; the storage of a usual number of usual fields is kept for reuse.
  void Clear();
  // Becomes a list of `other`'s fields that refers to its text instead of copying it: that
  // text must outlive this list's fields, and stay as it is while they are read.
  void ViewOf(const Headers& other);
  // Fields whose text lies within [begin, end) get copies of their own: that text is about to
  // change or go.
  void CopyTextWithin(const char* begin, const char* end);

 private:
  // Drops the fields of [from, end) that `drop` holds for, keeping the others' order.
  template <class Pred>
  void EraseFrom(std::size_t from, Pred drop);
  // Gives the first field named `name` (any case) the value `value` and drops the later ones;
  // false when there is none.
  bool ReplaceFirst(std::string_view name, std::string_view value);
  // `size` bytes of the list's store, where they stay until the list is cleared.
  char* Room(std::size_t size);
  // A copy of `text` in the list's store.
  std::string_view Keep(std::string_view text);

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  std::vector<Field> fields_;
  std::vector<Block> blocks_;  // the store; the last one is being filled
  std::size_t used_ = 0;       // bytes of the last block taken
};

namespace detail {
// The word with each of its bytes from A to Z made lower case, eight at a time: a byte's low
// seven bits plus a constant carry into its top bit exactly when the byte is past a bound,
// and no sum carries into the next byte. Names and the tokens compared are ASCII: only A-Z
// have another case.
inline std::uint64_t LowerWord(std::uint64_t word) {
  const std::uint64_t low7 = word & (kEachByte * 0x7f);
  const std::uint64_t past_z = low7 + kEachByte * (0x80 - ('Z' + 1));
  const std::uint64_t from_a = low7 + kEachByte * (0x80 - 'A');
  const std::uint64_t upper = from_a & ~past_z & ~word & kByteTops;
  return word | upper >> 2;
}

// The `N` bytes at `at` (four or eight), in the low end of a word.
template <std::size_t N>
std::uint64_t BytesAt(const char* at) {
  if constexpr (N == 4) {
    std::uint32_t half;
    std::memcpy(&half, at, sizeof half);
    return half;
  } else {
    return WordAt(at);
  }
}

// Inline: names are compared often, most of them short, most with a constant.
inline bool SameLettersIgnoreCase(const char* a, const char* b, std::size_t size) {
  const auto same = [&]<std::size_t N>(std::size_t at) {
    const std::uint64_t x = BytesAt<N>(a + at);
    const std::uint64_t y = BytesAt<N>(b + at);
    return x == y || LowerWord(x) == LowerWord(y);
  };
  if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[i]);
      if (x != y && LowerWord(x) != LowerWord(y)) return false;
    }
    return true;
  }
  if (size < 8) {
    // Two halves, overlapping when need be (most names compared are this short: "Host").
    return same.template operator()<4>(0) && same.template operator()<4>(size - 4);
  }
  for (std::size_t at = 0; at + 8 < size; at += 8) {
    if (!same.template operator()<8>(at)) return false;
  }
  // The last eight bytes, overlapping the word before when need be.
  return same.template operator()<8>(size - 8);
}
}  // namespace detail
// Most names compared differ in length: that is told here, without a call.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && detail::SameLettersIgnoreCase(a.data(), b.data(), a.size());
}

// Decoded query or form values: each key with its values in the order given.
using Values = std::map<std::string, std::vector<std::string>>;

struct PathParam {
  std::string name;
  std::string value;
};

// What a preparation step of the server found out about a request before its handler runs
// (see RequestPreparation), for the handler to take up.
class Prepared {
 public:
  virtual ~Prepared() = default;
};

// The body of a request whose handler runs as soon as its head is read (ServerOptions::
// stream_body): it is read from the connection as the handler asks for it, a piece at a time,
// so a body of any size passes through in bounded memory.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // Asks for the next piece. `deliver` is called once, on the connection's I/O thread and never
  // from within Read: with the piece (a view valid until `deliver` returns; empty once the body
  // has ended), or with what ended the body early: code 413 past the server's body limit, 400
  // for a malformed body (kInvalidArgument), kConnectionLost when the client went. Call again
  // for the next piece once `deliver` has been called. Safe from any thread. Once the server
  // has ended, the request has ended with it: `deliver` is called at once, from within Read,
  // with kClosed.
  virtual void Read(std::function<void(Result<std::string_view>)> deliver) = 0;
  // The trailer fields of a chunked body; read them once the end has been delivered.
  virtual const Headers& Trailers() const = 0;
};

// Reads the rest of a streamed body into one string, waiting for it: for a handler on a worker,
// never on an I/O thread (whose loop delivers the pieces). A body longer than `limit` is not
// read further: an error of kind kInvalidArgument and code 413.
Result<std::string> ReadWholeBody(RequestBody& body,
                                  std::size_t limit = std::numeric_limits<std::size_t>::max());

class Request {
 public:
  ORV_COPY_MOVE_ELSEWHERE(Request)

  std::string method;     // as sent, e.g. "GET"
  std::string target;     // as sent: path and query
  std::string path;       // the target's path, percent-decoded
  std::string raw_query;  // the target's query, without "?"
  int version = 11;       // 10 or 11
  Headers headers;
  std::string body;
  // Set for a request whose body is streamed (ServerOptions::stream_body): the body arrives
  // through it, and `body` stays empty.
  std::shared_ptr<RequestBody> body_stream;
  // The event loop of the I/O thread that read the request (for clients of other servers that
  // run on that loop, such as one UpstreamClient per I/O thread); null outside a server.
  boost::asio::io_context* io_context = nullptr;
  std::string remote_addr;  // "ip:port" of the peer
  // The client a PROXY protocol header named ("ip:port"), on listeners that read them
  // (ServerOptions::proxy_protocol); whether to believe it is the caller's to judge.
  std::string proxy_source;
  bool tls = false;
  std::string server_name;                   // the name asked for in the TLS handshake, if any
  // The certificates the client presented in the TLS handshake, its own first (DER); empty
  // unless the listener asks for them (TlsOptions::request_client_certificate).
  std::vector<std::string> peer_certificates_der;
  std::vector<PathParam> params;             // filled by the router
  std::shared_ptr<const Prepared> prepared;  // left by the server's preparation step, if any

  // The "Host" header as sent.
  std::string_view Host() const { return headers.Get("Host"); }
  // First value of a query parameter, empty when absent.
  std::string Query(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
  const Values& QueryValues() const;
  // Form-encoded body values (POST, PUT, PATCH with the form content type).
  const Values& PostForm() const;
  // First value of the key in the posted form, else in the query.
  std::string FormValue(std::string_view key) const;
  // Value of the first cookie with this name.
  std::optional<std::string> Cookie(std::string_view name) const;
  // Values of every cookie with this name, in the order sent.
  std::vector<std::string> CookieValues(std::string_view name) const;
  // Value of a path parameter that the router matched, empty when absent.
  std::string_view Param(std::string_view name) const;
  // True when the request asks for a websocket upgrade.
  bool IsWebSocketUpgrade() const;
  // Replaces the query (without "?") in `raw_query` and `target`; QueryValues reads it anew.
  void SetRawQuery(std::string query);
  // Empties the request for the next one read on the same connection. Strings keep their
  // storage, except a body that grew large, which is given back.
  void Clear();

 private:
  mutable std::optional<Values> query_;
  mutable std::optional<Values> post_form_;
};

// Writes a chunked answer after the handler has returned. Safe to use from any thread.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Bytes queued and not yet handed to the connection: a writer fed faster than the client
  // reads waits for OnDrained before it writes more, so memory stays bounded.
  virtual std::size_t Queued() const { return 0; }
  // Called once, on the connection's I/O thread, when the queue is next empty (at once when
  // it is empty now); once the server has ended, at once on the calling thread.
  virtual void OnDrained(std::function<void()> callback) { callback(); }
  // Queues one piece of the body; false once the stream is closed or the peer has gone.
  virtual bool Write(std::string data) = 0;
  // Ends the answer; the connection is closed after the queued pieces are sent.
  virtual void Close() = 0;
  // Ends a chunked answer with these trailer fields after its last piece (a field with a
  // malformed name or value is left out; a stream of fixed length sends none). Announcing
  // them in a "Trailer" header is the caller's business.
  virtual void CloseWithTrailers(Headers trailers) {
    (void)trailers;
    Close();
  }
  // Ends the answer as broken: the pieces queued go out, then the connection is closed without
  // the end of the body, so that the client cannot take what it got for the whole answer.
  virtual void Abort() { Close(); }
  virtual bool Closed() const = 0;
  // Called once when the stream ends, by Close or because the peer went away.
  virtual void OnClose(std::function<void()> callback) = 0;
};

// One accepted websocket connection. Safe to use from any thread.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues a text message; false once the connection is closed or its server has ended.
  virtual bool Send(std::string text) = 0;
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
};

struct WebSocketHandlers {
  // Called once the handshake is done, before any message is delivered.
  std::function<void(std::shared_ptr<WebSocket>)> on_open;
  // Called for every text or binary message, on a worker, one message at a time per connection.
  std::function<void(WebSocket&, std::string message)> on_message;
  // Called once when the connection ends.
  std::function<void()> on_close;
  // Sub-protocol to name in the handshake answer (empty: none).
  std::string subprotocol;
};

// Told once, on the connection's I/O thread, when the client closes its connection before the
// answer given later went (AnswerCompletion::OnClientGone): an object that already lives as
// long as its work, watched without a callback of its own to make.
class ClientGoneListener {
 public:
  virtual ~ClientGoneListener() = default;
  virtual void OnClientLeft() = 0;
};

// An answer that the handler completes after it has returned (Response::AnswerLater): after a
// call to another server made on the I/O thread's loop, say, or after work handed to a worker.
// Until Complete, the connection reads no further request (pipelined requests wait their turn
// in order) and watches for the client leaving.
class AnswerCompletion {
 public:
  virtual ~AnswerCompletion() = default;
  // Sends the answer as the Response holds it by now (a status and body, a stream, a websocket).
  // Once, from any thread, after the last change to the Response. A completion let go without
  // Complete answers 500. Once the server has ended (the connection has gone with it), both
  // do nothing.
  virtual void Complete() = 0;
  // Runs `work` on one of the server's workers; false (nothing run) when their queue is full or
  // the server has ended.
  virtual bool RunOnWorker(std::function<void()> work) = 0;
  // Whether the client has closed its connection meanwhile, or the server has ended (the
  // answer then goes nowhere).
  virtual bool ClientGone() const = 0;
  // Called once, on the connection's I/O thread, when the client closes its connection before
  // Complete; at once when it already has or the server has ended.
  virtual void OnClientGone(std::function<void()> callback) = 0;
  // The same for a listener, told only while it still exists: the completion does not keep it.
  virtual void OnClientGone(std::weak_ptr<ClientGoneListener> listener) {
    OnClientGone([listener = std::move(listener)] {
      if (auto alive = listener.lock()) alive->OnClientLeft();
    });
  }
};

// How a streamed answer is framed (Response::StartStream).
struct StreamOptions {
  // Set: the body is exactly this long and goes out as written, with this Content-Length;
  // unset: chunked.
  std::optional<std::uint64_t> content_length;
  // The connection carries the next request once the stream has ended, as the client allows
  // (a HEAD request then gets the head alone). A stream that ends short of its length closes
  // the connection. Off: the connection closes after the stream.
  bool keep_alive = false;
};

class Response {
 public:
  // After the answer is fixed, the headers as sent are kept apart before the first change.
  Headers& Header() {
    if (committed_ && !sent_kept_) {
      sent_headers_ = headers_;
      sent_kept_ = true;
    }
    return headers_;
  }
  const Headers& Header() const { return headers_; }
  // Fixes the status (and the headers); only the first call counts.
  void WriteHeader(int status);
  // Appends to the body; fixes the status (200 unless set) and the headers on the first call.
  void Write(std::string_view data);
  // Write for bytes the caller gives up: a first piece becomes the body itself, uncopied.
  void WriteOwned(std::string&& data);
  // The body's storage, empty, for a caller that fills it and hands it back with WriteOwned
  // (the connection keeps it for its next answers); a fresh string once something is written.
  std::string TakeBodyStorage();
  // Sets the body to `length` bytes from `offset` of bytes that others hold too (a file kept
  // in memory, an answer kept for many requests), without copying them; fixes the status and
  // the headers like Write. A later Write appends after them, still without copying them.
  void WriteShared(std::shared_ptr<const std::string> bytes, std::size_t offset = 0,
                   std::size_t length = std::string::npos);
  // Like WriteShared, for bytes kept in a sealed in-memory file: on a plain connection the
  // kernel sends them from the file (sendfile), without copying them through the process;
  // over TLS, and to Body() and BodyParts(), they are read through the file's mapping.
  void WriteSharedFile(std::shared_ptr<const files::SealedMemoryFile> file);
  // The file the shared part of BodyParts() lies in; null when that part is plain memory.
  const files::SealedMemoryFile* SharedFile() const { return shared_file_.get(); }
  bool Written() const { return committed_; }
  int Status() const { return status_; }
  // The body as one piece: shared bytes with bytes written after them are joined (copied)
  // here, once per answer.
  std::string_view Body() const;
  // The body as it goes out, without copying: the shared bytes (empty when there are none)
  // and the bytes written (after them).
  std::array<std::string_view, 2> BodyParts() const {
    return {HasShared() ? shared_view_ : std::string_view(), std::string_view(body_)};
  }
  // The headers as they were when the answer was fixed (the current ones before that).
  const Headers& SentHeaders() const { return sent_kept_ ? sent_headers_ : headers_; }

  // Turns the answer into a chunked stream: once the handler returns, the status and the
  // headers are sent and `start` is called with the writer. `start` must not block.
  void StartStream(std::function<void(std::shared_ptr<StreamWriter>)> start);
  void StartStream(std::function<void(std::shared_ptr<StreamWriter>)> start,
                   StreamOptions options);
  const StreamOptions& StreamFraming() const { return stream_options_; }
  bool Streaming() const { return static_cast<bool>(stream_start_); }
  std::function<void(std::shared_ptr<StreamWriter>)>& StreamStart() { return stream_start_; }

  // Accepts a websocket upgrade request: once the handler returns, the handshake is answered
  // and the handlers take over the connection. False when the request is no upgrade request.
  bool AcceptWebSocket(const Request& request, WebSocketHandlers handlers);
  bool Upgrading() const { return websocket_.has_value(); }

  // Switches the connection to another protocol: once the handler returns (or the answer is
  // completed later), the head goes out as the answer holds it (the status, 101 unless set,
  // and the headers; no body), and `take` is given the client's raw connection, on its I/O
  // thread. The server reads no further request from it.
  void SwitchProtocols(std::function<void(std::shared_ptr<RawConnection>)> take) {
    switch_ = std::move(take);
  }
  bool Switching() const { return static_cast<bool>(switch_); }
  std::function<void(std::shared_ptr<RawConnection>)>& SwitchTaker() { return switch_; }
  std::optional<WebSocketHandlers>& WebSocketHandlersSlot() { return websocket_; }

  // Makes this answer one the handler completes later: the connection sends nothing when the
  // handler returns, and waits for the completion. Null when whoever runs the handler cannot
  // wait (a Response made by hand). Calling it again gives the same completion and hands the
  // duty to complete it to the new caller: one that called it before tells by
  // AnswerLaterCalls() that a later step has taken the answer over.
  std::shared_ptr<AnswerCompletion> AnswerLater();
  bool AnsweringLater() const { return answering_later_; }
  // Whether AnswerLater can give a completion (asked before work that will need one begins).
  bool CanAnswerLater() const {
    return answering_later_ || static_cast<bool>(make_completion_);
  }
  int AnswerLaterCalls() const { return answer_later_calls_; }
  // For the server: how AnswerLater makes a completion (kept across Reset).
  void AllowAnswerLater(std::function<std::shared_ptr<AnswerCompletion>()> make) {
    make_completion_ = std::move(make);
  }

  // Clears everything, as for a fresh answer.
  void Reset();

 private:
  void Commit(int status);
  bool HasShared() const { return shared_body_ || shared_file_; }

  int status_ = 200;
  bool committed_ = false;
  bool sent_kept_ = false;
  Headers headers_;
  Headers sent_headers_;
  std::string body_;
  std::shared_ptr<const std::string> shared_body_;
  std::shared_ptr<const files::SealedMemoryFile> shared_file_;  // or the file holding them
  std::string_view shared_view_;  // the part of *shared_body_ that is the body; body_ follows
  mutable std::string joined_;    // Body() of a shared body with bytes written after it
  std::function<void(std::shared_ptr<StreamWriter>)> stream_start_;
  StreamOptions stream_options_;
  std::optional<WebSocketHandlers> websocket_;
  std::function<void(std::shared_ptr<RawConnection>)> switch_;
  std::function<std::shared_ptr<AnswerCompletion>()> make_completion_;
  std::weak_ptr<AnswerCompletion> completion_;
  bool answering_later_ = false;
  int answer_later_calls_ = 0;
};

// The standard reason phrase of a status code ("Not Found"), empty for unknown codes.
using httpstatus::StatusText;

using Handler = std::function<void(Request&, Response&)>;

}  // namespace orv::platform::http
