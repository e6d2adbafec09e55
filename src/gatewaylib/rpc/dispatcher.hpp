#pragma once
// Named remote functions over the transport. A caller wraps each request in a
// "dispatcherRequest" {Request, Name}, Name being "." + the function's name (the service part
// before the dot is empty for plain functions), and gets back a "dispatcherResponse"
// {Response, Error}; the answering side's Dispatcher checks the request's type against the one
// its function declared and calls it.
//
//   DispatcherClient functions(client);
//   auto found = functions.CallTimeout("GetKey", Value(key), 30s);   // Result<Value>
//   // a non-empty Error comes back as kRemote with exactly that text ("Access Denied")
//
//   Dispatcher d;
//   d.AddFunc<std::string, bool>("Login", [](const std::string& addr, const std::string& key)
//                                             -> Result<bool> { return key == "secret"; });
//   auto handle = d.NewHandlerFunc();   // (client address, request) -> response, for a server
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "gatewaylib/rpc/records.hpp"
#include "gatewaylib/rpc/transport.hpp"
#include "gatewaylib/rpc/value.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::rpc {

// Registered as "rpc.dispatcherRequest" and "rpc.dispatcherResponse".
struct DispatcherRequest {
  Value Request;
  std::string Name;
};
ORV_RECORD(DispatcherRequest, (Request, "Request"), (Name, "Name"));

struct DispatcherResponse {
  Value Response;
  std::string Error;
};
ORV_RECORD(DispatcherResponse, (Response, "Response"), (Error, "Error"));

// Registers the two records above and the transport's (idempotent).
void RegisterDispatcherRecords();

class DispatcherClient {
 public:
  // Plain functions: the service name is empty.
  explicit DispatcherClient(Client& client, std::string service = {});

  Result<Value> Call(std::string_view function, Value request);
  Result<Value> CallTimeout(std::string_view function, Value request,
                            std::chrono::milliseconds limit);
  Status Send(std::string_view function, Value request);

  // The answer of a call, unwrapped: transport errors as they are, a non-empty Error as kRemote
  // with its text, anything but a dispatcherResponse as kRemote.
  static Result<Value> Unwrap(Result<Value> answer);

 private:
  Value Wrap(std::string_view function, Value request) const;
  Client& client_;
  std::string service_;
};

class Dispatcher {
 public:
  using Function = std::function<Result<Value>(const std::string& client_addr, const Value&)>;

  // `request_kind` is what KindName gives for an acceptable request ("string", "*InboundData",
  // ...), empty to accept any. A name registered twice is refused with
  // "gorpc.Dispatcher: function <name> has been already registered".
  Status AddFunction(const std::string& name, std::string request_kind, Function function);

  // A typed function: its request converted from the wire value (a record's fields by name),
  // its result converted back. Record types must be registered first.
  template <class Req, class Resp>
  Status AddFunc(const std::string& name,
                 std::function<Result<Resp>(const std::string&, const Req&)> function) {
    Value sample = ToValue(Req{});
    if (const RecordValue* r = sample.AsRecord(); r && r->type_name.empty()) {
      return Fail(
          "gorpc.Disaptcher: request in the function [" + name + "] is of a type not registered",
          ErrorKind::kInvalidArgument);
    }
    return AddFunction(name, std::is_same_v<Req, Value> ? std::string() : KindName(sample),
                       [function](const std::string& addr, const Value& wire) -> Result<Value> {
                         Req request{};
                         if (auto ok = FromValue(wire, request, "request"); !ok)
                           return std::unexpected(ok.error());
                         auto answer = function(addr, request);
                         if (!answer) return std::unexpected(answer.error());
                         return ToValue(*answer);
                       });
  }

  // (client address, request) -> the dispatcherResponse to send back; an error only for a
  // request that is not a dispatcherRequest (logged with its type).
  std::function<Result<Value>(const std::string&, const Value&)> NewHandlerFunc() const;

 private:
  struct Entry {
    std::string request_kind;
    Function function;
  };
  std::map<std::string, Entry, std::less<>> functions_;
};

}  // namespace orv::gatewaylib::rpc
