#pragma once
// The GraphQL fields' calls into the server's own REST API, dispatched in-process: the base
// URL's host and port become the "Host" of the request, its path and query the target, and
// the request runs through the whole route chain on the calling thread.
#include <string>

#include "platform/graphql/http_json_source.hpp"

namespace orv::dashboard::graphql::api {

class SelfCallTransport final : public platform::graphql::HttpTransport {
 public:
  Result<platform::graphql::HttpAnswer> Send(const platform::graphql::HttpCall& call) const override;
};

}  // namespace orv::dashboard::graphql::api
