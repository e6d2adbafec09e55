#include "gatewaylib/middleware/cache/cache_connection.hpp"

#include <boost/asio/io_context.hpp>
#include <memory>

#include "gatewaylib/storage/redis_slots.hpp"
#include "platform/redis/pipelined_connection.hpp"

namespace orv::gatewaylib::middleware::cache {
namespace {

// One per thread: the connection of the settings it was made for (a reload may point the cache
// elsewhere; the settings are compared only when the configuration in force has changed).
struct ThreadConnection {
  const config::Config* conf = nullptr;
  boost::asio::io_context* loop = nullptr;
  std::string address;
  std::unique_ptr<platform::redis::PipelinedConnection> connection;
};

}  // namespace

platform::redis::PipelinedConnection* ThreadCacheConnection(boost::asio::io_context& loop,
                                                            const config::Config& conf) {
  if (!loop.get_executor().running_in_this_thread()) return nullptr;
  thread_local ThreadConnection held;
  if (held.conf == &conf && held.loop == &loop) return held.connection.get();
  held.conf = &conf;
  auto params =
      storage::PipelinedParamsFor(conf.EnableSeperateCacheStore ? conf.CacheStorage : conf.Storage);
  if (!params) {
    held.connection.reset();
    held.address.clear();
    return nullptr;
  }
  if (!held.connection || held.address != params->address || held.loop != &loop) {
    held.loop = &loop;
    held.address = params->address;
    held.connection = std::make_unique<platform::redis::PipelinedConnection>(loop, *params);
  }
  return held.connection.get();
}

}  // namespace orv::gatewaylib::middleware::cache
