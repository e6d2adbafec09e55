#include "dashboard/access/session_read_ahead.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dashboard/access/auth_token.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/web/routes.hpp"
#include "platform/redis/pipelined_connection.hpp"

namespace orv::dashboard::access {

namespace http = platform::http;
namespace redis = platform::redis;

namespace {

// One request's read: its commands, their replies and, once they are in, the value the
// session step takes up. Kept by the request (as what was prepared) until it is answered.
class SessionReadAhead final : public http::Prepared,
                               public redis::PipelinedConnection::Waiter,
                               public std::enable_shared_from_this<SessionReadAhead> {
 public:
  SessionReadAhead(std::string_view token, http::Request& request,
                   std::shared_ptr<const web::IoThreadCheck> check)
      : token_(token), request_(&request), check_(std::move(check)) {}

  void Hold(http::HeldRequest held) { held_ = std::move(held); }

  std::array<redis::Command, 2> commands;
  std::array<redis::Reply, 2> replies;

  void Replied(Status status) override {
    if (status) {
      value_ = UserSessions.Store().RenewedValue(replies);
    } else if (!status.error().Is(ErrorKind::kClosed)) {
      value_ = std::unexpected(status.error());
    }
    // Closed under way (the session store's settings changed): nothing is taken up, and the
    // session step reads itself.
    request_->prepared = shared_from_this();
    const bool on_io_thread = check_ && value_ && value_->has_value() && CheckedHere();
    http::HeldRequest held = std::move(held_);
    held.Resume(on_io_thread);
  }

  // The session read ahead for `token`: decoded here already, or decoded now from the value
  // read. Nullopt when nothing was read for it.
  std::optional<Result<SharedSession>> SessionFor(std::string_view token) const {
    if (!value_ || token != token_) return std::nullopt;
    if (session_) return *session_;
    return UserSessions.RenewedSessionFrom(token_, *value_);
  }

  const http::Prepared* held_answer() const { return held_answer_.get(); }

 private:
  // Decodes the session (kept for the session step) and asks the route's check; true when the
  // request is answered on this thread.
  bool CheckedHere() {
    session_ = UserSessions.RenewedSessionFrom(token_, *value_);
    if (!*session_) return false;  // the session step answers it, on a worker
    const web::UserSession& session = ***session_;
    // The session step reads a group member's group from the store.
    if (!session.UserData.GroupID.empty()) return false;
    held_answer_ = (*check_)(*request_, session);
    return held_answer_ != nullptr;
  }

  std::string token_;
  http::Request* request_;  // alive while the request is held
  http::HeldRequest held_;
  std::shared_ptr<const web::IoThreadCheck> check_;  // null: the route has none
  // Unset: nothing read (the server refused the renewal's form, or the read was closed).
  std::optional<Result<std::string_view>> value_;
  // Set when the session was decoded on the I/O thread for the check.
  std::optional<Result<SharedSession>> session_;
  std::shared_ptr<const http::Prepared> held_answer_;  // what the check gave
};

// Whether the path's first segment is "api", as the router splits it (leading slashes do not
// count).
bool BelowApi(std::string_view path) {
  const auto start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return false;
  path.remove_prefix(start);
  return path.starts_with("api") && (path.size() == 3 || path[3] == '/');
}

class SessionReadPreparation final : public http::RequestPreparation {
 public:
  explicit SessionReadPreparation(boost::asio::io_context& io) : io_(io) {}

  bool Prepare(http::Request& request, http::HeldRequest& held) override {
    // Every route behind the session step lies below /api: other requests (most of what has
    // no session to read) go on without a route look-up.
    if (!BelowApi(request.path)) return false;
    const auto routes = web::DashRouter();
    if (!routes) return false;
    // The route's parameters are filled as serving fills them, for its check to read.
    web::RouteMarks marks = routes->MarksOf(request, &request.params);
    if ((marks.flags & web::kReadsSession) == 0) return false;
    std::string from_form;
    const std::string_view token = FindAuthToken(request, from_form);
    if (token.empty()) return false;  // answered without a read
    redis::PipelinedConnection* connection = Connection();
    if (connection == nullptr) return false;
    auto read =
        std::make_shared<SessionReadAhead>(token, request, std::move(marks.io_thread_check));
    if (!UserSessions.Store().RenewCommands(token, UserSessions.SessionLifetime(),
                                            read->commands)) {
      return false;
    }
    read->Hold(std::move(held));
    const std::span<const redis::Command> commands = read->commands;
    const std::span<redis::Reply> replies = read->replies;
    connection->Send(commands, replies, std::move(read));
    return true;
  }

 private:
  // This thread's connection, made anew when the session store's settings change.
  redis::PipelinedConnection* Connection() {
    services::RedisConnection& store = UserSessions.Store();
    const std::uint64_t generation = store.Generation();
    if (generation != generation_) {
      generation_ = generation;
      if (connection_) connection_->Close();
      connection_.reset();
      if (auto params = store.PipelinedParams()) {
        connection_ = std::make_unique<redis::PipelinedConnection>(io_, std::move(*params));
      }
    }
    return connection_.get();
  }

  boost::asio::io_context& io_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<redis::PipelinedConnection> connection_;
};

}  // namespace

std::function<std::unique_ptr<http::RequestPreparation>(boost::asio::io_context&)>
SessionReadsAhead() {
  return [](boost::asio::io_context& io) -> std::unique_ptr<http::RequestPreparation> {
    return std::make_unique<SessionReadPreparation>(io);
  };
}

namespace {

const SessionReadAhead* ReadAheadOf(const http::Request& request) {
  return dynamic_cast<const SessionReadAhead*>(request.prepared.get());
}

}  // namespace

std::optional<Result<SharedSession>> SessionReadAheadFor(const http::Request& request,
                                                         std::string_view token) {
  const SessionReadAhead* read = ReadAheadOf(request);
  return read != nullptr ? read->SessionFor(token) : std::nullopt;
}

const http::Prepared* HeldForAnswer(const http::Request& request) {
  const SessionReadAhead* read = ReadAheadOf(request);
  return read != nullptr ? read->held_answer() : nullptr;
}

}  // namespace orv::dashboard::access
