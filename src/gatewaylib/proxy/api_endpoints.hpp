#pragma once
// The endpoints an API serves beside its chain: the GraphQL playground (its page at the
// listen path joined with `graphql.playground.path`, and the page's four files below it) and
// the batch endpoint (the listen path + "orv/batch/", no separator added).
#include <vector>

#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/proxy/batch.hpp"

namespace orv::gatewaylib::proxy {

inline constexpr std::string_view kBatchPath = "orv/batch/";

// The page and file routes of the API's playground; none (an error logged) when they cannot be
// made, or when the page would take the listen path itself, where the API's own GraphQL
// requests arrive.
std::vector<loader::SideRoute> PlaygroundRoutes(const apidef::APIDefinition& definition,
                                                const config::Config& conf, const log::Entry& log);

loader::SideRoute BatchRoute(const std::shared_ptr<const middleware::ApiContext>& api,
                             std::shared_ptr<const SelfListener> self, const log::Entry& log);

}  // namespace orv::gatewaylib::proxy
