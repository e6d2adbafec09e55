#pragma once
// Signed notifications between gateway nodes (a group reload, keys to drop from every cache),
// published as JSON on a Redis channel.
//
//   Notification n{.Command = std::string(kKeySpaceUpdateNotification), .Payload = "k1,k2"};
//   n.Sign(node_secret);           // refused with an empty secret
//   VerifySignature(n, node_secret);
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::notify {

inline constexpr std::string_view kGroupReload = "GroupReload";
inline constexpr std::string_view kKeySpaceUpdateNotification = "KeySpaceUpdateNotification";
// The number that stands for SHA-256 in "algorithm".
inline constexpr int kSha256Algorithm = 5;

struct Notification {
  std::string Command;
  std::string Payload;
  std::string Signature;
  int SignatureAlgo = 0;

  // Sets "algorithm" to 5 and "signature" to the hex SHA-256 of command + payload + secret.
  // An empty secret would make a signature anyone can forge: it is refused.
  Status Sign(std::string_view node_secret);
};
ORV_RECORD(Notification, (Command, "command"), (Payload, "payload"), (Signature, "signature"),
           (SignatureAlgo, "algorithm"));

// True when the notification carries the SHA-256 signature of its command and payload under
// a non-empty secret (compared in constant time).
bool VerifySignature(const Notification& notification, std::string_view node_secret);

}  // namespace orv::gatewaylib::notify
