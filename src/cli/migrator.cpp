/*
 * Converts stored GraphQL APIs to the current member names, one API at a time. Migrate loads the
 * configuration, connects, then repeatedly fetches one API that still has an old entry, converts
 * its whole list in memory and writes it back. A converted API no longer matches the query, which
 * is what ends the loop. An error stops the run without undoing earlier updates, so a later run
 * carries on with the APIs that remain.
 */
#include "cli/migrator.hpp"

#include <cstdio>

#include "config/global.hpp"
#include "config/load.hpp"
#include "platform/docstore/connect/connect.hpp"

namespace orv::cli {

namespace docstore = platform::docstore;
using docstore::Array;
using docstore::Document;
using docstore::Value;

namespace {

// The dotted path serves the query, the match and the $set alike, so an update replaces this list
// and leaves the API's other graphql settings as they are.
constexpr const char* kEntries = "graphql.type_field_configurations";

// Flushes every time, so a message is out before the next step blocks or fails, even when stdout
// is a pipe.
void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// An absent member becomes a null value, so a new entry has the same set of members whatever the
// old one lacked.
Value Member(const Document& d, std::string_view key) {
  const Value* v = d.Get(key);
  return v ? *v : Value();
}

// The entries of an API document, or an error when the document is not in the expected form.
Result<Array> OldEntries(const Document& api) {
  const Value* graphql = api.Get("graphql");
  if (!graphql || !graphql->IsDocument()) return Fail("the API has no graphql settings");
  const Value* entries = graphql->AsDocument().Get("type_field_configurations");
  if (!entries || !entries->IsArray()) {
    return Fail("graphql.type_field_configurations is not a list");
  }
  return entries->AsArray();
}

}  // namespace

// Builds a separate list and leaves the input untouched, because Migrate still needs the old
// entries to match the stored document. One bad entry fails the whole list, so no partly converted
// list is written.
Result<Array> ConvertToNew(const Array& old_entries) {
  Array out;
  out.reserve(old_entries.size());
  for (const auto& e : old_entries) {
    if (!e.IsDocument()) return Fail("a type field configuration is not a document");
    const Document& old = e.AsDocument();
    // Stays null when the old mapping is missing, null or not a document. Otherwise just
    // "disabled" and "path" are carried over.
    Value mapping;
    if (const Value* m = old.Get("mapping"); m && m->IsDocument()) {
      mapping = Document{{"disabled", Member(m->AsDocument(), "disabled")},
                         {"path", Member(m->AsDocument(), "path")}};
    }
    Document source;
    if (const Value* ds = old.Get("datasource"); ds && ds->IsDocument()) {
      source.Append("kind", Member(ds->AsDocument(), "name"));
      source.Append("data_source_config", Member(ds->AsDocument(), "config"));
    } else {
      // Without a usable data source both members are still written, as nulls, so the shape of
      // "data_source" does not vary.
      source.Append("kind", Value());
      source.Append("data_source_config", Value());
    }
    out.push_back(Document{{"type_name", Member(old, "typename")},
                           {"field_name", Member(old, "fieldname")},
                           {"mapping", std::move(mapping)},
                           {"data_source", std::move(source)}});
  }
  return out;
}

Status Migrator::Migrate() {
  std::string path = Conf.empty() ? std::string(config::kDefaultConfigFile) : Conf;
  Print("Loading configuration from " + path + "\n\n");
  // The configuration has to be loaded before Connect below, which takes the Mongo URL from the
  // global record.
  config::SetGlobal([&](config::Config& conf) { config::Load(path, conf); });

  // Default client settings: the TLS and consistency settings of the server do not apply.
  auto client = docstore::Connect(config::Global()->MongoURL, docstore::ConnectOptions{});
  if (!client) {
    Print("Couldn't connect to Mongo: " + client.error().message + "\n");
    return std::unexpected(client.error());
  }
  auto apis = (*client)->GetDatabase("")->GetCollection("orv_apis");

  // Applied to a list, the path matches when at least one entry has "typename", so a list mixing
  // old and new entries is selected too.
  const Document pending{{std::string(kEntries) + ".typename", Document{{"$exists", true}}}};
  std::vector<std::string> names;
  while (true) {
    // Queries afresh on each pass, since the update has just removed the previous API from the
    // matches. Not finding one is the normal end of the loop.
    auto api = apis->FindOne(pending);
    if (!api) {
      if (docstore::IsNotFound(api.error())) break;
      // A failing query is a failure, not "nothing to migrate".
      Print("Couldn't migrate: " + api.error().message + "\n");
      return std::unexpected(api.error());
    }
    auto old_entries = OldEntries(*api);
    // Carries an error from OldEntries into the same Result, so one branch below reports both a
    // malformed API and a malformed entry.
    auto fresh = old_entries ? ConvertToNew(*old_entries)
                             : Result<Array>(std::unexpected(old_entries.error()));
    if (!fresh) {
      Print("Couldn't migrate: " + fresh.error().message + "\n");
      return std::unexpected(fresh.error());
    }
    // The document as it was read: an API edited meanwhile does not match and fails the run.
    Document match{{"_id", Member(*api, "_id")}, {kEntries, *old_entries}};
    auto updated =
        apis->UpdateOne(match, Document{{"$set", Document{{kEntries, std::move(*fresh)}}}});
    if (!updated) {
      Print("Couldn't migrate: " + updated.error().message + "\n");
      return std::unexpected(updated.error());
    }
    const Value* name = api->Get("name");
    // An API without a string name is recorded as "", so it still counts as migrated when the list
    // is tested for emptiness.
    names.push_back(name && name->IsString() ? name->AsString() : "");
  }

  if (names.empty()) {
    Print("There is no API needing migration. ");
  } else {
    std::string list;
    // The separator goes in once the list has text: "first" and "second" give "first second".
    for (const auto& n : names) list += (list.empty() ? "" : " ") + n;
    Print("Database migration is done for the following GraphQL APIs: [" + list + "]. ");
  }
  Print("You are good to go!\n");
  return Ok();
}

// The flag registered below keeps a pointer into this object, so it must live as long as the
// program; a function-local static does.
Migrator& M() {
  static Migrator migrator;
  return migrator;
}

void AddMigrateTo(App& app) {
  app.AddCommand({"migrate",
                  "Migrate GraphQL APIs in MongoDB before upgrade from 3.0.0 to a version higher "
                  "than 3.0.0 [TEMPORARY]",
                  {StringFlag("conf", &M().Conf, "Load a named configuration file.",
                              std::string(config::kDefaultConfigFile))},
                  [] { return M().Migrate(); }});
}

}  // namespace orv::cli
