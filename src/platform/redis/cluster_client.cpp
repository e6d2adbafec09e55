// Cluster client: routes each command to the master of its key's slot, follows MOVED and ASK,
// and reloads the slot map (CLUSTER SLOTS) after the topology changed.
#include <algorithm>
#include <array>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/redis/node_client.hpp"
#include "platform/redis/slots.hpp"

namespace orv::platform::redis {

namespace {

// `slot` and `address` are filled in for Moved and Ask only. Retry carries neither, since it asks
// for a later attempt and names no node.
struct Redirect {
  enum class Kind { None, Moved, Ask, Retry } kind = Kind::None;
  int slot = -1;
  std::string address;
};

// Reads MOVED/ASK/TRYAGAIN/CLUSTERDOWN error replies. An address without host ("":port)
// means the host of the node that answered.
Redirect ParseRedirect(const Reply& reply, const std::string& from) {
  Redirect r;
  if (!reply.IsError()) return r;
  const std::string& text = reply.str;
  auto starts = [&](std::string_view p) { return text.compare(0, p.size(), p) == 0; };
  if (starts("TRYAGAIN") || starts("CLUSTERDOWN")) {
    r.kind = Redirect::Kind::Retry;
    return r;
  }
  const bool moved = starts("MOVED ");
  // The trailing space in both prefixes makes sure a slot number follows the word. Any other error
  // text leaves the kind at None, so callers treat it as the command's own result.
  if (!moved && !starts("ASK ")) return r;
  auto first = text.find(' ');
  auto second = text.find(' ', first + 1);
  if (second == std::string::npos) return r;
  r.slot = std::atoi(text.c_str() + first + 1);
  r.address = text.substr(second + 1);
  if (!r.address.empty() && r.address.front() == ':') {
    auto host = SplitAddress(from);
    if (host) r.address = host->first + r.address;
  }
  r.kind = moved ? Redirect::Kind::Moved : Redirect::Kind::Ask;
  return r;
}

std::string JoinAddress(const std::string& host, std::int64_t port) {
  // An IPv6 host needs brackets to keep its colons apart from the port: "::1" with 6379 gives
  // "[::1]:6379". The result is also the key for nodes and masters, which are matched by plain
  // string comparison.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// Moves the text out of the reply, so the reply's string must not be read afterwards.
Error ReplyError(Reply& reply) { return MakeError(ErrorKind::kRemote, std::move(reply.str)); }

class ClusterClient : public Client {
 public:
  explicit ClusterClient(Options options)
      : options_(WithDefaults(std::move(options))), tls_(MakeTlsContext(options_.tls)) {
    if (options_.addrs.empty()) options_.addrs = {"127.0.0.1:6379"};
  }

  Kind kind() const override { return Kind::Cluster; }

  // Differs from Route in that a final error reply becomes an error result. A command whose keys
  // span slots fails in CommandSlot, before anything is sent.
  Result<Reply> Do(const Command& command) override {
    auto slot = CommandSlot(command);
    if (!slot) return std::unexpected(slot.error());
    auto reply = Route(command, *slot, {});
    if (!reply) return reply;
    if (reply->IsError()) return std::unexpected(ReplyError(*reply));
    return reply;
  }

  // Sends one batch per node and puts each reply back at its command's index. Order holds within a
  // node's batch but not across nodes. An exchange failure returns an error for the whole call,
  // even though batches sent earlier may already have been executed.
  Result<std::vector<Reply>> Pipeline(std::span<const Command> commands) override {
    std::vector<Reply> results(commands.size());
    struct Group {
      std::shared_ptr<NodeClient> node;
      std::vector<std::size_t> indexes;
      std::vector<const Command*> commands;
    };
    std::vector<Group> groups;
    std::vector<std::optional<int>> slots(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      auto slot = CommandSlot(commands[i]);
      if (!slot) {
        // A command without a usable slot gets an error reply in its own position, and the others
        // still run.
        results[i] = Reply::MakeError(slot.error().message);
        continue;
      }
      slots[i] = *slot;
      auto node = NodeForSlot(*slot);
      if (!node) return std::unexpected(node.error());
      // Comparing pointers is enough because Node() hands out one shared client per address.
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const Group& g) { return g.node == *node; });
      if (group == groups.end()) group = groups.insert(groups.end(), Group{*node, {}, {}});
      group->indexes.push_back(i);
      group->commands.push_back(&commands[i]);
    }
    for (auto& group : groups) {
      auto replies = group.node->Exchange(std::span<const Command* const>(group.commands), {});
      if (!replies) {
        NoteFailure(replies.error());
        return std::unexpected(replies.error());
      }
      for (std::size_t k = 0; k < group.indexes.size(); ++k) {
        // The k-th reply belongs to the group's k-th command, and `indexes` maps that back to the
        // caller's position.
        const std::size_t i = group.indexes[k];
        Redirect redirect = ParseRedirect((*replies)[k], group.node->address());
        if (redirect.kind == Redirect::Kind::None) {
          results[i] = std::move((*replies)[k]);
          continue;
        }
        // Moved or being moved: send this one again on its own, following the redirect.
        auto again = Route(commands[i], slots[i], redirect);
        if (!again) return std::unexpected(again.error());
        results[i] = std::move(*again);
      }
    }
    return results;
  }

