#pragma once
// A Redis connection driven by the event loop of an I/O thread instead of a blocked thread:
// the commands of many callers are queued, written together once per turn of the loop (once
// per few turns while each turn finds more callers), and each caller is called back with its
// replies, in the order the commands were sent. Plain TCP to a single node only (TLS,
// sentinel and cluster clients stay with the blocking client).
//
//   PipelinedConnection redis(io_context, params);          // opens nothing yet
//   redis.Send(commands, replies, waiter);                   // on the loop's thread
//   ... waiter->Replied(Ok()) later on the same thread, `replies` filled
//
// The connection is dialled when first needed and again after it broke, with the same time
// limits and errors as the blocking connection: a dial, AUTH or SELECT that fails fails the
// callers waiting then with kUnavailable, a reply that does not come within the read limit
// (counted from its write, or from the last reply bytes read when the server is still
// answering the batches ahead of it) with kTimeout, a broken connection with kConnectionLost. While an address keeps refusing,
// dials are spaced out as the pool spaces them; callers wait for the next dial meanwhile.
// Everything but construction and destruction runs on the thread that runs the context.
#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/redis/connection.hpp"
#include "platform/redis/reply.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::platform::redis {

class PipelinedConnection {
 public:
  // Told once that the replies of its commands are in place (Ok), or why they never will be.
  class Waiter {
   public:
    virtual ~Waiter() = default;
    virtual void Replied(Status status) = 0;
  };

  // `params` without TLS (a TLS setting is refused by every Send with kInvalidArgument).
  PipelinedConnection(boost::asio::io_context& context, ConnectParams params);
  // Closes the socket; waiters still waiting are let go without being called (the loop may
  // have stopped: nothing is run from here).
  ~PipelinedConnection();
  PipelinedConnection(const PipelinedConnection&) = delete;
  PipelinedConnection& operator=(const PipelinedConnection&) = delete;

  // Queues `commands`; their replies are written over `replies` (as many as commands, kept
  // alive by the waiter) and then `waiter` is called, on this thread, never from within Send.
  void Send(std::span<const Command> commands, std::span<Reply> replies,
            std::shared_ptr<Waiter> waiter);
  // The same with the commands already in RESP form (AppendCommand), one reply for each.
  void SendEncoded(std::string_view commands, std::span<Reply> replies,
                   std::shared_ptr<Waiter> waiter);
  // Ends the connection: every waiter still waiting is called with kClosed; a later Send
  // dials again.
  void Close();
  // Batches sent and not yet answered (tests).
  std::size_t Waiting() const;
  // How many times queued commands have been handed to the socket together (tests).
  std::size_t Flushes() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orv::platform::redis
