#include "platform/docstore/connect/connect.hpp"

#include "platform/docstore/mongo/engine.hpp"
#include "platform/docstore/sqlite/engine.hpp"

namespace orv::platform::docstore {

Result<ParsedUrl> ParseUrl(std::string_view url) {
  if (url.starts_with(kEmbeddedScheme)) {
    ParsedUrl out;
    out.embedded = true;
    out.directory = std::string(url.substr(kEmbeddedScheme.size()));
    if (out.directory.empty())
      return Fail("the embedded store URL names no directory", ErrorKind::kInvalidArgument);
    out.database = std::string(kEmbeddedDefaultDatabase);
    return out;
  }
  return mongo::ParseMongoUrl(url);
}

Result<std::shared_ptr<Client>> Connect(std::string_view url, const ConnectOptions& options) {
  if (url.starts_with(kEmbeddedScheme)) {
    auto parsed = ParseUrl(url);
    if (!parsed) return std::unexpected(parsed.error());
    auto client = sqlite::EmbeddedClient::Open(parsed->directory);
    if (!client) return std::unexpected(client.error());
    return std::shared_ptr<Client>(*client);
  }
  auto client = mongo::MongoClient::Open(url, options);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<Client>(*client);
}

}  // namespace orv::platform::docstore