  Result<std::vector<Reply>> Transaction(std::span<const Command> commands) override {
    std::optional<int> slot;
    std::vector<const Command*> pointers;
    for (const auto& command : commands) {
      auto s = CommandSlot(command);
      if (!s) return std::unexpected(s.error());
      // Commands without a key have no slot and fit anywhere. Those with keys must all agree, and
      // this is checked before anything is sent.
      if (*s && slot && *slot != **s) {
        return Fail("CROSSSLOT Keys in request don't hash to the same slot",
                    ErrorKind::kInvalidArgument);
      }
      if (*s) slot = *s;
      pointers.push_back(&command);
    }
    std::string ask;
    for (int hop = 0;; ++hop) {
      auto node = HopNode(ask, slot);
      if (!node) return std::unexpected(node.error());
      auto raw = (*node)->Exchange(std::span<const Command* const>(pointers),
                                   {.asking = !ask.empty(), .multi = true});
      if (!raw) {
        NoteFailure(raw.error());
        return std::unexpected(raw.error());
      }
      if (!ask.empty()) raw->erase(raw->begin());  // ASKING's +OK
      Redirect redirect;
      // With ASKING's reply gone, two commands give four replies: MULTI, two queue replies, EXEC.
      // Only the queue replies at 1 and 2 are searched. A redirect there means the server refused
      // to queue that command and EXEC aborts, so resending the whole transaction does not apply
      // part of it twice.
      for (std::size_t i = 1; i + 1 < raw->size() && redirect.kind == Redirect::Kind::None; ++i) {
        redirect = ParseRedirect((*raw)[i], (*node)->address());
      }
      if (redirect.kind == Redirect::Kind::None || hop >= options_.max_redirects) {
        return ExecResult(*raw);
      }
      // An ASK holds for one attempt only. Unless the new redirect is another ASK, the next hop
      // goes by the slot map again.
      ask.clear();
      if (!Follow(redirect, ask, hop)) return ExecResult(*raw);
    }
  }

  Result<std::unique_ptr<Subscription>> Subscribe(
      const std::vector<std::string>& channels) override {
    // Messages are broadcast over the cluster bus, so any master serves.
    auto node = NodeForSlot(std::nullopt);
    if (!node) return std::unexpected(node.error());
    return (*node)->Subscribe(channels);
  }

  Result<std::vector<std::shared_ptr<Client>>> Masters() override {
    auto map = Map();
    if (!map) return std::unexpected(map.error());
    std::vector<std::shared_ptr<Client>> masters;
    // These are the same cached node clients that this object uses for its own commands, not fresh
    // ones.
    for (const auto& address : (*map)->masters) masters.push_back(Node(address));
    return masters;
  }

 private:
  // Once published in `map_`, a map is never changed; updates build a new one and swap the
  // pointer. That lets callers read the map they got from Map() without holding the mutex.
  struct SlotMap {
    std::vector<std::string> masters;
    std::array<std::int16_t, kSlotCount> owner;  // index into masters, -1: nobody
    // Zero is a valid index into `masters`, so unowned slots need -1.
    SlotMap() { owner.fill(-1); }
  };

  // One command to the owner of `slot`, starting from an already received redirect when
  // given; error replies come back as replies.
  Result<Reply> Route(const Command& command, std::optional<int> slot, Redirect pending) {
    std::string ask;
    const Command* one = &command;
    for (int hop = 0;; ++hop) {
      if (pending.kind != Redirect::Kind::None) {
        if (hop > options_.max_redirects) {
          return Fail("redis: too many cluster redirects for " + command[0], ErrorKind::kRemote);
        }
        ask.clear();
        Follow(pending, ask, hop);
        pending = {};
      }
      auto node = HopNode(ask, slot);
      if (!node) return std::unexpected(node.error());
      auto raw =
          (*node)->Exchange(std::span<const Command* const>(&one, 1), {.asking = !ask.empty()});
      if (!raw) {
        NoteFailure(raw.error());
        return std::unexpected(raw.error());
      }
      // With ASKING the first reply is its OK and the second is the command's, so the last one is
      // right in both cases.
      Reply reply = std::move(raw->back());
      pending = ParseRedirect(reply, (*node)->address());
      if (pending.kind == Redirect::Kind::None) return reply;
      // With max_redirects at 3, hops 0 to 3 make at most four sends. After that the redirect
      // error itself goes back to the caller as a reply.
      if (hop >= options_.max_redirects) return reply;
    }
  }

