/*
 * Finds an API's JavaScript hook files on disk and merges them into its definition.
 * LoadCustomMiddleware visits one folder per kind of hook, gets the sorted files from ScriptFiles,
 * derives name and session need from the file name, and puts each hook in the list for its folder.
 */
#include "gatewaylib/jsvm/steps/hook_folders.hpp"

#include <algorithm>
#include <filesystem>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

namespace fs = std::filesystem;

// The folder's "*.js" files in lexical order; none when the folder does not exist.
std::vector<fs::path> ScriptFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  // The error-code forms do not throw: a missing folder gives an empty list, and an error midway
  // ends it with the files found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".js") files.push_back(it->path());
  }
  // Directory order is unspecified, and this order decides how hooks run. It compares text, so
  // "10.js" comes before "2.js".
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Call it once per loaded definition: a second call on the same one would add the file hooks
// again.
void LoadCustomMiddleware(apidef::APIDefinition& definition, const config::Config& conf) {
  auto log = log::Get().WithField("prefix", "main");
  auto& hooks = definition.CustomMiddleware;
  for (const auto& hook : hooks.Pre) {
    log.Debug("Loading custom PRE-PROCESSOR middleware: " + hook.Name);
  }
  for (const auto& hook : hooks.Post) {
    log.Debug("Loading custom POST-PROCESSOR middleware: " + hook.Name);
  }
  if (conf.MiddlewarePath.empty() || definition.APIID.empty()) return;
  const fs::path base = fs::path(conf.MiddlewarePath) / definition.APIID;
  // Collected apart because these files go ahead of the definition's own hooks, which are appended
  // after the loop.
  apidef::NullableList<apidef::MiddlewareDefinition> post_key_auth;
  for (std::string folder : {"pre", "auth", "post_auth", "post"}) {
    for (const auto& file : ScriptFiles(base / folder)) {
      log.Debug("Loading file middleware from " + file.string());
      apidef::MiddlewareDefinition hook;
      std::string file_name = file.filename().string();
      // "check_with_session.v2.js" gives "check_with_session", which therefore asks for the
      // session.
      hook.Name = file_name.substr(0, file_name.find('.'));
      hook.Path = file.string();
      log.Debug("-- Middleware name " + hook.Name);
      hook.RequireSession = hook.Name.ends_with("_with_session");
      if (hook.RequireSession) {
        if (folder == "post" || folder == "post_auth") {
          log.Debug("-- Middleware requires session");
        } else {
          // Only a warning: the hook is still added, with its session flag set.
          log.Warning("Middleware requires session, but isn't post-auth: " + hook.Name);
        }
      }
      if (folder == "pre") {
        hooks.Pre.push_back(std::move(hook));
      } else if (folder == "auth") {
        // Each file overwrites the one before and also the definition's own check, so the last in
        // sorted order stays.
        hooks.AuthCheck = std::move(hook);
      } else if (folder == "post_auth") {
        post_key_auth.push_back(std::move(hook));
      } else {
        hooks.Post.push_back(std::move(hook));
      }
    }
  }
  post_key_auth.insert(post_key_auth.end(), hooks.PostKeyAuth.begin(), hooks.PostKeyAuth.end());
  hooks.PostKeyAuth = std::move(post_key_auth);
}

}  // namespace orv::gatewaylib::jsvm
