#pragma once
// The management service's end of the RPC link with every function a worker node calls, each
// checking the kind of its request; the test gives the answers it wants (the others answer nil,
// "Login" true) and reads back the requests each function received.
//
//   RemoteFunctionsService service({{"GetKey", [](const Value&) -> Result<Value> { return
//   Value("s"); }}});
//   ... link.Connect({.slave = {.ConnectionString = service->address(), ...}}) ...
//   service.RequestsOf("GetKey");
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gatewaylib/rpc/remote_functions.hpp"
#include "tests/support/gatewaylib/rpc_test_service.hpp"

namespace orv::test_support {

using gatewaylib::rpc::Dispatcher;
using gatewaylib::rpc::kRemoteFunctions;
using gatewaylib::rpc::RegisterRemoteRecords;
using gatewaylib::rpc::Value;

// The management service's functions as the test wants them; every function of the link is
// there with its request kind checked, answering nil unless the test says otherwise.
class RemoteFunctionsService {
 public:
  using Answer = std::function<Result<Value>(const Value&)>;

  explicit RemoteFunctionsService(std::map<std::string, Answer> answers) {
    RegisterRemoteRecords();
    Dispatcher d;
    for (const auto& f : kRemoteFunctions) {
      std::string name(f.name);
      Answer answer = answers.contains(name) ? answers[name] : Answer();
      if (name == "Login" && !answer) answer = [](const Value&) { return Value(true); };
      (void)d.AddFunction(
          name, std::string(f.request_kind),
          [this, name, answer](const std::string&, const Value& request) -> Result<Value> {
            {
              std::lock_guard lock(mu_);
              requests_.emplace_back(name, request);
            }
            return answer ? answer(request) : Value();
          });
    }
    service_ = std::make_unique<RpcTestService>(d);
  }

  RpcTestService& operator*() { return *service_; }
  RpcTestService* operator->() { return service_.get(); }

  // The requests of one function, in order.
  std::vector<Value> RequestsOf(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<Value> out;
    for (const auto& [n, v] : requests_) {
      if (n == name) out.push_back(v);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Value>> requests_;
  std::unique_ptr<RpcTestService> service_;
};

}  // namespace orv::test_support
