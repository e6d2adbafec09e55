/*
 * Turns a command document into one call on a collection and shapes the result like a database
 * server's reply. The first field drives everything: its key selects the command and, where a
 * collection is needed, its value names it. Optional arguments are type-checked as they are read,
 * and the collection itself comes from the caller's callback. A failure leaves at once as an
 * error, so only successful replies get the closing "ok" field.
 */
#include "platform/docstore/sqlite/commands.hpp"

namespace orv::platform::docstore {

namespace {

// Absent and null both give an empty document, so callers need no separate case for a missing
// argument. Any other type is an error: {filter: 5} fails rather than running as an unfiltered
// query.
Result<Document> OptionalDocument(const Document& command, std::string_view key) {
  const Value* v = command.Get(key);
  if (!v || v->IsNull()) return Document{};
  if (!v->IsDocument()) {
    return std::unexpected(
        CommandError("BSON field '" + std::string(key) + "' is the wrong type '" +
                         std::string(TypeName(v->type())) + "', expected type 'object'",
                     14));
  }
  return v->AsDocument();
}

// Reads the first field without a check, so the command must not be empty; RunLocalCommand rules
// that out first. An empty string is refused like a non-string.
Result<std::string> CollectionName(const Document& command) {
  const Value& v = command.front().value;
  if (!v.IsString() || v.AsString().empty()) {
    return std::unexpected(
        CommandError("collection name has invalid type " + std::string(TypeName(v.type())), 73));
  }
  return v.AsString();
}

Document Reply(Document reply) {
  reply.Append("ok", 1.0);
  return reply;
}

}  // namespace

Result<Document> RunLocalCommand(
    const Document& command, const std::string& db_name,
    const std::function<std::shared_ptr<Collection>(std::string_view)>& collection) {
  if (command.empty()) return std::unexpected(CommandError("no command given", 59));
  const std::string& name = command.front().key;
  if (name == "ping") return Reply({});
  if (name == "buildInfo" || name == "buildinfo") {
    Array version_array;
    std::string version;
    for (std::int32_t part : kEmbeddedVersion) {
      version_array.push_back(Value(part));
    }
    // The text has three parts and the array all four: {4, 4, 0, 0} gives "4.4.0" and [4, 4, 0,
    // 0].
    version = std::to_string(kEmbeddedVersion[0]) + "." + std::to_string(kEmbeddedVersion[1]) +
              "." + std::to_string(kEmbeddedVersion[2]);
    return Reply({{"version", version},
                  {"versionArray", std::move(version_array)},
                  {"gitVersion", "embedded"}});
  }
  if (name == "features") return Reply({});
  if (name == "find" || name == "count" || name == "distinct") {
    auto coll_name = CollectionName(command);
    if (!coll_name) return std::unexpected(coll_name.error());
    auto coll = collection(*coll_name);
    // The condition travels under a different key by command: "filter" for find, "query" for count
    // and distinct.
    auto filter = OptionalDocument(command, name == "find" ? "filter" : "query");
    if (!filter) return std::unexpected(filter.error());
    if (name == "count") {
      auto n = coll->Count(*filter);
      if (!n) return std::unexpected(n.error());
      return Reply({{"n", static_cast<std::int32_t>(*n)}});
    }
    if (name == "distinct") {
      const Value* key = command.Get("key");
      if (!key || !key->IsString()) {
        return std::unexpected(CommandError("BSON field 'distinct.key' is missing", 40414));
      }
      auto values = coll->Distinct(key->AsString(), *filter);
      if (!values) return std::unexpected(values.error());
      return Reply({{"values", Array(values->begin(), values->end())}});
    }
    FindOptions options;
    auto sort = OptionalDocument(command, "sort");
    if (!sort) return std::unexpected(sort.error());
    options.sort = std::move(*sort);
    auto projection = OptionalDocument(command, "projection");
    if (!projection) return std::unexpected(projection.error());
    options.projection = std::move(*projection);
    // Collation, skip and limit keep their defaults when absent or of another type, whereas a
    // wrongly typed sort or projection fails the command.
    if (const Value* c = command.Get("collation"); c && c->IsDocument())
      options.collation = c->AsDocument();
    if (const Value* s = command.Get("skip"); s && s->IsNumber()) options.skip = s->AsInteger();
    if (const Value* l = command.Get("limit"); l && l->IsNumber()) options.limit = l->AsInteger();
    auto docs = coll->Find(*filter, options);
    if (!docs) return std::unexpected(docs.error());
    Array batch;
    batch.reserve(docs->size());
    for (auto& d : *docs) batch.push_back(Value(std::move(d)));
    // The whole result goes into the first batch, and cursor id 0 tells the client that there is
    // nothing more to fetch. The namespace joins both names: "app" and "users" give "app.users".
    Document cursor{{"firstBatch", std::move(batch)},
                    {"id", std::int64_t{0}},
                    {"ns", db_name + "." + *coll_name}};
    return Reply({{"cursor", std::move(cursor)}});
  }
  return std::unexpected(CommandError("no such command: '" + name + "'", 59));
}

}  // namespace orv::platform::docstore
