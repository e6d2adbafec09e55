#pragma once
// The web router: routes by method and path template (":name" segments are parameters),
// sub-routers with a prefix and a middleware chain of their own, and the outer router that
// chooses by host name. A router is built once and then only read, by any number of threads;
// a rebuild makes a new one and swaps it in whole (SwappableHandler).
//
//   router::Router root;
//   root.Use(SecureHeaders);                       // runs for every request, even a 404
//   auto& api = root.Sub("/api");
//   api.Use(Authenticate);                          // runs only for routes below /api
//   api.Handle("GET", "/apis/:apiId", GetApi);      // req.Param("apiId")
//
// Matching: leading and trailing "/" do not count; a literal segment beats a parameter, with
// fall-back to the parameter when the literal branch leads to no route; the first of two
// registrations of the same method and path serves. No route: 404. OPTIONS for a path that
// has routes for other methods: 200 with "Access-Control-Allow-Methods".
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/http/message/files.hpp"
#include "platform/http/message/message.hpp"

namespace orv::platform::router {

namespace http = orv::platform::http;

// One request on its way through the middleware and the handler. It carries objects of any
// type for the length of the request (the request contexts of the routers above).
class Exchange {
 public:
  Exchange(http::Request& request, http::Response& response)
      : request(request), response(response) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  http::Request& request;
  http::Response& response;
  // The path of the route that serves the request as it was registered, its routers'
  // prefixes included ("/api/apis/:apiId"); empty until a route matched. Lives as long as the
  // router.
  std::string_view route_pattern;

  // The request's object of type T, made (default-constructed) on first use.
  template <class T>
  T& Get() {
    if (T* found = Find<T>()) return *found;
    auto value = std::make_shared<T>();
    T& ref = *value;
    Keep(&Key<T>, std::move(value));
    return ref;
  }
  template <class T>
  T* Find() {
    return static_cast<T*>(FindValue(&Key<T>));
  }
  // Makes `object`, which the caller keeps alive as long as the exchange, the request's object
  // of type T (before anything asked for one): a request served from a frame that holds its
  // objects allocates none.
  template <class T>
  void Put(T& object) {
    // The aliasing form owns nothing: no count is kept and nothing is freed.
    Keep(&Key<T>, std::shared_ptr<void>(std::shared_ptr<void>(), &object));
  }

 private:
  using Slot = std::pair<const void*, std::shared_ptr<void>>;
  // A request carries a few objects: they are listed in the exchange itself, any more after.
  static constexpr std::size_t kInlineSlots = 4;

  void* FindValue(const void* key) const {
    const std::size_t listed = used_ < kInlineSlots ? used_ : kInlineSlots;
    for (std::size_t i = 0; i < listed; ++i) {
      if (slots_[i].first == key) return slots_[i].second.get();
    }
    for (const auto& [k, value] : more_) {
      if (k == key) return value.get();
    }
    return nullptr;
  }
  void Keep(const void* key, std::shared_ptr<void> value) {
    if (used_ < kInlineSlots) {
      slots_[used_] = {key, std::move(value)};
    } else {
      more_.emplace_back(key, std::move(value));
    }
    ++used_;
  }

  template <class T>
  static constexpr char Key = 0;
  std::array<Slot, kInlineSlots> slots_{};
  std::size_t used_ = 0;
  std::vector<Slot> more_;
};

using Handler = std::function<void(Exchange&)>;

// The rest of the chain; a middleware calls it to pass the request on, or answers instead.
class Next {
 public:
  using Step = std::function<void(Exchange&, const Next&)>;
  Next(const std::vector<const Step*>* steps, size_t index, const Handler* last, Exchange* ex)
      : steps_(steps), index_(index), last_(last), ex_(ex) {}
  void operator()() const;

 private:
  const std::vector<const Step*>* steps_;
  size_t index_;
  const Handler* last_;
  Exchange* ex_;
};

using Middleware = Next::Step;

class Router;

class HostRouter;

// A route looked up ahead of serving (MarksOf), kept by the caller for the same request. While
// a ServeFound of it is alive on a thread, Serve on that thread takes it instead of looking the
// route up again, when the request is the one it was found for, with the same method and path;
// so does the host router it was found through, for its choice of host route.
class FoundRoute {
 public:
  explicit operator bool() const { return leaf_ != nullptr; }