  // Acts on a redirect: MOVED updates the map (and asks for a reload), ASK names the node for
  // the next attempt, TRYAGAIN/CLUSTERDOWN waits a little. False when there is nothing to do.
  bool Follow(const Redirect& redirect, std::string& ask, int hop) {
    switch (redirect.kind) {
      case Redirect::Kind::Moved:
        NoteMoved(redirect.slot, redirect.address);
        return true;
      case Redirect::Kind::Ask:
        ask = redirect.address;
        return true;
      case Redirect::Kind::Retry:
        // Marking the map stale before the sleep lets the next hop look for a new owner. The wait
        // grows with the hop: 25 ms, 50 ms, 75 ms. It blocks the calling thread, with no mutex
        // held.
        MarkStale();
        std::this_thread::sleep_for(std::chrono::milliseconds(25 * (hop + 1)));
        return true;
      case Redirect::Kind::None:
        break;
    }
    return false;
  }

  // Returns the cached client for an address, creating it on first use. It locks `mu_`, which is
  // not recursive, so it must not be called with that mutex held.
  std::shared_ptr<NodeClient> Node(const std::string& address) {
    std::lock_guard lock(mu_);
    auto& node = nodes_[address];
    if (!node) {
      node = std::make_shared<NodeClient>(ParamsFor(options_, address, tls_, false),
                                          LimitsFor(options_));
    }
    return node;
  }

  // The node of one hop: the one an ASK redirect named, else the slot's owner.
  Result<std::shared_ptr<NodeClient>> HopNode(const std::string& ask, std::optional<int> slot) {
    if (!ask.empty()) return Node(ask);
    return NodeForSlot(slot);
  }

  Result<std::shared_ptr<NodeClient>> NodeForSlot(std::optional<int> slot) {
    auto map = Map();
    if (!map) return std::unexpected(map.error());
    // Commands without a key go to the first master. The list is never empty here, because
    // ParseSlots rejects a reply that yields no masters and NoteMoved only adds to it.
    if (!slot) return Node((*map)->masters.front());
    const int owner = (*map)->owner[*slot];
    if (owner < 0) {
      // This call fails, but the next one will try a reload and may find an owner.
      MarkStale();
      return Fail("CLUSTERDOWN no node serves slot " + std::to_string(*slot), ErrorKind::kRemote);
    }
    return Node((*map)->masters[owner]);
  }

  void MarkStale() {
    std::lock_guard lock(mu_);
    stale_ = true;
  }

  // These three kinds can mean that the node is gone and another has taken over, so the map is
  // reloaded before later use. The failed command is not resent.
  void NoteFailure(const Error& error) {
    if (error.Is(ErrorKind::kUnavailable) || error.Is(ErrorKind::kConnectionLost) ||
        error.Is(ErrorKind::kTimeout))
      MarkStale();
  }

  void NoteMoved(int slot, const std::string& address) {
    if (slot < 0 || slot >= kSlotCount) return;
    std::lock_guard lock(mu_);
    if (map_) {
      // Other threads may still be reading the current map, so the change goes into a copy.
      auto next = std::make_shared<SlotMap>(*map_);
      auto it = std::find(next->masters.begin(), next->masters.end(), address);
      // Appending keeps the existing indexes in `owner` valid. With masters A and B, a move to an
      // unknown C gives that slot index 2.
      if (it == next->masters.end()) it = next->masters.insert(next->masters.end(), address);
      next->owner[slot] = static_cast<std::int16_t>(it - next->masters.begin());
      map_ = std::move(next);
    }
    stale_ = true;
  }

  // The slot map, reloaded first when marked stale (the old one serves if that fails).
  Result<std::shared_ptr<const SlotMap>> Map() {
    {
      std::lock_guard lock(mu_);
      if (map_ && !stale_) return map_;
    }
    // `mu_` has been released by now, because Refresh locks it itself.
    auto loaded = Refresh();
    std::lock_guard lock(mu_);
    if (map_) return map_;
    // Reading the error is valid here: Refresh succeeds only when `map_` is set, and nothing
    // resets it to null.
    return std::unexpected(loaded.error());
  }

