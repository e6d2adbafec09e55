#pragma once
// Runs a handler in-process on a request of its own and keeps its answer, the way the
// first-run set-up page calls the admin and management API handlers.
//
//   ResponseRecorder rec(R"({"owner_name":"Acme"})");
//   rec.Run<AdminContext>(CreateOrganisation);
//   if (rec.Status() == 200) ... rec.Body() ...
#include <memory>
#include <string>
#include <string_view>

#include "dashboard/web/context.hpp"
#include "dashboard/web/user_session.hpp"

namespace orv::dashboard::pages {

namespace router = platform::router;
namespace http = platform::http;
using web::HandlerOf;
using web::UserSession;

class ResponseRecorder {
 public:
  // The request has only a body: no method, path or headers.
  explicit ResponseRecorder(std::string body) { request_.body = std::move(body); }
  ResponseRecorder(const ResponseRecorder&) = delete;
  ResponseRecorder& operator=(const ResponseRecorder&) = delete;

  void SetParam(std::string name, std::string value) {
    request_.params.push_back({std::move(name), std::move(value)});
  }
  // The signed-in user the handler sees.
  void SetSession(std::shared_ptr<const UserSession> session) { session_ = std::move(session); }

  template <class Ctx>
  void Run(const HandlerOf<Ctx>& handler) {
    Ctx ctx(exchange_);
    if (session_) ctx.Session = session_;
    handler(ctx);
  }

  int Status() const { return response_.Status(); }
  const http::Headers& Header() const { return response_.SentHeaders(); }
  std::string Body() const { return std::string(response_.Body()); }

 private:
  http::Request request_;
  http::Response response_;
  router::Exchange exchange_{request_, response_};
  std::shared_ptr<const UserSession> session_;
};

}  // namespace orv::dashboard::pages
