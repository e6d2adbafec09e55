#pragma once
// What the model's files share: the logger and the reads of "orv_apis".
#include <string_view>
#include <vector>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/users/store_access.hpp"  // the stored form of the schema marker
#include "gatewaylib/log/logger.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::apis {

namespace docstore = platform::docstore;
using docstore::Document;
using docstore::Value;

inline auto Log() { return gatewaylib::log::Get().WithField("prefix", "apis"); }

// Every matching document, read into definitions as stored (no decoding).
Result<std::vector<ApiDefinition>> FindApis(const Document& filter,
                                            const docstore::FindOptions& options = {});

// Reads, then turns each into its API form (policy references, then the codec).
void ToApiForm(std::vector<ApiDefinition>& apis);

}  // namespace orv::dashboard::apis
