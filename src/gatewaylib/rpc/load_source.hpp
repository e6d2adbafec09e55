#pragma once
// What a worker node's loaders of definitions and policies read: the link (in emergency mode
// they read the backups instead), the store over it with no prefix and no hashing, and the
// node's encrypted backups.
#include <memory>

#include "gatewaylib/rpc/backup.hpp"
#include "gatewaylib/rpc/storage_handler.hpp"

namespace orv::gatewaylib::rpc {

struct RpcLoadSource {
  RpcLink* link = nullptr;
  std::shared_ptr<RPCStorageHandler> store;
  std::shared_ptr<const RpcBackups> backups;
};

}  // namespace orv::gatewaylib::rpc
