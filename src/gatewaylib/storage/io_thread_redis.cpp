/*
 * Keeps one Redis connection per thread and hands it out as a borrowed pointer, rebuilding it only
 * when the event loop or the connection settings change. A pointer from an earlier call must not
 * be used after such a rebuild.
 */
#include "gatewaylib/storage/io_thread_redis.hpp"

#include "gatewaylib/storage/redis_slots.hpp"
#include "platform/redis/pipelined_connection.hpp"

namespace orv::gatewaylib::storage {
namespace {

bool SameParams(const platform::redis::ConnectParams& a, const platform::redis::ConnectParams& b) {
  return a.address == b.address && a.password == b.password && a.db == b.db &&
         a.dial_timeout == b.dial_timeout && a.read_timeout == b.read_timeout;
}

struct ThreadConnection {
  boost::asio::io_context* io = nullptr;
  // The settings it was checked against last (kept, so that a new one is told apart).
  std::shared_ptr<const config::Config> conf;
  std::optional<platform::redis::ConnectParams> params;
  std::unique_ptr<platform::redis::PipelinedConnection> connection;
};

}  // namespace

platform::redis::PipelinedConnection* IoThreadRedis(
    boost::asio::io_context& io, const std::shared_ptr<const config::Config>& conf) {
  thread_local ThreadConnection mine;
  // The usual path: the same loop and configuration object need no comparison of settings.
  if (mine.io == &io && mine.conf == conf) return mine.connection.get();
  auto params = conf ? PipelinedParamsFor(conf->Storage) : std::nullopt;
  // Two absent settings also count as the same, so a null result is remembered too.
  const bool same = mine.io == &io && params.has_value() == mine.params.has_value() &&
                    (!params || SameParams(*params, *mine.params));
  // Stored even when the connection is kept: after a reload with unchanged storage settings, the
  // next call takes the short path again.
  mine.conf = conf;
  if (same) return mine.connection.get();
  mine.io = &io;
  mine.connection.reset();
  mine.params = params;
  if (params) mine.connection = std::make_unique<platform::redis::PipelinedConnection>(io, *params);
  return mine.connection.get();
}

}  // namespace orv::gatewaylib::storage
