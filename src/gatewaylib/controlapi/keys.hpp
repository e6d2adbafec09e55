#pragma once
// The key endpoints "/keys" and "/keys/{keyName}": reads, listings and deletes, the dispatch
// of writes to the write path, and the entry points the key-space synchronisation uses.
#include <string>
#include <vector>

#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/controlapi/services.hpp"
#include "gatewaylib/storage/handler.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

void KeyHandler(const NodeServices& services, platform::http::Request& request,
                platform::http::Response& response);

// The key with its quota counters read in; 400 when asked by hash without hash_keys, 404
// "Key not found".
Answer HandleGetDetail(const NodeServices& services, const std::string& key_name,
                       const std::string& api_id, bool by_hash);
// Key names beginning with the filter (and the JSON-token keys of that organisation), without
// quota and rate-limit records.
Answer HandleGetAllKeys(const NodeServices& services, const std::string& filter);
Answer HandleDeleteKey(const NodeServices& services, const std::string& key_name,
                       const std::string& api_id, bool reset_quota);
Answer HandleDeleteHashedKey(const NodeServices& services, const std::string& key_hash,
                             const std::string& api_id, bool reset_quota);
Answer HandleDeleteHashedKeyWithLogs(const NodeServices& services, const std::string& key_hash,
                                     const std::string& api_id, bool reset_quota);
// Stores a key record sent by the synchronisation; a record that does not decode is not
// stored (logged "Failed to update key.").
void HandleAddKey(const NodeServices& services, const std::string& key_name,
                  const std::string& key_hash, const std::string& session_json,
                  const std::string& api_id);

// The key store's sorted-set operations, passed through.
void HandleGlobalAddToSortedSet(const NodeServices& services, const std::string& key,
                                const std::string& value, double score);
Result<storage::ScoredMembers> HandleGetSortedSetRange(const NodeServices& services,
                                                       const std::string& key,
                                                       const std::string& score_from,
                                                       const std::string& score_to);
Status HandleRemoveSortedSetRange(const NodeServices& services, const std::string& key,
                                  const std::string& score_from, const std::string& score_to);

// The start of the Base64 form of a JSON token of the organisation: names that begin with it
// are that organisation's JSON-token keys.
std::string JsonTokenPrefix(const std::string& org_id);

}  // namespace orv::gatewaylib::controlapi
