/*
 * Builds a planner from a schema and a list of field configurations, refusing the list at the
 * first entry that does not fit the schema. The overload taking schema text parses it and passes
 * the result to the other, which does the checking. A caller gets either an error or a finished
 * planner it can only read.
 */
#include <fmt/format.h>

#include "platform/graphql/engine.hpp"

namespace orv::platform::graphql {

// The lower-case names query, mutation and subscription stand for the schema's root types,
// whatever those are called there; another name is looked up as written. The result may be null,
// which Create turns into an error.
const TypeDef* Planner::OwnerType(const FieldConfiguration& config) const {
  if (config.type_name == "query") return schema_->QueryType();
  if (config.type_name == "mutation") return schema_->MutationType();
  if (config.type_name == "subscription") return schema_->SubscriptionType();
  return schema_->Type(config.type_name);
}

Result<std::shared_ptr<const Planner>> Planner::Create(std::string_view schema_text,
                                                       std::vector<FieldConfiguration> configurations) {
  auto schema = Schema::Parse(schema_text);
  if (!schema) return std::unexpected(schema.error());
  return Create(std::move(*schema), std::move(configurations));
}

Result<std::shared_ptr<const Planner>> Planner::Create(std::shared_ptr<const Schema> schema,
                                                       std::vector<FieldConfiguration> configurations) {
  auto planner = std::shared_ptr<Planner>(new Planner());
  // The schema has to be in place before the loop, because OwnerType reads it.
  planner->schema_ = std::move(schema);
  for (const auto& config : configurations) {
    const TypeDef* owner = planner->OwnerType(config);
    if (owner == nullptr || !owner->IsComposite()) {
      return std::unexpected(Error(fmt::format("field configuration: no object type {:?}", config.type_name),
                                   ErrorKind::kInvalidArgument));
    }
    // The introspection fields __schema and __type are accepted on the query root without looking
    // them up among its fields; on another type they must be found like ordinary fields.
    bool meta = owner == planner->schema_->QueryType() &&
                (config.field_name == "__schema" || config.field_name == "__type");
    if (!meta && owner->Field(config.field_name) == nullptr) {
      return std::unexpected(Error(fmt::format("field configuration: type {:?} has no field {:?}", owner->name, config.field_name),
                                   ErrorKind::kInvalidArgument));
    }
    // An empty path is accepted only when the mapping is disabled or there is no mapping at all.
    if (config.mapping && !config.mapping->disabled && config.mapping->path.empty()) {
      return std::unexpected(Error(fmt::format("field configuration {}.{}: mapping without a path", owner->name, config.field_name),
                                   ErrorKind::kInvalidArgument));
    }
  }
  // Moved only now, since the loop above still reads the list.
  planner->configurations_ = std::move(configurations);
  return std::shared_ptr<const Planner>(std::move(planner));
}

}  // namespace orv::platform::graphql
