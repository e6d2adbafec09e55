/*
 * Fills a record in layers, each over the one before: the JSON file, the environment, then
 * defaults for settings that are still unusable. A problem in one layer is logged and the next
 * layer still runs. If the file cannot be read, LoadFrom calls itself once with the default name,
 * and that inner call finishes the remaining layers.
 */
#include "config/load.hpp"

#include "lib/log/logger.hpp"
#include "platform/envconfig/envconfig.hpp"
#include "platform/files/files.hpp"

extern char** environ;

namespace orv::config {
namespace {

// A variable that names no setting is ignored by the walk over the record; say so, since a
// guessed name (ORV_DB_ORVAPICONFIG_PORT for orv_api_config's port) otherwise fails silently.
void WarnUnknownVariables() {
  // Built on the first call and kept, as the names follow from the type and not from a record's
  // values.
  static const std::vector<std::string> known =
      platform::envconfig::VariableNames<Config>(kEnvPrefix);
  for (const auto& name : platform::envconfig::UnknownVariables(kEnvPrefix, known, environ)) {
    log::Get()
        .WithField("variable", name)
        .Warning("The environment variable names no setting and is ignored");
  }
}

// Runs after the environment so that a 0 from there is caught too. A page size of -5 becomes 10
// with a warning, while the notifications port is replaced only at exactly 0, and silently.
void ApplyDefaults(Config& conf) {
  if (conf.NotificationsListenPort == 0) {
    conf.NotificationsListenPort = kDefaultNotificationsListenPort;
  }
  if (conf.PageSize <= 0) {
    log::Get()
        .WithField("page_size", std::to_string(conf.PageSize))
        .Warning("page_size must be above 0, using " + std::to_string(kDefaultPageSize));
    conf.PageSize = kDefaultPageSize;
  }
}

void LoadFrom(const std::string& path, Config& conf, bool may_fall_back) {
  conf.OIB.Enabled = true;  // only an explicit false in the file or environment turns it off
  auto text = platform::files::ReadWholeFile(path, platform::files::Reason::kAsSystem);
  if (!text) {
    log::Get()
        .WithError(text.error().message)
        .WithField("path", path)
        .Error("Couldn't load configuration file");
    if (may_fall_back) {
      log::Get()
          .WithField("path", std::string(kDefaultConfigFile))
          .Info("Writing a default config file");
      log::Get().Info("Loading default configuration...");
      LoadFrom(std::string(kDefaultConfigFile), conf, false);
      // The inner call has already applied the environment and the defaults; going on would repeat
      // both, with their warnings.
      return;
    }
  } else if (auto st = record::FromJson(*text, conf); !st) {
    log::Get().WithError(st.error().message).Error("Couldn't unmarshal configuration");
  }
  if (auto st = platform::envconfig::Process(kEnvPrefix, conf); !st) {
    log::Get()
        .WithError(st.error().message)
        .Error("Failed to process environment variables after config file load");
  }
  WarnUnknownVariables();
  ApplyDefaults(conf);
}

}  // namespace

void Load(const std::string& path, Config& into) { LoadFrom(path, into, true); }

Status WriteConf(const std::string& path, const Config& conf) {
  return platform::files::WriteWholeFile(path, record::ToIndentedJson(conf),
                                         {.reason = platform::files::Reason::kAsSystem});
}

}  // namespace orv::config
