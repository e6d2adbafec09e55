// The GraphQL engine's readers: the input as schema text, then as a request body (document,
// operation name and variables) run against a fixed schema through validation, variable
// coercion and execution, introspection included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/graphql/engine.hpp"

namespace {

constexpr std::string_view kSchema = R"(
"schema" schema { query: Query mutation: Mutation }
scalar JSON
enum E { A B @deprecated }
interface N { name: String }
type T implements N { name: String list: [T!] e: E j: JSON n(x: Int = 1, y: [In]): T }
type F { message: String }
union U = T | F
input In { a: Int! = 1 b: [String!] c: In e: E }
type Query { t(id: ID!, in: In): U! ts: [T] n: N echo(s: String, f: Float, b: Boolean): String }
type Mutation { m(in: In!): T }
)";

const orv::platform::graphql::ExecutionHandler& Handler() {
  using namespace orv::platform::graphql;
  static const std::shared_ptr<const ExecutionHandler> handler = [] {
    auto planner = Planner::Create(kSchema, {});
    return *ExecutionHandler::Create(*planner, DataSourceRegistry{}, {});
  }();
  return *handler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::platform::graphql;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)Schema::Parse(text);
  (void)ServeGraphQL(Handler(), text, Json::object());
  Json body = Json::object();
  body["query"] = std::string(text);
  (void)ServeGraphQL(Handler(), JsonText(body), Json::object());
  return 0;
}