  // `refresh_mu_` is taken before `mu_`, and that order must be kept. `mu_` is dropped during the
  // network calls, so threads can still mark the map stale or fetch nodes meanwhile.
  Status Refresh() {
    std::lock_guard refreshing(refresh_mu_);
    std::vector<std::string> candidates;
    {
      std::lock_guard lock(mu_);
      if (map_ && !stale_) return Ok();  // another thread just did it
      // Against a cluster that keeps failing, reload at most every 100 ms.
      if (map_ && Clock::now() - last_refresh_ < std::chrono::milliseconds(100)) return Ok();
      if (map_) candidates = map_->masters;
      // Stamped before the attempt, so failed reloads count towards the 100 ms limit too. Without
      // any map the limit does not apply.
      last_refresh_ = Clock::now();
    }
    // Known masters are tried first, then the configured seeds, which help when all the known
    // masters have been replaced.
    for (const auto& seed : options_.addrs) {
      if (std::find(candidates.begin(), candidates.end(), seed) == candidates.end()) {
        candidates.push_back(seed);
      }
    }
    Error last = MakeError(ErrorKind::kUnavailable, "redis: no cluster address");
    for (const auto& address : candidates) {
      auto node = Node(address);
      // Asks the node directly. Going through Route would call Map() and come back here while
      // `refresh_mu_` is held.
      auto reply = node->Do({"CLUSTER", "SLOTS"});
      if (!reply) {
        last = reply.error();
        continue;
      }
      auto map = ParseSlots(*reply, address);
      if (!map) {
        last = map.error();
        continue;
      }
      std::lock_guard lock(mu_);
      map_ = std::move(*map);
      stale_ = false;
      return Ok();
    }
    return std::unexpected(last);
  }

  static Result<std::shared_ptr<const SlotMap>> ParseSlots(const Reply& reply,
                                                           const std::string& from) {
    auto map = std::make_shared<SlotMap>();
    auto bad = [] { return Fail("redis: malformed CLUSTER SLOTS reply", ErrorKind::kProtocol); };
    if (!reply.IsArray()) return bad();
    const auto from_host = SplitAddress(from);
    for (const auto& range : reply.elements) {
      // A range holds the first slot, the last slot and the master; entries after that are
      // ignored.
      if (!range.IsArray() || range.elements.size() < 3) return bad();
      const auto& first = range.elements[0];
      const auto& last = range.elements[1];
      const auto& master = range.elements[2];
      if (!first.IsInteger() || !last.IsInteger() || !master.IsArray() ||
          master.elements.size() < 2 || !master.elements[1].IsInteger()) {
        return bad();
      }
      std::string host = master.elements[0].str;
      // An empty or "?" host means the node does not know its own name, so the host it was reached
      // by is used.
      if ((host.empty() || host == "?") && from_host) host = from_host->first;
      const std::string address = JoinAddress(host, master.elements[1].integer);
      // A master with several ranges is listed once, and all its slots share one index.
      auto it = std::find(map->masters.begin(), map->masters.end(), address);
      if (it == map->masters.end()) it = map->masters.insert(map->masters.end(), address);
      const auto index = static_cast<std::int16_t>(it - map->masters.begin());
      // Both ends are inclusive: 0 to 5460 assigns 5461 slots. Values outside the table are
      // clipped, which keeps the writes within `owner`.
      for (std::int64_t s = std::max<std::int64_t>(0, first.integer);
           s <= last.integer && s < kSlotCount; ++s) {
        map->owner[s] = index;
      }
    }
    if (map->masters.empty()) {
      return Fail("redis: the cluster serves no slots", ErrorKind::kRemote);
    }
    return std::shared_ptr<const SlotMap>(std::move(map));
  }

  using Clock = std::chrono::steady_clock;

  // Must stay declared before `tls_`, whose initializer reads `options_.tls`.
  Options options_;
  std::shared_ptr<TlsContext> tls_;
  std::mutex mu_;  // guards nodes_, map_, stale_, last_refresh_
  std::unordered_map<std::string, std::shared_ptr<NodeClient>> nodes_;
  std::shared_ptr<const SlotMap> map_;
  // Starts out true, so the first call that needs a node loads the map.
  bool stale_ = true;
  Clock::time_point last_refresh_{};
  std::mutex refresh_mu_;  // one reload at a time
};

}  // namespace

// Construction does not fetch the slot map, so an unreachable cluster shows up as an error from
// the first command.
std::shared_ptr<Client> NewClusterClient(const Options& options) {
  return std::make_shared<ClusterClient>(options);
}

}  // namespace orv::platform::redis
