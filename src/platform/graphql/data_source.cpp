/*
 * Maps data source kinds to their factories and supplies the source that answers with the
 * introspection root.
 */
#include "platform/graphql/data_source.hpp"

#include <fmt/format.h>

namespace orv::platform::graphql {
namespace {

class SchemaDataSource final : public DataSource {
 public:
  ResolveOutput Resolve(const ResolveInput&) const override {
    ResolveOutput out;
    // The flag is the whole answer; value and error stay unset.
    out.introspection = true;
    return out;
  }
};

}  // namespace

Status DataSourceRegistry::Register(std::string kind, DataSourceFactory factory) {
  if (kind.empty() || !factory) {
    return std::unexpected(Error("data source kind needs a name and a factory", ErrorKind::kInvalidArgument));
  }
  // Checked explicitly because emplace would silently keep the old factory.
  if (factories_.contains(kind)) {
    return std::unexpected(Error(fmt::format("data source kind {:?} is already registered", kind), ErrorKind::kAlreadyExists));
  }
  factories_.emplace(std::move(kind), std::move(factory));
  return {};
}

// The pointer refers to the map's own entry, which later registrations do not move.
const DataSourceFactory* DataSourceRegistry::Find(std::string_view kind) const {
  auto it = factories_.find(kind);
  return it == factories_.end() ? nullptr : &it->second;
}

DataSourceFactory SchemaDataSourceFactory() {
  // The configuration text is ignored.
  return [](std::string_view) -> Result<std::unique_ptr<DataSource>> {
    return std::make_unique<SchemaDataSource>();
  };
}

}  // namespace orv::platform::graphql
