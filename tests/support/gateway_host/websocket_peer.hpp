#pragma once
// A websocket client for tests, over a raw loopback socket: the handshake, masked frames out,
// frames in as they come.
//
//   WebSocketPeer peer(port);
//   std::string head = peer.Handshake("/ws/chat");        // "HTTP/1.1 101 ..." head
//   peer.SendFrame(WebSocketPeer::kText, "ping");
//   auto frame = peer.NextFrame();                       // {kText, "echo:ping"}
#include <chrono>
#include <optional>
#include <string>

#include "tests/support/test_socket.hpp"

namespace orv::test_support {

class WebSocketPeer {
 public:
  static constexpr int kText = 0x1;
  static constexpr int kBinary = 0x2;
  static constexpr int kClose = 0x8;

  struct Frame {
    int opcode = 0;
    std::string payload;
  };

  explicit WebSocketPeer(int port) : socket_(port) {}

  // The "Sec-WebSocket-Accept" a server answers the handshake's key with.
  static constexpr const char* kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

  // Sends the upgrade request with this "Connection" value and gives the answer's head; bytes
  // after it stay for NextFrame.
  std::string Handshake(const std::string& path, const std::string& connection = "Upgrade") {
    socket_.Send("GET " + path + " HTTP/1.1\r\nHost: gateway\r\nUpgrade: websocket\r\n"
                 "Connection: " + connection + "\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    pending_ += socket_.ReadUntil(
        [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; },
        std::chrono::seconds(10));
    auto end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return std::exchange(pending_, "");
    std::string head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    return head;
  }

  // A final frame, masked as a client's must be.
  void SendFrame(int opcode, const std::string& payload) {
    std::string out;
    out.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
      out.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
      out.push_back(static_cast<char>(0x80 | 126));
      out.push_back(static_cast<char>(payload.size() >> 8));
      out.push_back(static_cast<char>(payload.size() & 0xff));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    out.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ mask[i % 4]);
    socket_.Send(out);
  }

  // The next whole frame from the server; none when the connection closed or the time ran out
  // first.
  std::optional<Frame> NextFrame(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (auto frame = TakeFrame()) return frame;
    pending_ += socket_.ReadUntil(
        [this](const std::string& got) { return FrameLength(pending_ + got) > 0; }, limit);
    return TakeFrame();
  }

  // True when the server closed the connection within the time (frames meanwhile dropped).
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return socket_.WaitClosed(limit);
  }

 private:
  // The size of the whole first frame in `bytes`, 0 while it is incomplete (server frames are
  // never masked).
  static std::size_t FrameLength(const std::string& bytes) {
    if (bytes.size() < 2) return 0;
    std::size_t length = static_cast<unsigned char>(bytes[1]) & 0x7f;
    std::size_t header = 2;
    if (length == 126) {
      if (bytes.size() < 4) return 0;
      length = static_cast<unsigned char>(bytes[2]) << 8 | static_cast<unsigned char>(bytes[3]);
      header = 4;
    } else if (length == 127) {
      return 0;  // not sent in these tests
    }
    return bytes.size() >= header + length ? header + length : 0;
  }

  std::optional<Frame> TakeFrame() {
    std::size_t length = FrameLength(pending_);
    if (length == 0) return std::nullopt;
    std::size_t header = (static_cast<unsigned char>(pending_[1]) & 0x7f) == 126 ? 4 : 2;
    Frame frame{static_cast<unsigned char>(pending_[0]) & 0x0f,
                pending_.substr(header, length - header)};
    pending_.erase(0, length);
    return frame;
  }

  platform::http::testing::RawSocket socket_;
  std::string pending_;
};

}  // namespace orv::test_support
