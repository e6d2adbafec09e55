#pragma once
// What the key store's reads and writes make of Redis replies, for RedisCluster's blocking
// calls and for callers that send the same commands themselves on an I/O thread's pipelined
// connection (platform::redis::PipelinedConnection) to the store's single node.
//
//   auto value = RawValue(ReplyAsDone(batch_status, std::move(replies[0])));   // as GetRawKey
#include <string>
#include <vector>

#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/errors/error.hpp"
#include "platform/redis/reply.hpp"

namespace orv::gatewaylib::storage {

// A reply of a pipelined batch as the blocking client's Do gives it: the batch's error when no
// reply came, an error reply as an error of kind kRemote, else the reply.
Result<platform::redis::Reply> ReplyAsDone(const Status& batch, platform::redis::Reply reply);

// A GET's value (GetRawKey): ErrKeyNotFound for nil and for an error (logged at debug level).
Result<std::string> RawValue(Result<platform::redis::Reply> reply);

// The MGET that GetMultiKey sends to a single node, and its values in order ("" for a missing
// key): ErrKeyNotFound when every key is missing or the reply is not a list.
platform::redis::Command MultiGetCommand(const RedisCluster& store,
                                         const std::vector<std::string>& keys);
Result<std::vector<std::string>> MultiValues(Result<platform::redis::Reply> reply);

// The outcome of a SET (SetRawKey) or PUBLISH (Publish): an error is logged.
Status Written(const Result<platform::redis::Reply>& reply);

}  // namespace orv::gatewaylib::storage
