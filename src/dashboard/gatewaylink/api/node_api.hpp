#pragma once
// The node API: what gateway nodes call to join the deployment and stay in it, on the
// "/register" and "/system" groups outside the management chain. Every success answers
// {"Status":"OK","Message":...,"Nonce":...}; the nonce is good for the node's next "/system"
// request only.
#include <memory>
#include <string>
#include <string_view>

#include "dashboard/web/context.hpp"
#include "lib/record/json.hpp"
#include "platform/files/sealed_memory_file.hpp"

namespace orv::dashboard::gatewaylink::api {

using web::OrvClientContext;

// Guard of "/register": the shared node secret.
void ValidOrvIDRequired(OrvClientContext& ctx, const platform::router::Next& next);
// Guard of "/system": the shared node secret, the node id and the node's current nonce, which
// it spends.
void ValidOrvIDTokenRequired(OrvClientContext& ctx, const platform::router::Next& next);

void RegisterNode(OrvClientContext& ctx);
void Ping(OrvClientContext& ctx);
void DeRegisterNode(OrvClientContext& ctx);
void GetLiveAPIs(OrvClientContext& ctx);
void GetLivePolicies(OrvClientContext& ctx);
void KeyQuotaNotification(OrvClientContext& ctx);

// The node's next nonce: standard Base64 of the node id followed by 32 random hex digits,
// stored as the node's only valid one. A failure to store it is logged; the nonce is given
// all the same.
std::string CreateNonce(std::string_view node_id);
// The nonce a "/system" answer carries: the one the guard stored in place of the request's,
// or, when no guard ran, one created now.
std::string NextNonce(OrvClientContext& ctx);

// The success envelope up to its nonce: {"Status":"OK","Message":<message_json>,"Nonce":.
// `message_json` is the Message member's JSON text as the record encoder writes it (compact,
// escaped), which goes into the answer unchanged.
std::string AnswerBeforeNonce(std::string_view message_json);

// The success envelope up to its nonce, kept for many answers: in a sealed in-memory file, from
// which the kernel sends it on plain connections without a copy through the process; in memory
// when the system gives no such file.
struct KeptEnvelope {
  std::shared_ptr<const platform::files::SealedMemoryFile> file;
  std::shared_ptr<const std::string> text;  // only when there is no file
};
std::shared_ptr<const KeptEnvelope> KeepAnswerBeforeNonce(std::string_view message_json);

// 200 with the success envelope: the kept bytes before the nonce (shared with other answers,
// not copied), then the nonce.
void HandleNodeResponse(OrvClientContext& ctx, const KeptEnvelope& before_nonce,
                        std::string_view nonce);
void HandleNodeResponse(OrvClientContext& ctx, std::string_view message_json,
                        std::string_view nonce);
// `code` with {"Status":"Error","Message":...} and a line feed, not to be sniffed.
void HandleNodeError(OrvClientContext& ctx, std::string_view message, int code);

// A reported key as the quota e-mail shows it: stars for all but its last 5 characters; a key
// of 5 characters or fewer is all stars.
std::string MaskQuotaKey(std::string_view key);

}  // namespace orv::dashboard::gatewaylink::api
