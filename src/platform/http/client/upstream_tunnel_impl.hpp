/*
 * Keeps the read and write state that the tunnel handle and its pending operations share.
 */
#pragma once
// Internal to platform/http: the raw connection to an upstream after it switched protocols.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/client/upstream_client.hpp"
#include "platform/http/client/upstream_connection.hpp"

namespace orv::platform::http {

struct UpstreamTunnel::Impl : std::enable_shared_from_this<UpstreamTunnel::Impl> {
  Impl(boost::asio::io_context& context, std::shared_ptr<detail::UpstreamConnection> connection)
      : context(context), connection(std::move(connection)) {}
  ~Impl() {
    if (connection) connection->Close();
  }

  void Start(Handlers given);
  bool Write(std::string data);
  void ResumeReading();
  void Close();

  void Pump();
  void Read();
  void Flush();
  void Ended(std::optional<std::string> why);

  // Held by reference, so the context must outlive this object.
  boost::asio::io_context& context;
  std::shared_ptr<detail::UpstreamConnection> connection;
  Handlers handlers;
  bool started = false;
  bool reading = false;
  bool paused = false;
  // Set while a Pump waits in the context, so ResumeReading does not post another.
  bool pump_posted = false;
  bool closed = false;
  std::deque<std::string> out;
  // How many strings at the front of out the current write covers.
  std::size_t in_flight = 0;
  bool writing = false;
};

}  // namespace orv::platform::http
