#include "platform/router/router.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

#include "lib/netaddr/domain.hpp"
#include "platform/http/message/url.hpp"

namespace orv::platform::router {
namespace {

// "/a//b/" -> {"a", "", "b"}: leading and trailing slashes do not count.
void SplitSegments(std::string_view path, std::vector<std::string_view>& out) {
  out.clear();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  SplitSegments(path, out);
  return out;
}

// The working lists of one request's way through a router, kept by the thread for its next
// request instead of allocated anew. A request runs through a router to its end on one
// thread; a router called from within another's route takes the next set.
struct ServeScratch {
  std::vector<std::string_view> segments;
  std::vector<std::string_view> values;
  std::vector<const Router*> owners;
  std::vector<const Middleware*> steps;
  std::vector<const Middleware*> root_steps;
};

class ScratchLease {
 public:
  ScratchLease() {
    if (depth_ == sets_.size()) sets_.push_back(std::make_unique<ServeScratch>());
    scratch_ = sets_[depth_++].get();
  }
  ~ScratchLease() {
    // A path of very many segments does not leave its lists' storage behind.
    constexpr std::size_t kKept = 256;
    auto bound = [](auto& list) {
      if (list.capacity() > kKept) std::remove_reference_t<decltype(list)>().swap(list);
      list.clear();
    };
    bound(scratch_->segments);
    bound(scratch_->values);
    bound(scratch_->owners);
    bound(scratch_->steps);
    bound(scratch_->root_steps);
    --depth_;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  ServeScratch& operator*() const { return *scratch_; }

 private:
  static thread_local std::vector<std::unique_ptr<ServeScratch>> sets_;
  static thread_local std::size_t depth_;
  ServeScratch* scratch_;
};
thread_local std::vector<std::unique_ptr<ServeScratch>> ScratchLease::sets_;
thread_local std::size_t ScratchLease::depth_ = 0;

// Tells trees, and one tree before and after a route was added, apart.
std::uint64_t NextTreeSerial() {
  static std::atomic<std::uint64_t> made{0};
  return made.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string JoinPrefix(std::string_view a, std::string_view b) {
  std::string out(a);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (!b.empty() && b.front() != '/') out.push_back('/');
  out.append(b);
  return out;
}

}  // namespace

struct Router::Tree {
  struct Leaf {
    Handler handler;
    const Router* owner = nullptr;
    std::vector<std::string> param_names;  // in path order
    std::string pattern;                   // the full path as registered
    RouteMarks marks;
  };
  struct Node {
    // Literal children ordered by length, then by their bytes: a look-up compares lengths
    // first, and most segments differ from most others in length.
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> literal;
    std::unique_ptr<Node> param;
    std::optional<Leaf> leaf;

    static bool Before(std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return a.size() < b.size();
      return std::memcmp(a.data(), b.data(), a.size()) < 0;
    }
    auto LowerBound(std::string_view segment) const {
      return std::lower_bound(
          literal.begin(), literal.end(), segment,
          [](const auto& child, std::string_view s) { return Before(child.first, s); });
    }
    const Node* Literal(std::string_view segment) const {
      const auto it = LowerBound(segment);
      if (it == literal.end() || it->first != segment) return nullptr;
      return it->second.get();
    }
    Node& LiteralMade(std::string_view segment) {
      auto it = literal.begin() + (LowerBound(segment) - literal.cbegin());
      if (it == literal.end() || it->first != segment) {
        it = literal.emplace(it, std::string(segment), std::make_unique<Node>());
      }
      return *it->second;
    }
  };

  std::map<std::string, Node, std::less<>> by_method;
  Handler not_found;
  // A look-up remembered under another serial is not this tree's as it stands.
  std::uint64_t serial = NextTreeSerial();

  // A route MarksOf found, kept by the thread for a later request of the same method and path
  // to the same tree.
  struct Remembered {
    std::uint64_t serial = 0;  // the tree's when found; 0: none
    std::string method;
    std::string path;
    const Leaf* leaf = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> values;  // offset and size in the path
  };
  // Longer paths are looked up each time (a remembered path keeps its room).
  static constexpr std::size_t kMostRememberedPath = 256;

