/*
 * Runs commands on one Redis node through its connection pool and turns raw replies into results,
 * errors and subscription messages. Do, Pipeline and Transaction all go through the pointer form
 * of Exchange, which queues the commands with any framing on a leased connection. PipelineInto
 * fills the caller's replies instead, but shares the resend loop in OnLiveConnection.
 * Subscriptions get a connection of their own outside the pool. The free functions fill in option
 * defaults, split them into connection and pool settings, and interpret transaction and
 * subscription replies; the sentinel client builds on them too.
 */
#include "platform/redis/node_client.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "platform/process/cpus.hpp"

namespace orv::platform::redis {

namespace {

const Command kAsking{"ASKING"};
const Command kMulti{"MULTI"};
const Command kExec{"EXEC"};

std::string Lower(std::string text) {
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One thread may sit in Receive while another calls Close. Receive takes no lock, so Close is not
// held up by a blocked read, and the connection itself lives until the subscription is destroyed.
class ConnSubscription : public Subscription {
 public:
  explicit ConnSubscription(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}

  Result<Message> Receive() override {
    Reply reply;
    if (auto read = conn_->ReadUnlimited(reply); !read) return std::unexpected(read.error());
    return ToMessage(std::move(reply));
  }

  void Close() override {
    std::lock_guard lock(mu_);
    // Repeated calls interrupt the connection just once.
    if (closed_) return;
    closed_ = true;
    conn_->Interrupt();
  }

 private:
  std::unique_ptr<Connection> conn_;
  std::mutex mu_;
  bool closed_ = false;
};

}  // namespace

// Negative values count as unset too. The read timeout is settled before the write and pool
// timeouts derived from it: with nothing set they are 3 s, 3 s and 4 s, and a read timeout of 500
// ms gives 500 ms and 1.5 s. Applying this twice changes nothing.
Options WithDefaults(Options o) {
  using std::chrono::milliseconds;
  if (o.dial_timeout <= milliseconds(0)) o.dial_timeout = std::chrono::seconds(5);
  if (o.read_timeout <= milliseconds(0)) o.read_timeout = std::chrono::seconds(3);
  if (o.write_timeout <= milliseconds(0)) o.write_timeout = o.read_timeout;
  if (o.pool_size <= 0)
    o.pool_size = 10 * static_cast<int>(process::UsableCpus());
  if (o.pool_timeout <= milliseconds(0)) o.pool_timeout = o.read_timeout + std::chrono::seconds(1);
  if (o.idle_timeout <= milliseconds(0)) o.idle_timeout = std::chrono::minutes(5);
  if (o.max_redirects <= 0) o.max_redirects = 8;
  return o;
}

ConnectParams ParamsFor(const Options& o, std::string address, std::shared_ptr<TlsContext> tls,
                        bool select_db) {
  ConnectParams p;
  p.address = std::move(address);
  p.password = o.password;
  p.db = select_db ? o.db : 0;
  p.dial_timeout = o.dial_timeout;
  p.read_timeout = o.read_timeout;
  p.write_timeout = o.write_timeout;
  p.tls = std::move(tls);
  return p;
}

PoolLimits LimitsFor(const Options& o) {
  PoolLimits limits;
  // Needs options that went through WithDefaults: a negative size would turn into a huge limit
  // here.
  limits.max_open = static_cast<std::size_t>(o.pool_size);
  limits.wait = o.pool_timeout;
  limits.idle = o.idle_timeout;
  return limits;
}

// Expects MULTI's reply first, one reply per queued command, then EXEC's: two commands make four
// replies. The results are moved out of `raw`.
Result<std::vector<Reply>> ExecResult(std::vector<Reply>& raw) {
  if (raw.size() < 2) return Fail("redis: short transaction reply", ErrorKind::kProtocol);
  if (raw.front().IsError()) return Fail(raw.front().str, ErrorKind::kRemote);
  Reply& exec = raw.back();
  if (exec.IsError()) {
    // EXECABORT: say which command the server refused.
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
      if (raw[i].IsError()) return Fail(exec.str + " (" + raw[i].str + ")", ErrorKind::kRemote);
    }
    return Fail(exec.str, ErrorKind::kRemote);
  }
  // EXEC answers null instead of an array when a watched key has changed.
  if (!exec.IsArray()) return Fail("redis: transaction aborted", ErrorKind::kRemote);
  // A command that failed while EXEC ran leaves its error among these elements, for the caller to
  // check.
  return std::move(exec.elements);
}

Message ToMessage(Reply reply) {
  Message m;
  if (reply.IsError()) {
    m.kind = Message::Kind::Error;
    m.payload = std::move(reply.str);
    return m;
  }
  // An item of unexpected shape or unknown kind yields a default Message, not an error.
  if (!reply.IsArray() || reply.elements.empty() || !reply.elements[0].IsString()) return m;
  auto& items = reply.elements;
  const std::string kind = Lower(items[0].str);
  // Moves the text out, so each index may be read only once. A missing item gives an empty string,
  // which lets a pong without payload through.
  auto text = [&](std::size_t i) {
    return i < items.size() ? std::move(items[i].str) : std::string();
  };
  if ((kind == "subscribe" || kind == "unsubscribe" || kind == "psubscribe" ||
       kind == "punsubscribe") &&
      items.size() == 3) {
    // "punsubscribe" contains "unsubscribe" as well, so this one search covers both forms.
    m.kind = kind.find("unsubscribe") != std::string::npos ? Message::Kind::Unsubscribe
                                                           : Message::Kind::Subscribe;
    m.channel = text(1);
    m.count = items[2].integer;
  } else if (kind == "message" && items.size() == 3) {
    m.kind = Message::Kind::Message;
    m.channel = text(1);
    m.payload = text(2);
  } else if (kind == "pmessage" && items.size() == 4) {
    m.kind = Message::Kind::PMessage;
    m.pattern = text(1);
    m.channel = text(2);
    m.payload = text(3);
  } else if (kind == "pong") {
    m.kind = Message::Kind::Pong;
    m.payload = text(1);
  }
  return m;
}

std::unique_ptr<Subscription> MakeSubscription(std::unique_ptr<Connection> conn) {
  return std::make_unique<ConnSubscription>(std::move(conn));
}

NodeClient::NodeClient(ConnectParams params, PoolLimits limits)
    : pool_(std::move(params), limits) {}

Result<std::vector<Reply>> NodeClient::Exchange(std::span<const Command> commands,
                                                Framing framing) {
  // A short pipeline (the usual one) lists its commands on the stack.
  constexpr std::size_t kOnStack = 8;
  // Eight commands still fit on the stack; nine go to the vector. Only the first commands.size()
  // pointers are set, and the span covers just those.
  if (commands.size() <= kOnStack) {
    std::array<const Command*, kOnStack> pointers;
    for (std::size_t i = 0; i < commands.size(); ++i) pointers[i] = &commands[i];
    return Exchange(std::span<const Command* const>(pointers.data(), commands.size()), framing);
  }
  std::vector<const Command*> pointers;
  pointers.reserve(commands.size());
  for (const auto& command : commands) pointers.push_back(&command);
  return Exchange(std::span<const Command* const>(pointers), framing);
}

template <class Run>
Status NodeClient::OnLiveConnection(Run&& exchange) {
  for (;;) {
    auto lease = pool_.Acquire();
    if (!lease) return std::unexpected(lease.error());
    Connection& conn = **lease;
    // Marks where this exchange starts in the connection's byte count, so the check below concerns
    // these commands and not earlier ones.
    const std::uint64_t sent = conn.bytes_sent();
    auto done = exchange(conn);
    // Sends again only if the connection came from the idle ones, was lost, and none of these
    // bytes were acknowledged; otherwise the server may have run the commands. A failure on a new
    // connection is returned, which ends the loop when the server is really down.
    if (done || !lease->reused() || !done.error().Is(ErrorKind::kConnectionLost) ||
        !conn.NothingAcknowledgedSince(sent)) {
      return done;
    }
  }
}

Result<std::vector<Reply>> NodeClient::Exchange(std::span<const Command* const> commands,
                                                Framing framing) {
  std::vector<Reply> replies;
  auto done = OnLiveConnection([&](Connection& conn) {
    // Counts the replies to wait for, framing included: three commands take 5 with MULTI and EXEC,
    // 6 with ASKING as well. A wrong count would leave replies behind or wait for one that never
    // comes.
    std::size_t count = commands.size();
    if (framing.asking) {
      conn.Queue(kAsking);
      ++count;
    }
    if (framing.multi) {
      conn.Queue(kMulti);
      count += 2;
    }
    for (const Command* command : commands) conn.Queue(*command);
    if (framing.multi) conn.Queue(kExec);
    // This may be a second attempt, so replies left from the first are dropped.
    replies.clear();
    return conn.Exchange(count, replies);
  });
  if (!done) return std::unexpected(done.error());
  return replies;
}

Result<Reply> NodeClient::Do(const Command& command) {
  const Command* one = &command;
  auto replies = Exchange(std::span<const Command* const>(&one, 1), {});
  if (!replies) return std::unexpected(replies.error());
  Reply& reply = replies->front();
  if (reply.IsError()) return Fail(std::move(reply.str), ErrorKind::kRemote);
  return std::move(reply);
}

Result<std::vector<Reply>> NodeClient::Pipeline(std::span<const Command> commands) {
  if (commands.empty()) return std::vector<Reply>{};
  return Exchange(commands, {});
}

Status NodeClient::PipelineInto(std::span<const Command> commands, std::span<Reply> replies) {
  // Replies are matched to commands by position, so the counts must agree before anything is sent.
  // Error replies stay in their slots; the Status tells only whether the exchange worked.
  if (replies.size() != commands.size())
    return Fail("redis: pipeline given room for the wrong count of replies",
                ErrorKind::kInvalidArgument);
  if (commands.empty()) return Ok();
  return OnLiveConnection([&](Connection& conn) {
    for (const Command& command : commands) conn.Queue(command);
    return conn.ExchangeInto(replies);
  });
}

Result<std::vector<Reply>> NodeClient::Transaction(std::span<const Command> commands) {
  // With no commands this still sends MULTI and EXEC, and ExecResult returns an empty list.
  auto raw = Exchange(commands, {.multi = true});
  if (!raw) return std::unexpected(raw.error());
  return ExecResult(*raw);
}

Result<std::unique_ptr<Subscription>> NodeClient::Subscribe(
    const std::vector<std::string>& channels) {
  if (channels.empty())
    return Fail("redis: SUBSCRIBE needs a channel", ErrorKind::kInvalidArgument);
  // A subscribed connection receives messages nobody asked for, so it must not go back to a pool
  // whose users expect one reply per command.
  auto conn = pool_.OpenDedicated();
  if (!conn) return std::unexpected(conn.error());
  Command command{"SUBSCRIBE"};
  command.insert(command.end(), channels.begin(), channels.end());
  (*conn)->Queue(command);
  // Only sends; the server's confirmations, one per channel, are left for Receive to return as
  // Subscribe messages.
  if (auto sent = (*conn)->Send(); !sent) return std::unexpected(sent.error());
  return MakeSubscription(std::move(*conn));
}

Result<std::vector<std::shared_ptr<Client>>> NodeClient::Masters() {
  // The client must be owned by a shared_ptr, as NewClient arranges; otherwise shared_from_this
  // throws.
  return std::vector<std::shared_ptr<Client>>{shared_from_this()};
}

std::shared_ptr<Client> NewClient(const Options& options) {
  Options o = WithDefaults(options);
  // Only the first address is used; any others are ignored.
  std::string address = o.addrs.empty() ? "127.0.0.1:6379" : o.addrs.front();
  return std::make_shared<NodeClient>(ParamsFor(o, std::move(address), MakeTlsContext(o.tls), true),
                                      LimitsFor(o));
}

}  // namespace orv::platform::redis
