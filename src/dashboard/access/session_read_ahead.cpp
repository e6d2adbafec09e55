#include "dashboard/access/session_read_ahead.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "dashboard/access/auth_token.hpp"
#include "dashboard/access/portal_read_ahead.hpp"
#include "dashboard/access/read_ahead_parts.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/web/routes.hpp"
#include "platform/redis/pipelined_connection.hpp"

namespace orv::dashboard::access {

namespace http = platform::http;
namespace redis = platform::redis;

namespace {

// One request's read: its commands, their replies and, once they are in, the value the
// session step takes up. Kept by the request (as what was prepared) until it is answered, then
// used again for a later request of the same I/O thread (see ReadAheadPool).
class SessionReadAhead final : public http::Prepared,
                               public redis::PipelinedConnection::Waiter,
                               public std::enable_shared_from_this<SessionReadAhead> {
 public:
  // Sends the read of the session under `token` for `request`; false when the session step
  // must read itself (nothing was sent). `self` is this read's handle (the one the pool
  // gave), handed to the connection until the replies are in.
  bool Send(std::shared_ptr<SessionReadAhead> self, std::string_view token,
            http::Request& request, const web::IoThreadCheck* check,
            redis::PipelinedConnection& connection, http::HeldRequest& held) {

    // What an earlier request left is overwritten; strings keep their storage.
    token_.assign(token);
    request_ = &request;
    check_ = check;
    connection_ = &connection;
    renewing_ = false;
    owed_ = Owed::kNothing;
    value_.reset();
    session_.reset();
    held_answer_.reset();
    if (replies_[0].str.capacity() > kMostKeptValue) std::string().swap(replies_[0].str);
    renewal_ = UserSessions.RenewalFor(token_);
    commands_.clear();
    sent_ = UserSessions.Store().AppendRenewCommands(commands_, token_,
                                                     UserSessions.SessionLifetime(), renewal_);
    if (sent_ == 0) return false;
    held_ = std::move(held);
    connection_->SendEncoded(commands_, std::span<redis::Reply>(replies_.data(), sent_),
                             std::move(self));
    return true;
  }

  void Replied(Status status) override {
    if (renewing_) return Renewed(std::move(status));
    if (status) {
      value_ = UserSessions.Store().RenewedValue(std::span(replies_.data(), sent_));
      if (value_ && renewal_ != services::RedisConnection::Renewal::kIfExpiring) {
        session_ = UserSessions.RenewedSessionFrom(token_, *value_);
        owed_ = RedisSessionHandler::OwedAfterRead(token_, renewal_, *value_, *session_);
        if (owed_ != Owed::kNothing) return SendOwed();
      }
    } else if (!status.error().Is(ErrorKind::kClosed)) {
      value_ = std::unexpected(status.error());
    }
    // Closed under way (the session store's settings changed): nothing is taken up, and the
    // session step reads itself.
    Resume();
  }

  // The session read ahead for `token`, handed over: the one decoded here already (kept no
  // longer), or one decoded now from the value read. Nullopt when nothing was read for it.
  std::optional<Result<SharedSession>> TakeSessionFor(std::string_view token) const {
    if (!value_ || token != token_) return std::nullopt;
    if (session_) return std::exchange(session_, std::nullopt);
    return UserSessions.RenewedSessionFrom(token_, *value_);
  }

  const http::Prepared* held_answer() const { return held_answer_.get(); }
  // The latest routes, kept by this read (taken again only when they are not the ones it
  // kept for an earlier request): the route found for the request lies in them.
  const web::Routes* LatestRoutes() {
    if (routes_.get() != web::BorrowDashRouter()) routes_ = web::DashRouter();
    return routes_.get();
  }
  // Where the route look-up keeps the route it finds in LatestRoutes, for serving on this
  // thread.
  platform::router::FoundRoute* RouteFound() { return &found_; }
  std::string_view token() const { return token_; }

 private:
  using Owed = RedisSessionHandler::Owed;

  // Not the kind of session expected: what the read owes is done before the answer, as the
  // session step would do it. An access-key session expected and something else read has its
  // lifetime started again as GET and EXPIRE ... XX together would have; a dashboard session
  // expected and an access-key session read loses the lifetime GETEX gave it.
  void SendOwed() {
    renewing_ = true;
    commands_.clear();
    if (owed_ == Owed::kPersist) {
      UserSessions.Store().AppendPersist(commands_, token_);
    } else {
      UserSessions.Store().AppendExpireIfExpiring(commands_, token_,
                                                  UserSessions.SessionLifetime());
    }
    connection_->SendEncoded(commands_, std::span<redis::Reply>(&replies_[1], 1),
                             shared_from_this());
  }

  // The reply of what was owed after the read.
  void Renewed(Status status) {
    std::optional<Status> renewed = std::move(status);
    if (*renewed) {
      renewed = owed_ == Owed::kPersist
                    ? std::optional<Status>(services::RedisConnection::PersistedFrom(replies_[1]))
                    : UserSessions.Store().ExpiredIfExpiring(replies_[1]);
    } else if (renewed->error().Is(ErrorKind::kClosed)) {
      renewed.reset();
    }
    if (!renewed || !*renewed) {
      // Closed, or the server refused XX: the session step reads (and renews) itself.
      session_.reset();
      if (renewed) {
        value_ = std::unexpected(renewed->error());
      } else {
        value_.reset();
      }
    }
    Resume();
  }

  void Resume() {
    request_->prepared = shared_from_this();
    const bool on_io_thread = check_ && value_ && value_->has_value() && CheckedHere();
    http::HeldRequest held = std::move(held_);
    if (!on_io_thread) return held.Resume(false);
    // Served at once on this thread: the router takes the route found in Prepare.
    const platform::router::ServeFound offer(found_);
    held.Resume(true);
  }

  // Decodes the session (kept for the session step) and asks the route's check; true when the
  // request is answered on this thread.
  bool CheckedHere() {
    if (!session_) session_ = UserSessions.RenewedSessionFrom(token_, *value_);
    if (!*session_) return false;  // the session step answers it, on a worker
    const web::UserSession& session = ***session_;
    // The session step reads a group member's group from the store.
    if (!session.UserData.GroupID.empty()) return false;
    held_answer_ = (*check_)(*request_, session);
    return held_answer_ != nullptr;
  }

  // A stored session larger than this does not keep its room for the next request.
  static constexpr std::size_t kMostKeptValue = 8 * 1024;

  std::string token_;
  http::Request* request_ = nullptr;  // alive while the request is held
  std::shared_ptr<const web::Routes> routes_;  // the routes found_ lies in
  platform::router::FoundRoute found_;
  http::HeldRequest held_;
  // The route's, in routes_; null: the route has none.
  const web::IoThreadCheck* check_ = nullptr;
  // This I/O thread's, alive while it is waited for.
  redis::PipelinedConnection* connection_ = nullptr;
  std::string commands_;  // in RESP form
  std::array<redis::Reply, 2> replies_;
  services::RedisConnection::Renewal renewal_ = services::RedisConnection::Renewal::kIfExpiring;
  std::size_t sent_ = 0;   // commands of the read
  RedisSessionHandler::Owed owed_ = RedisSessionHandler::Owed::kNothing;
  bool renewing_ = false;  // what was owed after the read is under way
  // Unset: nothing read (the server refused the renewal's form, or the read was closed).
  std::optional<Result<std::string_view>> value_;
  // Set when the session was decoded on the I/O thread (for the check, or to tell whether a
  // renewal is owed), until the session step takes it.
  mutable std::optional<Result<SharedSession>> session_;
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
  explicit SessionReadPreparation(boost::asio::io_context& io) : connection_(io) {}

  bool Prepare(http::Request& request, http::HeldRequest& held) override {
    // Every route behind the session step lies below /api; some portal pages elsewhere read
    // the portal generation.
    if (!BelowApi(request.path)) return portal_pages_.Prepare(request, held, connection_);
    std::shared_ptr<SessionReadAhead> read = reads_.Free();
    SessionReadAhead& reading = *read;
    const web::Routes* routes = reading.LatestRoutes();
    if (routes == nullptr) return false;
    // The route's parameters are filled as serving fills them, for its check to read, and the
    // route is kept for serving.
    web::RouteMarks marks = routes->MarksOf(request, &request.params, reading.RouteFound());
    if ((marks.flags & web::kReadsSession) == 0) return false;
    std::string from_form;
    const std::string_view token = FindAuthToken(request, from_form);
    if (token.empty()) return false;  // answered without a read
    redis::PipelinedConnection* connection = connection_.Get();
    if (connection == nullptr) return false;
    return reading.Send(std::move(read), token, request, marks.io_thread_check, *connection,
                        held);
  }

 private:
  ReadAheadConnection connection_;
  ReadAheadPool<SessionReadAhead> reads_;
  PortalPageReads portal_pages_;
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
  // Asked a few times per request: the exact type is told apart by its type_info alone (the
  // class is final), without a search through bases.
  const http::Prepared* prepared = request.prepared.get();
  if (prepared == nullptr || typeid(*prepared) != typeid(SessionReadAhead)) return nullptr;
  return static_cast<const SessionReadAhead*>(prepared);
}

}  // namespace

std::string_view TokenReadAhead(const http::Request& request) {
  const SessionReadAhead* read = ReadAheadOf(request);
  return read != nullptr ? read->token() : std::string_view();
}

std::optional<Result<SharedSession>> SessionReadAheadFor(const http::Request& request,
                                                         std::string_view token) {
  const SessionReadAhead* read = ReadAheadOf(request);
  return read != nullptr ? read->TakeSessionFor(token) : std::nullopt;
}

const http::Prepared* HeldForAnswer(const http::Request& request) {
  const SessionReadAhead* read = ReadAheadOf(request);
  return read != nullptr ? read->held_answer() : HeldForPortalPage(request);
}

}  // namespace orv::dashboard::access