 private:
  friend class Router;
  friend class HostRouter;
  friend class ServeFound;
  // Found nothing (yet) for any request; the strings keep their room.
  void Forget() {
    router_ = nullptr;
    leaf_ = nullptr;
    host_router_ = nullptr;
    host_route_ = nullptr;
    request_ = nullptr;
  }
  bool FoundFor(const http::Request& request) const {
    return request_ == &request && method_ == request.method && path_ == request.path;
  }
  const Router* router_ = nullptr;  // the root router it was found in
  const void* leaf_ = nullptr;
  const HostRouter* host_router_ = nullptr;  // the host router it was found through, if any
  const void* host_route_ = nullptr;
  const http::Request* request_ = nullptr;
  std::string method_;
  std::string path_;
};

// Offers `found` to the Serve calls of this thread while it lives.
class ServeFound {
 public:
  explicit ServeFound(const FoundRoute& found);
  ~ServeFound();
  ServeFound(const ServeFound&) = delete;
  ServeFound& operator=(const ServeFound&) = delete;

 private:
  const FoundRoute* outer_;
};

// What the code that registers a route tells about it, read back before the route runs
// (MarksOf): flags of its own and, when flags do not say enough, an object of its own kind.
struct RouteMarks {
  unsigned flags = 0;
  std::shared_ptr<const void> note;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds a middleware; middleware runs in the order added. On the root it runs before the
  // route is looked up, for every request.
  Router& Use(Middleware middleware);
  // A sub-router whose routes lie below this router's prefix followed by `prefix`.
  Router& Sub(std::string_view prefix);
  // Registers a route; the path is below this router's prefix. `marks` are the registering
  // code's own, told by MarksOf.
  Router& Handle(std::string_view method, std::string_view path, Handler handler,
                 RouteMarks marks = {});
  Router& Get(std::string_view path, Handler h) { return Handle("GET", path, std::move(h)); }
  Router& Post(std::string_view path, Handler h) { return Handle("POST", path, std::move(h)); }
  Router& Put(std::string_view path, Handler h) { return Handle("PUT", path, std::move(h)); }
  Router& Delete(std::string_view path, Handler h) { return Handle("DELETE", path, std::move(h)); }
  // Answer for requests that match no route (after the root's middleware): 404 by default.
  void NotFound(Handler handler);

  // Serves one request through the root's middleware, the route's chain and its handler.
  // Call on the root router.
  void Serve(http::Request& request, http::Response& response) const;
  void Serve(Exchange& exchange) const;
  // The marks of the route that would serve the request (null when none would), and with
  // `params` given, the values of its path parameters there, as serving fills them in the
  // request. With `params` the request's own, the route is also written to `found`, for
  // Serve to take (ServeFound). Call on the root.
  const RouteMarks* MarksOf(const http::Request& request,
                            std::vector<http::PathParam>* params = nullptr,
                            FoundRoute* found = nullptr) const;

  const std::string& prefix() const { return prefix_; }

 private:
  struct Tree;
  Router(Router* parent, std::string prefix);
  Router* Root();

  Router* parent_ = nullptr;
  std::string prefix_;  // full prefix from the root
  std::vector<Middleware> middleware_;
  std::vector<std::unique_ptr<Router>> children_;
  std::unique_ptr<Tree> tree_;  // on the root only
};

// The outer router: routes by exact host (as sent in the request) and path prefix, tried in
// the order added; the first match serves.
class HostRouter {
 public:
  // `host` empty matches every host; any other matches the Host fields that name the same
  // domain (netaddr::SameDomain: letter case, a trailing dot and a default port do not count).
  // `prefix` "/" covers every path. `routes`, when given, is
  // the root router `handler` serves, asked by MarksOf.
  HostRouter& Add(std::string host, std::string prefix, http::Handler handler,
                  const Router* routes = nullptr);
  void Serve(http::Request& request, http::Response& response) const;
  // The marks of the route the request would reach (null: none, or not known), as
  // Router::MarksOf tells them.
  const RouteMarks* MarksOf(const http::Request& request,
                            std::vector<http::PathParam>* params = nullptr,
                            FoundRoute* found = nullptr) const;

 private:
  struct Route {
    std::string host;
    std::string prefix;
    http::Handler handler;
    const Router* routes = nullptr;
  };
  const Route* Choose(const http::Request& request) const;
  std::vector<Route> routes_;
};

// Holds the handler being served and lets a rebuild replace it at once: requests already
// running finish on the old one, every later request gets the new one.
class SwappableHandler {
 public:
  void Store(std::shared_ptr<const http::Handler> handler) { current_.store(std::move(handler)); }
  std::shared_ptr<const http::Handler> Load() const { return current_.load(); }
  void Serve(http::Request& request, http::Response& response) const;
  // A handler that always serves through this holder.
  http::Handler AsHandler() const;

 private:
  std::atomic<std::shared_ptr<const http::Handler>> current_;
};

// Serves existing regular files of `files` to GET and HEAD requests; passes every other
// request on.
Middleware StaticFiles(std::shared_ptr<const http::FileSource> files);

// Logs one line per request with its duration, status and path.
Middleware RequestLogger(std::function<void(std::string_view line)> sink);

}  // namespace orv::platform::router
