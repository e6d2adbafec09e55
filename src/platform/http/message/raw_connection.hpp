#pragma once
// A connection carrying raw bytes after a protocol switch: the client's (Response::
// SwitchProtocols) or an upstream's (UpstreamTunnel), and the pump that joins two of them.
// Each is used on the I/O thread that owns it only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform::http {

struct RawHandlers {
  // Bytes that came, valid until return; false pauses reading until ResumeReading.
  std::function<bool(std::string_view)> on_data;
  // The peer closed (nullopt) or the connection broke (why); called once.
  std::function<void(std::optional<std::string>)> on_close;
  // What Write queued has all gone out.
  std::function<void()> on_drained;
};

class RawConnection {
 public:
  virtual ~RawConnection() = default;
  // Begins reading; bytes that came before the switch come first.
  virtual void Start(RawHandlers handlers) = 0;
  // Queues bytes for the peer; false once closed.
  virtual bool Write(std::string data) = 0;
  virtual void ResumeReading() = 0;
  // Closes the connection; on_close is not called after this.
  virtual void Close() = 0;
};

}  // namespace orv::platform::http
