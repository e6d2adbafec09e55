#pragma once
// Synchronous Redis client: single node, sentinel-watched master, or cluster.
//
//   redis::Options options;
//   options.addrs = {"127.0.0.1:6379"};
//   options.read_timeout = std::chrono::seconds(2);
//   auto client = redis::NewClient(options);
//   auto value = client->Do({"GET", "k"});          // Reply, or Error (ErrorKind::kRemote for
//   -ERR) auto replies = client->Pipeline({{"SET", "a", "1"}, {"INCR", "a"}}); auto results =
//   client->Transaction({{"INCR", "n"}, {"EXPIRE", "n", "60"}});
//
// Every call blocks the calling thread for at most the configured time limits (subscriptions
// wait without limit). Clients are safe to share between threads; each keeps a small pool of
// connections per node. Constructing a client never fails and opens nothing: connection
// problems show up as the error of the first call that needs the server.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/redis/errors.hpp"
#include "platform/redis/options.hpp"
#include "platform/redis/reply.hpp"

namespace orv::platform::redis {

// One item of a subscription.
struct Message {
  enum class Kind { Subscribe, Unsubscribe, Message, PMessage, Pong, Error, Other };
  Kind kind = Kind::Other;
  std::string channel;
  std::string pattern;     // PMessage only
  std::string payload;     // Message/PMessage: the data; Error: the error text
  std::int64_t count = 0;  // Subscribe/Unsubscribe: subscriptions left on the connection
};

// A subscribed connection of its own. Receive() may block in one thread while another calls
// Close(); destroy it only when no Receive() is running.
class Subscription {
 public:
  virtual ~Subscription() = default;
  // Waits without time limit for the next item. An error means the connection is gone.
  virtual Result<Message> Receive() = 0;
  // Ends the subscription; a blocked Receive() returns ErrorKind::kClosed. Safe from any thread.
  virtual void Close() = 0;
};

class Client {
 public:
  enum class Kind { Single, Sentinel, Cluster };

  virtual ~Client() = default;
  virtual Kind kind() const = 0;

  // One command. Error replies come back as errors of kind ErrorKind::kRemote; a nil reply is a
  // Reply of type Nil, not an error.
  virtual Result<Reply> Do(const Command& command) = 0;
  // Several commands in one round trip per node; one reply per command, in order (error
  // replies included as replies). Fails only when the transport does.
  virtual Result<std::vector<Reply>> Pipeline(std::span<const Command> commands) = 0;
  // Pipeline with one reply per command written over `replies[i]` (as many as commands): a
  // caller that keeps the replies between calls has their storage reused. On failure the
  // replies hold nothing meaningful.
  virtual Status PipelineInto(std::span<const Command> commands, std::span<Reply> replies) {
    if (replies.size() != commands.size())
      return Fail("redis: pipeline given room for the wrong count of replies",
                  ErrorKind::kInvalidArgument);
    auto got = Pipeline(commands);
    if (!got) return std::unexpected(got.error());
    if (got->size() != replies.size())
      return Fail("redis: unexpected pipeline reply", ErrorKind::kProtocol);
    for (std::size_t i = 0; i < replies.size(); ++i) replies[i] = std::move((*got)[i]);
    return Ok();
  }
  // MULTI, the commands, EXEC: the replies of EXEC. An aborted transaction is an error.
  // A cluster runs it only when every key of every command lies in one slot.
  virtual Result<std::vector<Reply>> Transaction(std::span<const Command> commands) = 0;
  // SUBSCRIBE on a connection of its own (channels are cluster-wide on a cluster).
  virtual Result<std::unique_ptr<Subscription>> Subscribe(
      const std::vector<std::string>& channels) = 0;
  // Clients of every master: one per master node of a cluster, this client otherwise. For
  // commands that work on a whole node's key space (SCAN, KEYS, FLUSHDB, DBSIZE).
  virtual Result<std::vector<std::shared_ptr<Client>>> Masters() = 0;

  Result<Reply> Do(std::initializer_list<std::string> command) { return Do(Command(command)); }
  Result<std::vector<Reply>> Pipeline(std::initializer_list<Command> commands) {
    return Pipeline(std::span<const Command>(commands.begin(), commands.size()));
  }
  Result<std::vector<Reply>> Transaction(std::initializer_list<Command> commands) {
    return Transaction(std::span<const Command>(commands.begin(), commands.size()));
  }
};

// A single node at options.addrs[0] ("127.0.0.1:6379" when empty; further addresses ignored).
std::shared_ptr<Client> NewClient(const Options& options);
// The master named options.master_name, found through the sentinels at options.addrs
// ("127.0.0.1:26379" when empty) and followed across fail-overs.
std::shared_ptr<Client> NewFailoverClient(const Options& options);
// A cluster seeded from options.addrs ("127.0.0.1:6379" when empty); options.db is ignored.
std::shared_ptr<Client> NewClusterClient(const Options& options);

}  // namespace orv::platform::redis
