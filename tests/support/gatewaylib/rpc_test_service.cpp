/*
 * Each connection's preamble is read and stored, then its bytes are inflated if asked, decoded
 * into requests and run through the dispatcher's handler, and the answers go back the same way.
 * Codec and compression state lives inside one Serve call and so lasts for one connection. The
 * recorded calls, the hold count and the hook are shared with the test under one mutex and read
 * afresh for each message.
 */
#include "tests/support/gatewaylib/rpc_test_service.hpp"

#include <algorithm>

#include "gatewaylib/rpc/deflate.hpp"
#include "gatewaylib/rpc/transport.hpp"

namespace orv::test_support {

namespace rpc = gatewaylib::rpc;

RpcTestService::RpcTestService(const rpc::Dispatcher& functions, LoopbackServerOptions tls)
    : handle_(functions.NewHandlerFunc()) {
  // Done before the server exists, because a client may connect as soon as it does and Serve then
  // needs these record types.
  rpc::RegisterWireRecords();
  server_ = std::make_unique<LoopbackServer>([this](ServerStream& s) { Serve(s); }, std::move(tls));
}

std::vector<std::string> RpcTestService::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::uint64_t> RpcTestService::Ids() const {
  std::lock_guard lock(mu_);
  return ids_;
}

std::vector<std::string> RpcTestService::Preambles() const {
  std::lock_guard lock(mu_);
  return preambles_;
}

// Counts all calls since construction, not since the last wait, so a count already reached returns
// true at once.
bool RpcTestService::WaitForCalls(std::size_t count) {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
}

void RpcTestService::HoldAnswers(std::size_t count) {
  std::lock_guard lock(mu_);
  hold_ = count;
}

void RpcTestService::SetAnswerHook(AnswerHook hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

void RpcTestService::Serve(ServerStream& stream) {
  // Preamble: "proto2", one length byte, the id; then the compression byte.
  std::string preamble(7, '\0');
  if (!stream.ReadFull(preamble.data(), 7)) return;
  // The cast keeps a length above 127 positive where char is signed: byte 200 means 200, not -56.
  std::string id(static_cast<unsigned char>(preamble[6]), '\0');
  if (!stream.ReadFull(id.data(), id.size())) return;
  char compression = 0;
  if (!stream.ReadFull(&compression, 1)) return;
  {
    std::lock_guard lock(mu_);
    preambles_.push_back(preamble + id + compression);
  }
  bool compress = compression == 1;
  rpc::InflateReader inflater;
  rpc::DeflateWriter deflater;
  rpc::Decoder decoder;
  rpc::Encoder encoder;
  std::vector<rpc::WireResponse> held;  // answers waiting to be sent

  auto send = [&](const Outgoing& out) {
    std::string bytes;
    if (compress && !out.raw) {
      (void)deflater.WriteFlushed(out.plain, bytes);
    } else {
      bytes = out.plain;
    }
    // A cut ends the connection: with cut = 10 and 40 bytes ready, 10 are written and the false
    // return travels back to Serve, which then returns.
    if (out.cut != std::string::npos) {
      stream.WriteAll(std::string_view(bytes).substr(0, out.cut));
      return false;
    }
    return stream.WriteAll(bytes);
  };

  auto on_message = [&](const rpc::Value& message) -> bool {
    rpc::WireRequest request;
    if (!rpc::FromValue(message, request, "wireRequest")) return false;
    std::string name;
    if (const rpc::Value* n = request.Request.Field("Name"); n && n->AsText()) name = *n->AsText();
    std::size_t hold;
    AnswerHook hook;
    {
      // The call is recorded before the handler runs, so WaitForCalls can return before the answer
      // exists. Hold count and hook are copied so that handler and hook run without the lock and
      // may call the accessors.
      std::lock_guard lock(mu_);
      calls_.push_back(name);
      ids_.push_back(request.ID);
      hold = hold_;
      hook = hook_;
    }
    arrived_.notify_all();
    auto answer = handle_("127.0.0.1", request.Request);
    if (request.ID == 0) return true;  // sent without waiting for an answer
    rpc::Value response = answer ? *answer : rpc::Value();
    if (hook) {
      // A replacement goes out at once and is not counted among the held answers.
      if (auto replaced = hook(request.ID, response, encoder)) return send(*replaced);
    }
    // Encoded only when sent: a type's definition travels with the first record sent of it.
    auto encoded = [&](const rpc::WireResponse& wire) {
      Outgoing out;
      (void)encoder.Encode(rpc::ToValue(wire), out.plain);
      return out;
    };
    rpc::WireResponse wire{request.ID, response, answer ? "" : answer.error().message};
    if (hold == 0) return send(encoded(wire));
    held.push_back(std::move(wire));
    if (held.size() < hold) return true;
    // With hold = 3 and calls 1, 2, 3, the answers leave as 3, 2, 1. Encoding follows the
    // reversal, so the type definition goes with answer 3; then a new group starts.
    std::reverse(held.begin(), held.end());
    for (const auto& w : held) {
      if (!send(encoded(w))) return false;
    }
    held.clear();
    return true;
  };

  char piece[16384];
  while (true) {
    long n = stream.Read(piece, sizeof piece);
    if (n <= 0) return;
    bool go_on = true;
    auto feed = [&](std::string_view plain) -> orv::Status {
      decoder.Feed(plain);
      // One read may carry several messages, so this runs until the decoder has none to give.
      // go_on lives outside the lambda so that a further call of feed for the same read handles
      // nothing after a stop.
      while (go_on) {
        auto message = decoder.Next();
        if (!message || !*message) break;
        go_on = on_message(**message);
      }
      return {};
    };
    std::string_view bytes(piece, static_cast<std::size_t>(n));
    if (compress) {
      if (!inflater.Feed(bytes, feed)) return;
    } else {
      (void)feed(bytes);
    }
    if (!go_on) return;
  }
}

}  // namespace orv::test_support