  // This thread's place for the path: a later path of the same place takes it over.
  static Remembered& RememberedFor(std::string_view path) {
    constexpr unsigned kPlaceBits = 4;
    thread_local std::array<Remembered, std::size_t{1} << kPlaceBits> places;
    std::uint64_t tail = path.size();
    const std::size_t taken = std::min<std::size_t>(path.size(), 8);
    if (taken > 0) std::memcpy(&tail, path.data() + path.size() - taken, taken);
    return places[((tail ^ path.size()) * 0x9E3779B97F4A7C15ull) >> (64 - kPlaceBits)];
  }

  void Add(std::string_view method, std::string path, Handler handler, const Router* owner,
           RouteMarks marks) {
    serial = NextTreeSerial();
    Node* node = &by_method[std::string(method)];
    std::vector<std::string> names;
    for (std::string_view seg : Segments(path)) {
      if (seg.size() > 1 && seg.front() == ':') {
        names.emplace_back(seg.substr(1));
        if (!node->param) node->param = std::make_unique<Node>();
        node = node->param.get();
      } else {
        node = &node->LiteralMade(seg);
      }
    }
    if (node->leaf) return;  // the first registration serves
    node->leaf =
        Leaf{std::move(handler), owner, std::move(names), std::move(path), std::move(marks)};
  }

  // The leaf's parameters with the values found for them, as serving leaves them in the
  // request.
  static void FillParams(const Leaf& leaf, const std::vector<std::string_view>& values,
                         std::vector<http::PathParam>& params) {
    const std::size_t count = std::min(values.size(), leaf.param_names.size());
    FillParams(leaf, count, [&](std::size_t i) { return values[i]; }, params);
  }
  // The same from a remembered look-up of `path`.
  static void FillParams(const Remembered& remembered, std::string_view path,
                         std::vector<http::PathParam>& params) {
    const Leaf& leaf = *remembered.leaf;
    const std::size_t count = std::min(remembered.values.size(), leaf.param_names.size());
    FillParams(
        leaf, count,
        [&](std::size_t i) {
          const auto [offset, size] = remembered.values[i];
          return path.substr(offset, size);
        },
        params);
  }
  // The first `count` parameters, written over what `params` held (their strings keep their
  // room), the value of each given by `value_at`.
  template <class ValueAt>
  static void FillParams(const Leaf& leaf, std::size_t count, const ValueAt& value_at,
                         std::vector<http::PathParam>& params) {
    params.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      params[i].name.assign(leaf.param_names[i]);
      params[i].value.assign(value_at(i));
    }
  }

