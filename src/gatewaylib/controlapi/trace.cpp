/*
 * Runs one request through a chain built for that call and answers with both messages in wire form
 * and the log lines. TraceHandler decodes the definition and the request, BuildChain makes a chain
 * and a one-API world, ToRequest turns the record into a request, and the Dump functions render
 * the result. TraceLog collects what is logged through the private logger, while RecordingStream
 * gathers a streamed answer so that it can be put into the dump. The log must outlive the chain,
 * which is built with a pointer to its logger.
 */
#include "gatewaylib/controlapi/trace.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "lib/record/json_text.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using platform::http::Request;
using platform::http::Response;

// How much of a streamed answer a trace keeps, and how long it waits for the stream's end.
constexpr std::size_t kTracedBodyLimit = 1 << 20;
constexpr std::chrono::seconds kTracedStreamWait{30};

// The request's own logger: every entry, debug included, as one JSON line in memory.
class TraceLog {
 public:
  // The hook captures this, so the object has to stay where it was built; its mutex already rules
  // out copying and moving.
  TraceLog() : logger_(log::Format::Raw) {
    logger_.SetLevel(log::Level::Debug);
    // The sink discards its text because the hook is what keeps the entries.
    logger_.SetSink([](std::string_view) {}, false);
    logger_.AddHook({log::Level::Panic, log::Level::Fatal, log::Level::Error, log::Level::Warning,
                     log::Level::Info, log::Level::Debug},
                    [this](const log::Record& record) { Append(record); });
  }
  log::Logger& logger() { return logger_; }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void Append(const log::Record& record) {
    record::Json line = record::Json::object();
    for (const auto& [key, value] : record.fields) line[key] = value;
    // Set after the entry's fields, so a field named "level", "msg" or "time" gives way to the
    // entry's own value.
    line["level"] = std::string(log::LevelName(record.level));
    line["msg"] = record.message;
    // Whole seconds: 1700000000500000000 ns becomes 1700000000.
    line["time"] = record.unix_ns / 1'000'000'000;
    std::lock_guard lock(mu_);
    lines_ += record::DumpJson(line) + "\n";
  }

  mutable std::mutex mu_;
  std::string lines_;
  // Declared last so that it is destroyed first, while the mutex and the text its hook writes to
  // still exist.
  log::Logger logger_;
};

// Receives a streamed answer into memory, up to kTracedBodyLimit.
class RecordingStream : public platform::http::StreamWriter {
 public:
  // A chunk is taken whole or refused whole. With 1048570 bytes held, 6 more reach the limit of
  // 1048576 and are kept, while 10 more are refused and add nothing.
  bool Write(std::string data) override {
    std::lock_guard lock(mu_);
    if (closed_ || body_.size() + data.size() > kTracedBodyLimit) return false;
    body_ += data;
    return true;
  }
  void Close() override {
    std::function<void()> callback;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      // Moved out under the lock and run after it is released, since a callback that calls back
      // into this stream would otherwise deadlock on the mutex. A second Close returns early, so
      // the callback runs once.
      callback = std::move(on_close_);
    }
    ended_.notify_all();
    if (callback) callback();
  }
  bool Closed() const override {
    std::lock_guard lock(mu_);
    return closed_;
  }
  void OnClose(std::function<void()> callback) override {
    std::unique_lock lock(mu_);
    if (!closed_) {
      on_close_ = std::move(callback);
      return;
    }
    // An already closed stream runs the callback at once, again without the lock.
    lock.unlock();
    callback();
  }
  // The body received once the stream has ended, or by the deadline.
  std::string Wait(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mu_);
    // The predicate covers a stream that closed before the wait began as well as spurious
    // wake-ups. At the deadline the body may be partial.
    ended_.wait_for(lock, limit, [this] { return closed_; });
    return body_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable ended_;
  bool closed_ = false;
  std::string body_;
  std::function<void()> on_close_;
};

void WriteHeaders(std::string& out, const platform::http::Headers& headers) {
  for (const auto& field : headers.All()) {
    out.append(field.name).append(": ").append(field.value).append("\r\n");
  }
}

bool ControlCharacterIn(std::string_view text) {
  // Unsigned, so that bytes of UTF-8 text such as 0xC3 compare as 195 and not as a negative number
  // below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

Answer TraceFailed(std::string logs) {
  return Reply(400, TraceResponse{.Message = "error", .Response = "", .Logs = std::move(logs)});
}

// The definition's chain as a load would build it, over a world of its own; null when the
// definition is not valid or its chain cannot be built (the reason is logged).
struct PrivateChain {
  std::shared_ptr<loader::World> world;
  std::shared_ptr<const middleware::Chain> chain;
};

std::optional<PrivateChain> BuildChain(const NodeServices& services,
                                       const apidef::APIDefinition& given, log::Logger& logger) {
  auto log = logger.Base().WithFields(
      {{"api_id", given.APIID}, {"api_name", given.Name}, {"org_id", given.OrgID}});
  if (!services.make_chain) {
    log.Error("API not loaded: no chain builder on this node");
    return std::nullopt;
  }
  if (std::string why = loader::InvalidReason(given); !why.empty()) {
    log.Error(why);
    log.Warning("Spec not valid, skipped!");
    return std::nullopt;
  }
  // One shared copy serves both the API context and the world, so neither depends on the caller's
  // definition.
  auto definition = std::make_shared<apidef::APIDefinition>(given);
  auto scope = std::make_shared<loader::LoadScope>();
  scope->templates = services.templates;
  scope->log = &logger;
  auto api = loader::MakeApiContext(
      *definition, config::Global(), std::make_shared<const middleware::NodeStores>(services),
      logger);
  if (!api) return std::nullopt;
  loader::ChainParts parts = services.make_chain(api, scope);
  if (parts.failure) {
    log.Error("API not loaded: " + parts.failure->message);
    return std::nullopt;
  }
  auto chain = middleware::Chain::Build(api, std::move(parts.steps), services.templates,
                                        std::move(parts.final_handler), loader::SessionWriterOf(*api));
  if (!chain) {
    log.Error("API not loaded: " + chain.error().message);
    return std::nullopt;
  }
  PrivateChain built{std::make_shared<loader::World>(), *chain};
  built.world->apis.push_back({definition, *chain});
  // The value is the index in apis of the entry just pushed.
  built.world->by_id[definition->APIID] = 0;
  // Stored once the world is filled in. The scope gets a bare pointer, so the returned
  // PrivateChain must be kept for as long as the chain runs.
  scope->world.store(built.world.get());
  log.Debug("API Loaded");
  return built;
}

}  // namespace

