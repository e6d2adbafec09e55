// Sentinel-watched master: the sentinels name the master; the client follows a fail-over both
// when a sentinel announces it (+switch-master) and when the old master stops working.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "platform/redis/node_client.hpp"

namespace orv::platform::redis {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class FailoverClient : public Client {
 public:
  // Sentinels keep the timeouts and TLS settings of the data nodes, but not the password or
  // database. select_db is false for them and true for the master built in Install.
  explicit FailoverClient(Options options)
      : options_(WithDefaults(std::move(options))), tls_(MakeTlsContext(options_.tls)) {
    if (options_.addrs.empty()) options_.addrs = {"127.0.0.1:26379"};
    // Sentinels take neither the data password nor a database.
    Options sentinel = options_;
    sentinel.password.clear();
    sentinel.db = 0;
    sentinel.pool_size = 2;
    for (const auto& address : options_.addrs) {
      sentinels_.push_back(std::make_shared<NodeClient>(ParamsFor(sentinel, address, tls_, false),
                                                        LimitsFor(sentinel)));
    }
  }

  // Stop is requested before mu_ is taken. Watch tests for stop under the same lock before it
  // publishes watch_, so either it sees the request and leaves, or its subscription is already in
  // watch_ and gets closed here, which ends a blocked Receive. Without that pairing the join could
  // wait on a Receive nobody interrupts.
  ~FailoverClient() override {
    watcher_.request_stop();
    {
      std::lock_guard lock(mu_);
      if (watch_ != nullptr) watch_->Close();
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

  Kind kind() const override { return Kind::Sentinel; }

  Result<Reply> Do(const Command& command) override {
    const Command* one = &command;
    // Uses Exchange, not the node's own Do, so that a READONLY reply reaches OnMaster as a reply.
    // It becomes an error only afterwards.
    auto raw = OnMaster([&](NodeClient& node) {
      return node.Exchange(std::span<const Command* const>(&one, 1), {});
    });
    if (!raw) return std::unexpected(raw.error());
    Reply& reply = raw->front();
    if (reply.IsError()) return Fail(std::move(reply.str), ErrorKind::kRemote);
    return std::move(reply);
  }

  Result<std::vector<Reply>> Pipeline(std::span<const Command> commands) override {
    if (commands.empty()) return std::vector<Reply>{};
    return OnMaster([&](NodeClient& node) { return node.Exchange(commands, {}); });
  }

  Result<std::vector<Reply>> Transaction(std::span<const Command> commands) override {
    // The replies include those of MULTI and EXEC. A write refused while being queued therefore
    // shows up in OnMaster's scan before ExecResult reduces the replies to the commands' own.
    auto raw = OnMaster([&](NodeClient& node) { return node.Exchange(commands, {.multi = true}); });
    if (!raw) return std::unexpected(raw.error());
    return ExecResult(*raw);
  }

  Result<std::unique_ptr<Subscription>> Subscribe(
      const std::vector<std::string>& channels) override {
    // The subscription stays with the master found here and is not moved by a later fail-over; the
    // caller has to subscribe again when Receive fails.
    auto master = Master();
    if (!master) return std::unexpected(master.error());
    auto sub = (*master)->Subscribe(channels);
    if (!sub) Forget(*master, sub.error());
    return sub;
  }

  Result<std::vector<std::shared_ptr<Client>>> Masters() override {
    auto master = Master();
    if (!master) return std::unexpected(master.error());
    return std::vector<std::shared_ptr<Client>>{*master};
  }

 private:
  // Runs `call` on the current master. A master that cannot be reached or has become a
  // replica is forgotten, so the next call asks the sentinels again; when the connection
  // could not even be opened, nothing was sent and the call is tried at once on the master
  // the sentinels name now.
  template <class Call>
  Result<std::vector<Reply>> OnMaster(Call call) {
    auto master = Master();
    if (!master) return std::unexpected(master.error());
    auto replies = call(**master);
    if (!replies) {
      Forget(*master, replies.error());
      // A lost connection is not retried, since the commands may already have run on the server
      // and a second INCR would count twice.
      if (!replies.error().Is(ErrorKind::kUnavailable)) return replies;
      auto next = Master();
      // If the sentinels still name the address that just failed, or cannot be asked, the caller
      // gets the first error rather than a second attempt.
      if (!next || (*next)->address() == (*master)->address()) return replies;
      replies = call(**next);
      if (!replies) Forget(*next, replies.error());
      return replies;
    }
    // The READONLY reply still goes back to the caller; only later calls reach the new master. One
    // such reply is enough to forget the node.
    for (const auto& reply : *replies) {
      if (reply.IsError() && StartsWith(reply.str, "READONLY")) {
        Forget(*master, MakeError(ErrorKind::kRemote, reply.str));
        break;
      }
    }
    return replies;
  }

  void Forget(const std::shared_ptr<NodeClient>& node, const Error& why) {
    // Other kinds, such as a timeout or an invalid argument, do not show that the master has
    // changed, so it is kept.
    if (!why.Is(ErrorKind::kUnavailable) && !why.Is(ErrorKind::kConnectionLost) &&
        !why.Is(ErrorKind::kRemote))
      return;
    std::lock_guard lock(mu_);
    // Compares the node itself, so a late failure on an old master cannot drop the one the watcher
    // has installed since.
    if (master_ == node) master_.reset();
  }

  Result<std::shared_ptr<NodeClient>> Master() {
    {
      std::lock_guard lock(mu_);
      if (master_) return master_;
    }
    // Asked without holding mu_, because AskSentinels takes that mutex itself and waits on the
    // network. Several callers may ask at once; Install then lets them share one client per
    // address.
    auto address = AskSentinels();
    if (!address) return std::unexpected(address.error());
    return Install(*address);
  }

  std::shared_ptr<NodeClient> Install(const std::string& address) {
    std::lock_guard lock(mu_);
    // An unchanged address keeps the client and its pooled connections. A replaced client lives on
    // until the calls holding it finish.
    if (!master_ || master_->address() != address) {
      master_ = std::make_shared<NodeClient>(ParamsFor(options_, address, tls_, true),
                                             LimitsFor(options_));
    }
    // The watcher starts with the first master found, so a client that never found one has no
    // thread. Watch's own calls to Install find it already running.
    if (!watcher_.joinable()) {
      watcher_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
    }
    return master_;
  }

  std::vector<std::shared_ptr<NodeClient>> Sentinels() {
    // Returns a copy, because PreferSentinel may reorder the list while a caller is still going
    // through it.
    std::lock_guard lock(mu_);
    return sentinels_;
  }

  // The first sentinel that knows the master answers; it is asked first next time.
  Result<std::string> AskSentinels() {
    Error last = MakeError(ErrorKind::kUnavailable, "redis: no sentinel address");
    for (const auto& sentinel : Sentinels()) {
      auto reply = sentinel->Do({"SENTINEL", "get-master-addr-by-name", options_.master_name});
      if (!reply) {
        last = MakeError(ErrorKind::kUnavailable,
                         "redis: sentinel " + sentinel->address() + ": " + reply.error().message);
        continue;
      }
      // An unknown master name gets a null reply instead of a host and port pair; the next
      // sentinel may still know it.
      if (!reply->IsArray() || reply->elements.size() != 2) {
        last = MakeError(ErrorKind::kUnavailable, "redis: sentinel " + sentinel->address() +
                                                      " does not know master \"" +
                                                      options_.master_name + "\"");
        continue;
      }
      PreferSentinel(sentinel);
      const std::string& host = reply->elements[0].str;
      const std::string& port = reply->elements[1].str;
      // An IPv6 host needs brackets: "::1" and "6379" give "[::1]:6379". Watch builds addresses
      // the same way, as Install compares them as text.
      return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
    }
    return std::unexpected(last);
  }

  void PreferSentinel(const std::shared_ptr<NodeClient>& sentinel) {
    std::lock_guard lock(mu_);
    auto it = std::find(sentinels_.begin(), sentinels_.end(), sentinel);
    // Moves one sentinel to the front and keeps the order of the rest: a, b, c becomes b, a, c
    // when b answered.
    if (it != sentinels_.end()) std::rotate(sentinels_.begin(), it, it + 1);
  }

  // Listens for "+switch-master <name> <old ip> <old port> <new ip> <new port>" on one
  // sentinel after another until the client is destroyed.
  void Watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (const auto& sentinel : Sentinels()) {
        if (stop.stop_requested()) return;
        auto sub = sentinel->Subscribe({"+switch-master"});
        if (!sub) continue;
        {
          std::lock_guard lock(mu_);
          if (stop.stop_requested()) return;
          watch_ = sub->get();
        }
        // A switch may have happened before this subscription existed.
        if (auto address = AskSentinels()) Install(*address);
        for (;;) {
          auto message = (*sub)->Receive();
          if (!message) break;
          // Skips the confirmation of the subscription itself.
          if (message->kind != Message::Kind::Message) continue;
          std::istringstream fields(message->payload);
          std::string name, old_host, old_port, host, port;
          if (fields >> name >> old_host >> old_port >> host >> port &&
              name == options_.master_name) {
            Install(host.find(':') != std::string::npos ? "[" + host + "]:" + port
                                                        : host + ":" + port);
          }
        }
        // Cleared before sub is destroyed at the end of this pass, or the destructor could close a
        // dangling pointer.
        std::lock_guard lock(mu_);
        watch_ = nullptr;
      }
      std::unique_lock lock(mu_);
      // The predicate stays false, so this pauses a full second between rounds unless stop is
      // requested, which keeps unreachable sentinels from being tried in a tight loop.
      wake_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    }
  }

  Options options_;
  std::shared_ptr<TlsContext> tls_;
  std::mutex mu_;  // guards master_, sentinels_, watch_
  std::condition_variable_any wake_;
  std::vector<std::shared_ptr<NodeClient>> sentinels_;
  std::shared_ptr<NodeClient> master_;
  // Not owned: points at the subscription held by Watch while it listens, null otherwise.
  Subscription* watch_ = nullptr;
  std::jthread watcher_;  // declared last: stopped before the members it uses go away
};

}  // namespace

std::shared_ptr<Client> NewFailoverClient(const Options& options) {
  return std::make_shared<FailoverClient>(options);
}

}  // namespace orv::platform::redis
