#pragma once
// A loopback stand-in for the management service at the other end of the RPC link: it reads
// the worker node's preamble ("proto2", the id's length, the id) and the compression byte,
// then decodes "wireRequest" records and answers each through a Dispatcher of the test's own
// functions, in the codec and compression the client uses.
//
//   rpc::Dispatcher functions;
//   functions.AddFunc<std::string, bool>("Login", ...);
//   RpcTestService service(functions);
//   ... client dials service.address() ...
//   service.Calls();        // ".Login", ".GetKey", ... in arrival order
//   service.Preambles();    // the bytes before the record stream, per connection
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/rpc/codec.hpp"
#include "gatewaylib/rpc/dispatcher.hpp"
#include "tests/support/gatewaylib/loopback_server.hpp"

namespace orv::test_support {

class RpcTestService {
 public:
  // What goes back for one call in place of its answer.
  struct Outgoing {
    std::string plain;                    // framed messages (before compression)
    bool raw = false;                     // `plain` goes out as it is, not compressed
    std::size_t cut = std::string::npos;  // only this many bytes of the compressed form, then close
  };
  // (message id, the dispatcher's answer, the connection's encoder) -> what to send instead;
  // nothing: the normal answer.
  using AnswerHook = std::function<std::optional<Outgoing>(
      std::uint64_t id, const gatewaylib::rpc::Value& answer, gatewaylib::rpc::Encoder& encoder)>;

  explicit RpcTestService(const gatewaylib::rpc::Dispatcher& functions,
                          LoopbackServerOptions tls = {});

  std::string address() const { return server_->address(); }
  int Accepted() const { return server_->Accepted(); }
  void CloseConnections() { server_->CloseConnections(); }

  std::vector<std::string> Calls() const;
  std::vector<std::uint64_t> Ids() const;  // message ids of the calls, in arrival order
  std::vector<std::string> Preambles() const;
  // Waits until `count` calls have arrived (or 30 s passed); false when they did not.
  bool WaitForCalls(std::size_t count);

  // Answers of one connection are held until `count` calls have arrived on it, then all are
  // sent in reverse order.
  void HoldAnswers(std::size_t count);
  void SetAnswerHook(AnswerHook hook);

 private:
  void Serve(ServerStream& stream);

  std::function<orv::Result<gatewaylib::rpc::Value>(const std::string&,
                                                    const gatewaylib::rpc::Value&)>
      handle_;
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> calls_;
  std::vector<std::uint64_t> ids_;
  std::vector<std::string> preambles_;
  std::size_t hold_ = 0;
  AnswerHook hook_;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace orv::test_support
