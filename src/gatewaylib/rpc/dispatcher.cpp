/*
 * Carries named function calls over the transport as ordinary records. On the calling side a
 * request is wrapped with its dotted name, sent through the Client, and the answer unwrapped into
 * a value or an error. On the answering side the handler takes the wrapper apart, finds the
 * function, checks the kind of the request and wraps the outcome again. Functions have to be added
 * before the handler is made, as it works on its own copy of the table.
 */
#include "gatewaylib/rpc/dispatcher.hpp"

#include <fmt/format.h>

namespace orv::gatewaylib::rpc {
// The initialiser of the static runs once, also when several threads arrive together; later calls
// find it done.
void RegisterDispatcherRecords() {
  static const bool done = [] {
    RegisterWireRecords();
    (void)RegisterType<DispatcherRequest>("rpc.dispatcherRequest");
    (void)RegisterType<DispatcherResponse>("rpc.dispatcherResponse");
    return true;
  }();
  (void)done;
}

namespace {

// Refusals and function errors travel as a successful Result whose record has its Error filled in,
// so that the caller gets the text as an answer.
Value Respond(Value response, std::string error) {
  return ToValue(DispatcherResponse{std::move(response), std::move(error)});
}

}  // namespace

// Only a reference to `client` is kept, so it must outlive this object. Registration happens here
// because the encoder refuses records of unregistered types.
DispatcherClient::DispatcherClient(Client& client, std::string service)
    : client_(client), service_(std::move(service)) {
  RegisterDispatcherRecords();
}

// With an empty service "GetKey" becomes ".GetKey"; with "svc" it becomes "svc.GetKey".
Value DispatcherClient::Wrap(std::string_view function, Value request) const {
  return ToValue(DispatcherRequest{std::move(request), service_ + "." + std::string(function)});
}

// Peels off three layers in turn: the transport's own error, an answer that is not the expected
// record, and the Error text inside the record. Only when all three are passed does the inner
// Response come out.
Result<Value> DispatcherClient::Unwrap(Result<Value> answer) {
  if (!answer) return answer;
  const RecordValue* r = answer->AsRecord();
  if (!r || r->type_name != "rpc.dispatcherResponse") {
    return Fail(fmt::format("gorpc.DispatcherClient: unexpected response type: {}. Expected "
                            "*dispatcherResponse",
                            KindName(*answer)),
                ErrorKind::kRemote);
  }
  DispatcherResponse response;
  if (auto ok = FromValue(*answer, response, "dispatcherResponse"); !ok) {
    return Fail("gorpc.DispatcherClient: " + ok.error().message, ErrorKind::kRemote);
  }
  // A non-empty Error wins: whatever Response came with it is dropped.
  if (!response.Error.empty()) return Fail(response.Error, ErrorKind::kRemote);
  return std::move(response.Response);
}

Result<Value> DispatcherClient::Call(std::string_view function, Value request) {
  return Unwrap(client_.Call(Wrap(function, std::move(request))));
}

Result<Value> DispatcherClient::CallTimeout(std::string_view function, Value request,
                                            std::chrono::milliseconds limit) {
  return Unwrap(client_.CallTimeout(Wrap(function, std::move(request)), limit));
}

Status DispatcherClient::Send(std::string_view function, Value request) {
  return client_.Send(Wrap(function, std::move(request)));
}

Status Dispatcher::AddFunction(const std::string& name, std::string request_kind,
                               Function function) {
  RegisterDispatcherRecords();
  if (name.empty())
    return Fail("gorpc.Disaptcher: funcName cannot be empty", ErrorKind::kInvalidArgument);
  // Tested before anything is stored, so the first registration stays in force.
  if (functions_.contains(name)) {
    return Fail(fmt::format("gorpc.Dispatcher: function {} has been already registered", name),
                ErrorKind::kAlreadyExists);
  }
  functions_.emplace(name, Entry{std::move(request_kind), std::move(function)});
  return {};
}

std::function<Result<Value>(const std::string&, const Value&)> Dispatcher::NewHandlerFunc() const {
  // The copy also lets the handler outlive the Dispatcher it came from.
  auto functions = functions_;  // later registrations do not reach this handler
  return [functions](const std::string& addr, const Value& wire) -> Result<Value> {
    const RecordValue* r = wire.AsRecord();
    DispatcherRequest request;
    // The type name is tested before the conversion, as fields are matched by name and another
    // record type could otherwise slip through.
    if (!r || r->type_name != "rpc.dispatcherRequest" ||
        !FromValue(wire, request, "dispatcherRequest")) {
      return Fail(fmt::format("gorpc.Dispatcher: unsupported request type received from the "
                              "client: {}",
                              KindName(wire)),
                  ErrorKind::kInvalidArgument);
    }
    // The first dot splits the name, so ".a.b" means the empty service and the function "a.b".
    auto dot = request.Name.find('.');
    if (dot == std::string::npos) {
      return Respond({}, fmt::format("gorpc.Dispatcher: cannot split call name into service name "
                                     "and method name [{}]",
                                     request.Name));
    }
    // Only the empty service is served here, which means the dot must be the first character.
    if (dot != 0) {
      return Respond({}, fmt::format("gorpc.Dispatcher: unknown service name [{}]",
                                     request.Name.substr(0, dot)));
    }
    // The map's transparent comparison allows a lookup by string_view without building a new
    // string.
    auto it = functions.find(std::string_view(request.Name).substr(dot + 1));
    if (it == functions.end()) {
      return Respond({}, fmt::format("gorpc.Dispatcher: unknown method [{}]", request.Name));
    }
    const Entry& entry = it->second;
    // An empty request_kind accepts anything; otherwise the kind must match exactly before the
    // function is called.
    std::string got = KindName(request.Request);
    if (!entry.request_kind.empty() && got != entry.request_kind) {
      return Respond({}, fmt::format("gorpc.Dispatcher: unexpected request type for method [{}]: "
                                     "{}. Expected {}",
                                     request.Name, got, entry.request_kind));
    }
    auto answer = entry.function(addr, request.Request);
    if (!answer) return Respond({}, answer.error().message);
    return Respond(std::move(*answer), {});
  };
}

}  // namespace orv::gatewaylib::rpc
