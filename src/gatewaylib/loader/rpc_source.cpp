/*
 * Turns the JSON text of a worker node's API definitions into definition objects, whichever way
 * the text arrives. FromRPC picks the way: the backup in emergency mode, otherwise a connected
 * store, whose answer may also be saved as the next backup. Both ways end in
 * ProcessRPCDefinitions, so a backup is decoded and bound to slugs by the configuration in force
 * when it is read.
 */
#include "gatewaylib/loader/rpc_source.hpp"

#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::loader {
namespace {

log::Entry RpcSourceLog() { return log::Get().Base(); }

// A space goes before each tag once the text is non-empty: "a" and "b" give "[a b]", no tags give
// "[]".
std::string JoinedTags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& tag : tags) out += (out.empty() ? "" : " ") + tag;
  return "[" + out + "]";
}

}  // namespace

Result<Definitions> ProcessRPCDefinitions(std::string_view text, const config::Config& conf) {
  auto list = record::ParseJsonOrDiscarded(text);
  // An empty JSON list passes and yields no definitions; only text that does not parse, or another
  // JSON type, is an error.
  if (list.is_discarded() || !list.is_array()) {
    return Fail("the API definitions received over RPC are not a JSON list",
                ErrorKind::kInvalidArgument);
  }
  Definitions definitions;
  for (const auto& stored : list) {
    auto definition = std::make_shared<apidef::APIDefinition>();
    if (auto decoded = record::FromJsonValue(stored, *definition); !decoded) {
      return Fail("[RPC] --> Couldn't unmarshal api configuration: " + decoded.error().message,
                  ErrorKind::kInvalidArgument);
    }
    definition->DecodeFromDB();
    if (conf.SlaveOptions.BindToSlugsInsteadOfListenPaths) {
      // Logged before the assignment, while the old path is still there to report: slug "orders"
      // turns "/old/" into "/orders".
      RpcSourceLog().Warning("Binding to /" + definition->Slug + " instead of " +
                             definition->Proxy.ListenPath);
      definition->Proxy.ListenPath = "/" + definition->Slug;
    }
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

Result<Definitions> LoadDefinitionsFromRPCBackup(const rpc::RpcBackups& backups,
                                                 const config::Config& conf) {
  auto text = backups.Load(rpc::BackupKind::kDefinitions);
  if (!text) return std::unexpected(text.error());
  return ProcessRPCDefinitions(*text, conf);
}

Result<Definitions> FromRPC(const config::Config& conf, const RpcDefinitionSource& source) {
  // Checked before Connect, so a node in emergency mode reads its backup without trying the link.
  if (source.link->EmergencyMode()) return LoadDefinitionsFromRPCBackup(*source.backups, conf);
  if (!source.store->Connect()) return Fail("Can't connect RPC layer", ErrorKind::kUnavailable);
  // Stays empty on a node that is not segmented, so the request then carries no tags.
  std::vector<std::string> tags;
  if (conf.DBAppConfOptions.NodeIsSegmented) {
    RpcSourceLog().Info("Segmented node, loading: " + JoinedTags(conf.DBAppConfOptions.Tags));
    tags = conf.DBAppConfOptions.Tags;
  }
  std::string text = source.store->GetApiDefinitions(conf.SlaveOptions.RPCKey, tags);
  if (source.link->LoadCounts() > 0) {
    // The backup is the node's emergency copy, kept in its own Redis, which a worker node may
    // lack: the definitions just received are loaded all the same.
    if (auto saved = source.backups->Save(rpc::BackupKind::kDefinitions, text); !saved) {
      RpcSourceLog().Error(saved.error().message);
    }
  }
  return ProcessRPCDefinitions(text, conf);
}

}  // namespace orv::gatewaylib::loader
