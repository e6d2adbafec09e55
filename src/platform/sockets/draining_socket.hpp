#pragma once
// The TCP socket of a connection, whose reads tell the event loop when they have emptied the
// socket (for the HTTP server's connections and the pipelined Redis connection).
//
// The event loop tries a read at once, before it waits for the socket to become readable, for
// as long as it believes the socket may hold data; it stops believing so only when a read has
// found the end of the stream. On a kept-alive connection the next request is read right after
// the answer has gone out, before the client can have sent it: that first try fails with
// "would block" on every request, one wasted system call each. A read here asks the kernel,
// with the bytes, how many are left behind them (TCP_INQ, no extra system call); when none
// are, the socket is empty and the next read waits for readiness straight away. Readiness is
// edge-triggered: bytes that arrive after that read raise an event, and the event makes the
// loop try again, so nothing waits unseen.
//
// The length of the read alone does not tell: a client that sends its last bytes and closes
// at once can have both arrive as one event, and a read shorter than its buffer takes the
// bytes and leaves the close, for which no other event comes. The kernel counts a close not
// yet read as something left, so that read does not call the socket empty. Where the count is
// not given, every read leaves the socket as possibly not empty (the next read tries at once).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

namespace orv::platform::sockets {

namespace draining {

namespace asio = boost::asio;
namespace ad = boost::asio::detail;

// What the socket's operations share: the handler with its work, and the completion that calls
// the handler with what the operation binds to it (`Op::Bound`).
template <class Op, class Handler, class IoExecutor>
class HandlerOp : public ad::reactor_op {
 protected:
  HandlerOp(perform_func_type perform, Handler& handler, const IoExecutor& io_ex)
      : ad::reactor_op(boost::system::error_code(), perform, &HandlerOp::DoComplete),
        handler_(std::move(handler)),
        work_(handler_, io_ex) {}

  Handler handler_;

 private:
  static void DoComplete(void* owner, ad::operation* base, const boost::system::error_code&,
                         std::size_t) {
    auto* o = static_cast<Op*>(base);
    HandlerOp* shared = o;
    typename Op::ptr p = {std::addressof(shared->handler_), o, o};
    ad::handler_work<Handler, IoExecutor> w(std::move(shared->work_));
    // The handler is moved out before the operation's memory is given back: it may own that
    // memory.
    auto handler = o->Bound();
    p.h = std::addressof(handler.handler_);
    p.reset();
    if (owner) {
      ad::fenced_block b(ad::fenced_block::half);
      w.complete(handler, handler.handler_);
    }
  }

  ad::handler_work<Handler, IoExecutor> work_;
};

// A read of up to `buffer.size()` bytes whose readiness the reactor gives up after a short read.
// Completes with (error_code, bytes read).
template <class Handler, class IoExecutor>
class ReadOp : public HandlerOp<ReadOp<Handler, IoExecutor>, Handler, IoExecutor> {
  using Base = HandlerOp<ReadOp, Handler, IoExecutor>;

 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(ReadOp);

  // `done`: set once the read has ended (see DrainingSocket::NoteReadsIn); may be null.
  ReadOp(int socket, asio::mutable_buffer buffer, bool* done, Handler& handler,
         const IoExecutor& io_ex)
      : Base(&ReadOp::DoPerform, handler, io_ex), socket_(socket), buffer_(buffer), done_(done) {}

  ad::binder2<Handler, boost::system::error_code, std::size_t> Bound() {
    return {this->handler_, this->ec_, this->bytes_transferred_};
  }

 private:
  using status = ad::reactor_op::status;

  static status DoPerform(ad::reactor_op* base) {
    auto* o = static_cast<ReadOp*>(base);
    const status result = Perform(o);
    if (result != ad::reactor_op::not_done && o->done_) *o->done_ = true;
    return result;
  }

  static status Perform(ReadOp* o) {
    iovec piece{o->buffer_.data(), o->buffer_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
      got = ::recvmsg(o->socket_, &message, 0);
    } while (got < 0 && errno == EINTR);
    o->bytes_transferred_ = 0;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ad::reactor_op::not_done;  // nothing there yet
      o->ec_ = boost::system::error_code(errno, asio::error::get_system_category());
      return ad::reactor_op::done;
    }
    if (got == 0) {
      // The end of the stream; a later read finds it again.
      o->ec_ = asio::error::eof;
      return ad::reactor_op::done;
    }
    o->ec_ = {};
    o->bytes_transferred_ = static_cast<std::size_t>(got);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_TCP && c->cmsg_type == TCP_CM_INQ) {
        int left = 0;
        std::memcpy(&left, CMSG_DATA(c), sizeof left);
        return left == 0 ? ad::reactor_op::done_and_exhausted : ad::reactor_op::done;
      }
    }
    return ad::reactor_op::done;  // not told: the socket may hold more
  }

  int socket_;
  asio::mutable_buffer buffer_;
  bool* done_;
};

// A look at the socket that takes nothing: it ends once a byte or the end of the stream can be
// read. Queued like a read, it needs no change of the socket's registration with the event
// loop, and a socket the last read emptied is not even looked at until its next event.
// Completes with (error_code).
template <class Handler, class IoExecutor>
class PeekOp : public HandlerOp<PeekOp<Handler, IoExecutor>, Handler, IoExecutor> {
  using Base = HandlerOp<PeekOp, Handler, IoExecutor>;

 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(PeekOp);

