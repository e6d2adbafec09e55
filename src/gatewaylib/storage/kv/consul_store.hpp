#pragma once
// The Consul key-value store, read over its HTTP API ("GET /v1/kv/<key>").
//
//   auto store = NewConsul(conf.KV.Consul);
//   if (store) auto value = (*store)->Get("db/password");
//
// Settings left empty keep the client's defaults: the address from CONSUL_HTTP_ADDR, else
// "127.0.0.1:8500"; the token from CONSUL_HTTP_TOKEN; "http" unless `scheme` says otherwise.
// TLS settings (authorities, client certificate and key, the server's name, skipping the
// check) apply to an "https" address. Every read has a time limit.
#include <memory>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/storage/kv/store.hpp"

namespace orv::gatewaylib::storage::kv {

Result<std::unique_ptr<Store>> NewConsul(const config::ConsulConfig& settings);

}  // namespace orv::gatewaylib::storage::kv