Result<Request> ToRequest(const TraceHttpRequest& trace) {
  // Path and method end up in the request line of the dump, where a line break, or a space inside
  // the method, would change how that line reads.
  if (ControlCharacterIn(trace.Path)) return Fail("invalid control character in URL");
  if (ControlCharacterIn(trace.Method) || trace.Method.find(' ') != std::string::npos) {
    return Fail("invalid method \"" + trace.Method + "\"");
  }
  Request request;
  request.method = trace.Method.empty() ? "GET" : trace.Method;
  request.target = trace.Path.empty() ? "/" : trace.Path;
  platform::http::SplitTarget(request.target, request.path, request.raw_query);
  request.body = trace.Body;
  for (const auto& [name, values] : trace.Headers) {
    std::string canonical = request::CanonicalHeaderKey(name);
    // Values stay separate: a name with "1" and "2" gives two header fields, not one joined value.
    for (const auto& value : values) request.headers.Add(canonical, value);
  }
  return request;
}

// Writes the target as it stands, query included, and adds no headers of its own, such as a
// content length.
std::string DumpRequest(const Request& request) {
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  WriteHeaders(out, request.headers);
  out += "\r\n";
  out += request.body;
  return out;
}

std::string DumpResponse(int status, const platform::http::Headers& headers,
                         std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    std::string(platform::http::StatusText(status)) + "\r\n";
  WriteHeaders(out, headers);
  out += "\r\n";
  out.append(body);
  return out;
}

void TraceHandler(const NodeServices& services, Request& request, Response& response) {
  auto body = record::ParseJson(request.body);
  if (!body || !body->is_object()) {
    log::Get().Error("Couldn't decode trace request: " +
                     (body ? std::string("not a JSON object") : body.error().message));
    return DoJSONWrite(response, ErrorAnswer(400, "Request malformed"));
  }
  const auto spec_field = body->find("spec");
  // Absent and null fields are told apart from undecodable ones before decoding, so {"spec":null}
  // answers "Spec field is missing" and not "Request malformed".
  if (spec_field == body->end() || spec_field->is_null()) {
    log::Get().Error("Spec field is missing");
    return DoJSONWrite(response, ErrorAnswer(400, "Spec field is missing"));
  }
  const auto request_field = body->find("request");
  if (request_field == body->end() || request_field->is_null()) {
    log::Get().Error("Request field is missing");
    return DoJSONWrite(response, ErrorAnswer(400, "Request field is missing"));
  }
  apidef::APIDefinition definition;
  TraceHttpRequest traced;
  Status decoded = record::FromJsonValue(*spec_field, definition);
  // Skipped when the definition failed to decode, so the error logged is the first one met.
  if (decoded) decoded = record::FromJsonValue(*request_field, traced);
  if (!decoded) {
    log::Get().Error("Couldn't decode trace request: " + decoded.error().message);
    return DoJSONWrite(response, ErrorAnswer(400, "Request malformed"));
  }

  // Declared before the chain so that it is destroyed after it.
  TraceLog trace_log;
  auto built = BuildChain(services, definition, trace_log.logger());
  if (!built) return DoJSONWrite(response, TraceFailed(trace_log.Text()));

  auto run = ToRequest(traced);
  if (!run) {
    return DoJSONWrite(response, ErrorAnswer(500, "Unexpected failure: " + run.error().message));
  }
  // Steps that look at the client's address see that of the trace's caller.
  run->remote_addr = request.remote_addr;

  Response recorded;  // made by hand: every step answers before the chain returns
  ctx::RequestContext traced_context;
  traced_context.trace = true;
  built->chain->Serve(*run, recorded, traced_context);
  std::string answer_body;
  if (recorded.Streaming()) {
    // Shared with the producer, which may still hold the stream after the wait has run out.
    auto stream = std::make_shared<RecordingStream>();
    recorded.StreamStart()(stream);
    answer_body = stream->Wait(kTracedStreamWait);
  } else {
    answer_body = std::string(recorded.Body());
  }
  // A status of 0 means that no step set one, which is reported as 200.
  int status = recorded.Status() == 0 ? 200 : recorded.Status();
  // The request is dumped after the run, so changes that steps made to it show up. The trace
  // itself answers 200 even when the traced answer was, say, a 403.
  std::string dump = "====== Request ======\n" + DumpRequest(*run) +
                     "\n====== Response ======\n" +
                     DumpResponse(status, recorded.SentHeaders(), answer_body);
  DoJSONWrite(response, Reply(200, TraceResponse{.Message = "ok",
                                                 .Response = std::move(dump),
                                                 .Logs = trace_log.Text()}));
}

}  // namespace orv::gatewaylib::controlapi
