/*
 * Signing and verifying share one digest, so both ends hash the same bytes: command, payload, then
 * secret. The digest reads neither signature field, so a receiver can recompute it from the
 * notification it was sent.
 */
#include "gatewaylib/notify/notification.hpp"

#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::notify {
namespace {

std::string Digest(const Notification& n, std::string_view secret) {
  std::string text = n.Command + n.Payload;
  text.append(secret);
  return secure::Sha256Hex(text);
}

}  // namespace

Status Notification::Sign(std::string_view node_secret) {
  if (node_secret.empty()) {
    return Fail("notification not signed: the node secret is empty",
                ErrorKind::kFailedPrecondition);
  }
  SignatureAlgo = kSha256Algorithm;
  Signature = Digest(*this, node_secret);
  return Ok();
}

bool VerifySignature(const Notification& notification, std::string_view node_secret) {
  // Checked before any hashing: another algorithm number fails even when the signature text would
  // match.
  if (node_secret.empty() || notification.SignatureAlgo != kSha256Algorithm) return false;
  return secure::ConstantTimeEquals(notification.Signature, Digest(notification, node_secret));
}

}  // namespace orv::gatewaylib::notify
