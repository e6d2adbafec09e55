#pragma once
// The client of one node over its pool; also the building block of the sentinel and cluster
// clients, which need the raw replies (MOVED, ASK, READONLY) that Do() turns into errors.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/redis/client.hpp"
#include "platform/redis/pool.hpp"

namespace orv::platform::redis {

// Options with every zero replaced by the client's default.
Options WithDefaults(Options options);
ConnectParams ParamsFor(const Options& options, std::string address,
                        std::shared_ptr<TlsContext> tls, bool select_db);
PoolLimits LimitsFor(const Options& options);

// Interprets the raw replies of MULTI, the queued commands and EXEC.
Result<std::vector<Reply>> ExecResult(std::vector<Reply>& raw);
// Turns a subscription item into a Message.
Message ToMessage(Reply reply);

class NodeClient : public Client, public std::enable_shared_from_this<NodeClient> {
 public:
  struct Framing {
    bool asking = false;  // ASKING first (cluster slot being imported)
    bool multi = false;   // wrap in MULTI ... EXEC
  };

  NodeClient(ConnectParams params, PoolLimits limits);

  Kind kind() const override { return Kind::Single; }
  Result<Reply> Do(const Command& command) override;
  Result<std::vector<Reply>> Pipeline(std::span<const Command> commands) override;
  Status PipelineInto(std::span<const Command> commands, std::span<Reply> replies) override;
  Result<std::vector<Reply>> Transaction(std::span<const Command> commands) override;
  Result<std::unique_ptr<Subscription>> Subscribe(
      const std::vector<std::string>& channels) override;
  Result<std::vector<std::shared_ptr<Client>>> Masters() override;

  // Every reply as the server sent it, framing replies included (ASKING's, MULTI's...).
  Result<std::vector<Reply>> Exchange(std::span<const Command* const> commands, Framing framing);
  Result<std::vector<Reply>> Exchange(std::span<const Command> commands, Framing framing);
  // A fresh connection outside the pool (for sentinel watches).
  Result<std::unique_ptr<Connection>> OpenDedicated() const { return pool_.OpenDedicated(); }
  const std::string& address() const { return pool_.address(); }

 private:
  // Runs `exchange` (queue commands on the connection, exchange them) on a pooled
  // connection. One taken from the idle ones that the server had closed meanwhile fails
  // without the server having seen the commands: they are sent again on the next one (or a
  // new one), so that a restarted server costs no call its answer.
  template <class Run>
  Status OnLiveConnection(Run&& exchange);

  Pool pool_;
};

// A subscription that owns its connection.
std::unique_ptr<Subscription> MakeSubscription(std::unique_ptr<Connection> conn);

}  // namespace orv::platform::redis
