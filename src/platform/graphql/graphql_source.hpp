#pragma once
// The GraphQL data source: hands the field it answers, with its arguments and selections, on
// to another GraphQL server as an operation of its own (see forwarded_operation.hpp), and
// takes the field's value from the answer's "data".
//
// Configuration (JSON text): {"url": template, "method": "POST", "headers": [{"key": name,
// "value": template}]}; the call's body is {"query": ..., "variables": {...}} as JSON.
// The server's errors are reported among the operation's, at the field's path continued by
// the path the server gives below its root field, with their "extensions"; an answer that is
// not a GraphQL response (no "data" and no "errors") gives no data and one error naming the
// status.
#include <memory>

#include "platform/graphql/data_source.hpp"
#include "platform/graphql/http_json_source.hpp"

namespace orv::platform::graphql {

DataSourceFactory GraphQLDataSourceFactory(std::shared_ptr<const HttpTransport> transport);

}  // namespace orv::platform::graphql
