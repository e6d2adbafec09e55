#pragma once
// What a key's deletion leaves to tidy in the developer portal: the developer's record of the
// key and its policies, and the key request it came from. Runs after the deletion has been
// answered, on a task of its own.
#include <string>

#include "dashboard/keys/key_data.hpp"

namespace orv::dashboard::keys::api {

// Tidies the developer's records of the deleted key (failures are logged).
void CleanPortalAfterDeletion(const std::string& developer_id, const KeyData& key,
                              const KeyOptions& options);

// Starts the clean-up on a task of its own, with copies of what it reads.
void StartPortalCleanup(std::string developer_id, KeyData key, KeyOptions options);

// Waits until every clean-up started so far has ended (start-up, shutdown and tests).
void WaitForPortalCleanups();

}  // namespace orv::dashboard::keys::api