  static const Leaf* Find(const Node& node, const std::vector<std::string_view>& segs, size_t i,
                          std::vector<std::string_view>& values) {
    if (i == segs.size()) return node.leaf ? &*node.leaf : nullptr;
    if (const Node* child = node.Literal(segs[i])) {
      if (const Leaf* leaf = Find(*child, segs, i + 1, values)) return leaf;
    }
    if (node.param && !segs[i].empty()) {
      values.push_back(segs[i]);
      if (const Leaf* leaf = Find(*node.param, segs, i + 1, values)) return leaf;
      values.pop_back();
    }
    return nullptr;
  }
};

void Next::operator()() const {
  if (index_ < steps_->size()) {
    (*(*steps_)[index_])(*ex_, Next(steps_, index_ + 1, last_, ex_));
  } else if (last_ && *last_) {
    (*last_)(*ex_);
  }
}

Router::Router() : tree_(std::make_unique<Tree>()) {}
Router::Router(Router* parent, std::string prefix) : parent_(parent), prefix_(std::move(prefix)) {}
Router::~Router() = default;

Router* Router::Root() {
  Router* r = this;
  while (r->parent_) r = r->parent_;
  return r;
}

Router& Router::Use(Middleware middleware) {
  middleware_.push_back(std::move(middleware));
  return *this;
}

Router& Router::Sub(std::string_view prefix) {
  children_.push_back(std::unique_ptr<Router>(new Router(this, JoinPrefix(prefix_, prefix))));
  return *children_.back();
}

Router& Router::Handle(std::string_view method, std::string_view path, Handler handler,
                       RouteMarks marks) {
  Root()->tree_->Add(method, JoinPrefix(prefix_, path), std::move(handler), this, std::move(marks));
  return *this;
}

namespace {

// The route offered to this thread's Serve calls (ServeFound), if any.
thread_local const FoundRoute* offered_route = nullptr;

}  // namespace

ServeFound::ServeFound(const FoundRoute& found) : outer_(offered_route) {
  offered_route = &found;
}

ServeFound::~ServeFound() { offered_route = outer_; }

const RouteMarks* Router::MarksOf(const http::Request& request,
                                  std::vector<http::PathParam>* params, FoundRoute* found) const {
  const Tree& tree = *tree_;
  if (found != nullptr) found->Forget();
  // Asked ahead of serving for most requests (and again for the same few paths): a route found
  // here is kept by the thread for the next request of the same method and path.
  Tree::Remembered& remembered = Tree::RememberedFor(request.path);
  const Tree::Leaf* leaf = nullptr;
  if (remembered.serial == tree.serial && remembered.path == request.path &&
      remembered.method == request.method) {
    leaf = remembered.leaf;
    if (params != nullptr) Tree::FillParams(remembered, request.path, *params);
  } else {
    auto it = tree.by_method.find(request.method);
    if (it == tree.by_method.end()) return nullptr;
    const ScratchLease lease;
    ServeScratch& scratch = *lease;
    SplitSegments(request.path, scratch.segments);
    leaf = Tree::Find(it->second, scratch.segments, 0, scratch.values);
    if (leaf == nullptr) return nullptr;
    if (params != nullptr) Tree::FillParams(*leaf, scratch.values, *params);
    if (request.path.size() <= Tree::kMostRememberedPath) {
      remembered.serial = tree.serial;
      remembered.method.assign(request.method);
      remembered.path.assign(request.path);
      remembered.leaf = leaf;
      remembered.values.clear();
      for (std::string_view value : scratch.values) {
        remembered.values.emplace_back(value.data() - request.path.data(), value.size());
      }
    }
  }
  if (found != nullptr && params == &request.params) {
    // Serve takes it only with the parameters already in the request.
    found->router_ = this;
    found->leaf_ = leaf;
    found->request_ = &request;
    found->method_.assign(request.method);
    found->path_.assign(request.path);
  }
  return &leaf->marks;
}

void Router::NotFound(Handler handler) { Root()->tree_->not_found = std::move(handler); }

void Router::Serve(http::Request& request, http::Response& response) const {
  Exchange exchange(request, response);
  Serve(exchange);
}

void Router::Serve(Exchange& ex) const {
  const ScratchLease lease;
  ServeScratch& scratch = *lease;
  // Two pointers: held inside the std::function itself, without an allocation.
  Handler lookup = [this, &scratch](Exchange& ex) {
    const Tree& tree = *tree_;
    // The middleware of every router between the root and the route's own router, then the
    // route's handler.
    auto run = [this, &scratch](const Tree::Leaf& leaf, Exchange& ex) {
      auto& owners = scratch.owners;
      for (const Router* r = leaf.owner; r && r != this; r = r->parent_) owners.push_back(r);
      auto& steps = scratch.steps;
      for (auto it = owners.rbegin(); it != owners.rend(); ++it) {
        for (const auto& m : (*it)->middleware_) steps.push_back(&m);
      }
      Next(&steps, 0, &leaf.handler, &ex)();
    };
    if (const FoundRoute* found = offered_route;
        found != nullptr && found->router_ == this && found->FoundFor(ex.request)) {
      // Found ahead of serving, its parameters already filled in the request.
      const auto& leaf = *static_cast<const Tree::Leaf*>(found->leaf_);
      ex.route_pattern = leaf.pattern;
      return run(leaf, ex);
    }
    auto& segs = scratch.segments;
    SplitSegments(ex.request.path, segs);
    auto& values = scratch.values;
    const Tree::Leaf* leaf = nullptr;
    if (auto it = tree.by_method.find(ex.request.method); it != tree.by_method.end()) {
      leaf = Tree::Find(it->second, segs, 0, values);
    }
    if (!leaf) {
      if (ex.request.method == "OPTIONS") {
        std::string allowed;
        for (const auto& [method, node] : tree.by_method) {
          std::vector<std::string_view> ignored;
          if (!Tree::Find(node, segs, 0, ignored)) continue;
          if (!allowed.empty()) allowed += ", ";
          allowed += method;
        }
        if (!allowed.empty()) {
          ex.response.Header().Set("Access-Control-Allow-Methods", allowed);
          ex.response.WriteHeader(200);
          return;
        }
      }
      if (tree.not_found) return tree.not_found(ex);
      ex.response.Header().Set("Content-Type", "text/plain; charset=utf-8");
      ex.response.WriteHeader(404);
      ex.response.Write("Not Found");
      return;
    }
    ex.route_pattern = leaf->pattern;
    Tree::FillParams(*leaf, values, ex.request.params);
    run(*leaf, ex);
  };
  auto& root_steps = scratch.root_steps;
  for (const auto& m : middleware_) root_steps.push_back(&m);
  Next(&root_steps, 0, &lookup, &ex)();
}

HostRouter& HostRouter::Add(std::string host, std::string prefix, http::Handler handler,
                            const Router* routes) {
  routes_.push_back(
      {netaddr::CanonicalDomain(host), std::move(prefix), std::move(handler), routes});
  return *this;
}

const HostRouter::Route* HostRouter::Choose(const http::Request& request) const {
  std::string_view host = request.Host();
  for (const auto& route : routes_) {
    if (!route.host.empty() && !netaddr::SameDomain(route.host, host)) continue;
    std::string_view prefix = route.prefix;
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    std::string_view path = request.path;
    if (!path.starts_with(prefix)) continue;
    if (path.size() > prefix.size() && path[prefix.size()] != '/') continue;
    return &route;
  }
  return nullptr;
}

void HostRouter::Serve(http::Request& request, http::Response& response) const {
  const Route* route = nullptr;
  if (const FoundRoute* found = offered_route;
      found != nullptr && found->host_router_ == this && found->FoundFor(request)) {
    route = static_cast<const Route*>(found->host_route_);
  } else {
    route = Choose(request);
  }
  if (route != nullptr) return route->handler(request, response);
  response.Header().Set("Content-Type", "text/plain; charset=utf-8");
  response.WriteHeader(404);
  response.Write("Not Found");
}

const RouteMarks* HostRouter::MarksOf(const http::Request& request,
                                      std::vector<http::PathParam>* params,
                                      FoundRoute* found) const {
  if (found != nullptr) found->Forget();
  const Route* route = Choose(request);
  if (route == nullptr || route->routes == nullptr) return nullptr;
  const RouteMarks* marks = route->routes->MarksOf(request, params, found);
  if (found != nullptr && *found) {
    found->host_router_ = this;
    found->host_route_ = route;
  }
  return marks;
}

void SwappableHandler::Serve(http::Request& request, http::Response& response) const {
  auto handler = current_.load();
  if (!handler || !*handler) {
    response.WriteHeader(503);
    return;
  }
  (*handler)(request, response);
}

http::Handler SwappableHandler::AsHandler() const {
  return [this](http::Request& req, http::Response& res) { Serve(req, res); };
}

Middleware StaticFiles(std::shared_ptr<const http::FileSource> files) {
  return [files = std::move(files)](Exchange& ex, const Next& next) {
    const auto& req = ex.request;
    if (req.method != "GET" && req.method != "HEAD") return next();
    // Every GET passes here, files or not: the cleaned path is written into this thread's
    // own string, used only until the look-up has answered.
    thread_local std::string path;
    http::CleanPathInto(req.path.empty() ? "/" : req.path, path);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    auto file = files->Open(path);
    if (!file) return next();
    http::ServeFile(req, ex.response, *file);
  };
}

Middleware RequestLogger(std::function<void(std::string_view line)> sink) {
  return [sink = std::move(sink)](Exchange& ex, const Next& next) {
    auto start = std::chrono::steady_clock::now();
    next();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    int status = ex.response.Written() ? ex.response.Status() : 200;
    char line[64];
    std::snprintf(line, sizeof line, "[%10.2fms] %d ", static_cast<double>(micros) / 1000.0,
                  status);
    sink(std::string(line) + ex.request.method + " " + ex.request.path);
  };
}

}  // namespace orv::platform::router
