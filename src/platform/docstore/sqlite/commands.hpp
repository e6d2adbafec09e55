#pragma once
// Database commands answered by engines that have no server: "find", "count", "distinct",
// "ping", "buildInfo" and "features", on top of the Collection operations.
#include <functional>
#include <memory>
#include <string>

#include "platform/docstore/store.hpp"

namespace orv::platform::docstore {

// The version the embedded engine reports in buildInfo: the level of the query language it
// follows.
inline constexpr std::int32_t kEmbeddedVersion[] = {4, 4, 0, 0};

Result<Document> RunLocalCommand(
    const Document& command, const std::string& db_name,
    const std::function<std::shared_ptr<Collection>(std::string_view)>& collection);

}  // namespace orv::platform::docstore