  PeekOp(int socket, Handler& handler, const IoExecutor& io_ex)
      : Base(&PeekOp::DoPerform, handler, io_ex), socket_(socket) {}

  ad::binder1<Handler, boost::system::error_code> Bound() { return {this->handler_, this->ec_}; }

 private:
  using status = ad::reactor_op::status;

  static status DoPerform(ad::reactor_op* base) {
    auto* o = static_cast<PeekOp*>(base);
    char byte;
    ssize_t got;
    do {
      got = ::recv(o->socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ad::reactor_op::not_done;
      o->ec_ = boost::system::error_code(errno, asio::error::get_system_category());
    } else {
      o->ec_ = got == 0 ? boost::system::error_code(asio::error::eof)
                        : boost::system::error_code();
    }
    return ad::reactor_op::done;  // what was looked at is still there for the next read
  }

  int socket_;
};

}  // namespace draining

class DrainingSocket
    : public boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                              boost::asio::io_context::executor_type> {
  using Base = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                boost::asio::io_context::executor_type>;

 public:
  using Socket = Base;
  explicit DrainingSocket(Socket&& accepted) : Base(std::move(accepted)), reactor_(FindReactor()) {}
  // Not open yet (to be connected).
  explicit DrainingSocket(boost::asio::io_context& context)
      : Base(context), reactor_(FindReactor()) {}
  // The plain socket, for a connection handed over to a protocol of other messages.
  Socket TakeSocket() && { return Socket(static_cast<Base&&>(*this)); }

  // Each read started from now on (also one a TLS stream over the socket starts) clears
  // `*done`, and sets it when it has read bytes, found the end of the stream or failed: before
  // its completion runs, which the event loop may have queued behind other handlers (a read
  // that succeeds at once, when started, always is). `done` outlives every read started.
  void NoteReadsIn(bool* done) { reads_done_ = done; }

  // As the base's, for a single buffer (the only kind a connection reads into). Completes
  // with (error_code, bytes read).
  template <class Handler>
  void async_read_some(const boost::asio::mutable_buffer& buffer, Handler&& handler) {
    using Op = draining::ReadOp<std::decay_t<Handler>, executor_type>;
    namespace ad = boost::asio::detail;
    std::decay_t<Handler> own(std::forward<Handler>(handler));
    const bool is_continuation = boost_asio_handler_cont_helpers::is_continuation(own);
    auto& impl = this->impl_.get_implementation();
    typename Op::ptr p = {std::addressof(own), Op::ptr::allocate(own), nullptr};
    p.p = new (p.v) Op(impl.socket_, buffer, reads_done_, own, get_executor());
    ad::epoll_reactor& reactor = *reactor_;
    if (reads_done_) *reads_done_ = false;
    if (buffer.size() == 0) {
      // Nothing to read into (a TLS stream that has its bytes already, say): done at once.
      if (reads_done_) *reads_done_ = true;
      reactor.post_immediate_completion(p.p, is_continuation);
    } else if (!(impl.state_ & ad::socket_ops::non_blocking) &&
               !ad::socket_ops::set_internal_non_blocking(impl.socket_, impl.state_, true,
                                                          p.p->ec_)) {
      if (reads_done_) *reads_done_ = true;
      reactor.post_immediate_completion(p.p, is_continuation);
    } else {
      AskForWhatIsLeft(impl.socket_);
      reactor.start_op(ad::epoll_reactor::read_op, impl.socket_, impl.reactor_data_, p.p,
                       is_continuation, true);
    }
    p.v = p.p = nullptr;
  }

  // Waits, without reading, until the socket holds bytes or the end of the stream (for a
  // connection that is only watched for its peer leaving). Completes with (error_code): none
  // when bytes wait, eof when the peer has ended its stream, operation_aborted when cancelled.
  // Unlike a wait for readiness, it never changes the socket's registration with the event
  // loop (no system call when the last read emptied the socket).
  template <class Handler>
  void async_peek(Handler&& handler) {
    using Op = draining::PeekOp<std::decay_t<Handler>, executor_type>;
    namespace ad = boost::asio::detail;
    std::decay_t<Handler> own(std::forward<Handler>(handler));
    const bool is_continuation = boost_asio_handler_cont_helpers::is_continuation(own);
    auto& impl = this->impl_.get_implementation();
    typename Op::ptr p = {std::addressof(own), Op::ptr::allocate(own), nullptr};
    p.p = new (p.v) Op(impl.socket_, own, get_executor());
    reactor_->start_op(ad::epoll_reactor::read_op, impl.socket_, impl.reactor_data_, p.p,
                       is_continuation, true);
    p.v = p.p = nullptr;
  }

 private:
  boost::asio::detail::epoll_reactor* FindReactor() {
    return &boost::asio::use_service<boost::asio::detail::epoll_reactor>(
        static_cast<boost::asio::execution_context&>(get_executor().context()));
  }

  // Has the kernel tell each read how many bytes are left behind it; once per socket opened.
  // A socket that refuses reads without the count.
  void AskForWhatIsLeft(int socket) {
    if (socket == asked_) return;
    int on = 1;
    (void)::setsockopt(socket, SOL_TCP, TCP_INQ, &on, sizeof on);
    asked_ = socket;
  }

  // The event loop's, found once: looking a service up takes a lock and a search by type.
  boost::asio::detail::epoll_reactor* reactor_;
  int asked_ = -1;  // the socket TCP_INQ was asked for
  bool* reads_done_ = nullptr;  // see NoteReadsIn
};

}  // namespace orv::platform::sockets
