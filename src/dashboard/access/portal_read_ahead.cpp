#include "dashboard/access/portal_read_ahead.hpp"

#include <span>
#include <typeinfo>
#include <utility>

#include "dashboard/services/portal_generation.hpp"
#include "dashboard/web/routes.hpp"
#include "platform/redis/resp.hpp"

namespace orv::dashboard::access {

namespace http = platform::http;
namespace redis = platform::redis;

// One page's read: the reply and, once it is in, what the page's check held. Kept by the
// request (as what was prepared) when it is answered on the I/O thread, then used again for a
// later request of the same thread.
class PortalGenerationRead final : public http::Prepared,
                                   public redis::PipelinedConnection::Waiter,
                                   public std::enable_shared_from_this<PortalGenerationRead> {
 public:
  // The latest routes, kept by this read (taken again only when they are not the ones it
  // kept for an earlier request): the route found for the request lies in them.
  const web::Routes* LatestRoutes() {
    if (routes_.get() != web::BorrowDashRouter()) routes_ = web::DashRouter();
    return routes_.get();
  }
  platform::router::FoundRoute* RouteFound() { return &found_; }

  // Sends `command` (the generation's GET) for `request`; `self` is this read's handle,
  // handed to the connection until the reply is in.
  void Send(std::shared_ptr<PortalGenerationRead> self, std::string_view command,
            http::Request& request, const web::PortalPageCheck& check,
            redis::PipelinedConnection& connection, http::HeldRequest& held) {
    request_ = &request;
    check_ = &check;
    held_answer_.reset();
    held_ = std::move(held);
    connection.SendEncoded(command, std::span<redis::Reply>(&reply_, 1), std::move(self));
  }

  void Replied(Status status) override {
    http::HeldRequest held = std::move(held_);
    if (status) held_answer_ = Checked();
    if (!held_answer_) return held.Resume(false);
    request_->prepared = shared_from_this();
    // Served at once on this thread: the router takes the route found in Prepare.
    const platform::router::ServeFound offer(found_);
    held.Resume(true);
  }

  const http::Prepared* held_answer() const { return held_answer_.get(); }

 private:
  // What the check holds for the generation read; null when the reply is no started counter.
  std::shared_ptr<const http::Prepared> Checked() {
    Result<std::string> read = std::unexpected(Error("redis: the portal generation is unset"));
    if (reply_.type == redis::Reply::Type::String) {
      read = std::move(reply_.str);
    } else if (reply_.type == redis::Reply::Type::Error) {
      read = std::unexpected(Error("redis: " + reply_.str));
    }
    auto generation = services::PortalGeneration().FromRead(read);
    if (!generation) return nullptr;
    return (*check_)(*request_, *generation);
  }

  http::Request* request_ = nullptr;  // alive while the request is held
  const web::PortalPageCheck* check_ = nullptr;  // the route's, in routes_
  std::shared_ptr<const web::Routes> routes_;    // the routes found_ lies in
  platform::router::FoundRoute found_;
  http::HeldRequest held_;
  redis::Reply reply_;
  std::shared_ptr<const http::Prepared> held_answer_;  // what the check gave
};

PortalPageReads::PortalPageReads() = default;
PortalPageReads::~PortalPageReads() = default;

bool PortalPageReads::Prepare(http::Request& request, http::HeldRequest& held,
                              ReadAheadConnection& connection) {
  if (request.method != "GET") return false;
  std::shared_ptr<PortalGenerationRead> read = reads_.Free();
  PortalGenerationRead& reading = *read;
  const web::Routes* routes = reading.LatestRoutes();
  if (routes == nullptr) return false;
  // The route's parameters are filled as serving fills them, for the check to read, and the
  // route is kept for serving.
  web::RouteMarks marks = routes->MarksOf(request, &request.params, reading.RouteFound());
  if ((marks.flags & web::kReadsPortalGeneration) == 0 || marks.portal_page_check == nullptr) {
    return false;
  }
  redis::PipelinedConnection* to = connection.Get();
  if (to == nullptr) return false;
  if (command_.empty() || command_generation_ != connection.generation()) {
    command_.clear();
    redis::AppendCommand(command_, {"GET", services::PortalGeneration().FullKeyName()});
    command_generation_ = connection.generation();
  }
  reading.Send(std::move(read), command_, request, *marks.portal_page_check, *to, held);
  return true;
}

const http::Prepared* HeldForPortalPage(const http::Request& request) {
  // The exact type is told apart by its type_info alone (the class is final).
  const http::Prepared* prepared = request.prepared.get();
  if (prepared == nullptr || typeid(*prepared) != typeid(PortalGenerationRead)) return nullptr;
  return static_cast<const PortalGenerationRead*>(prepared)->held_answer();
}

}  // namespace orv::dashboard::access
