#include "cli/start.hpp"

#include <cstdio>
#include <string>

#include "cli/cli.hpp"
#include "config/absolute_path.hpp"
#include "config/global.hpp"
#include "config/load.hpp"
#include "dashboard/startup/server.hpp"
#include "lib/log/end_process.hpp"
#include "lib/log/logger.hpp"
#include "platform/memory/allocator.hpp"
#include "platform/process/broken_pipes.hpp"
#include "platform/process/heap_arenas.hpp"

namespace orv::cli {
namespace {

void ShowIntro() {
  auto& logger = log::Get();
  logger.Info("Orv Analytics Dashboard " + std::string(kVersion));
  logger.Info("Copyright Orv Ltd. All rights reserved.");
  logger.Info("https://orv.example/");
}

// The named file (or the default one) over the current record, with home_dir made absolute.
void LoadConfiguration(const std::string& conf_flag) {
  std::string path(config::kDefaultConfigFile);
  if (!conf_flag.empty()) {
    log::Get().Info("Using " + conf_flag + " for configuration");
    path = conf_flag;
  } else {
    log::Get().Info("Loading configuration from ./" + path);
  }
  config::Config loaded = *config::Global();
  config::Load(path, loaded);
  config::SetGlobal([&](config::Config& c) {
    c = loaded;
    c.HomeDir = config::AbsolutePath(c.HomeDir);
  });
}

// The server's start-up: the configuration here, the rest in the dashboard's start.
int StartServer(const StartFlags& flags) {
  ShowIntro();
  if (flags.DebugLog) log::Get().SetLevel(log::Level::Debug);
  LoadConfiguration(flags.Conf);
  log::Get().Info("Listening on port: " + std::to_string(config::Global()->ListenPort));
  return dashboard::startup::Start({.dev = flags.Dev, .speed = flags.Speed});
}

}  // namespace

int Start(int argc, char** argv) {
  // Before any thread starts.
  platform::memory::TuneAllocator();
  (void)platform::process::BoundHeapArenas();
  platform::process::IgnoreBrokenPipes();
  std::puts("");  // the program's first output, before the command line is read
  std::fflush(stdout);
  Init(kVersion);
  Parse(argc, argv);
  const int status = StartServer(Flags());
  // A start that failed ends the way a fatal entry does, whatever threads it left behind.
  if (status != 0) log::EndProcess(status);
  return status;
}

}  // namespace orv::cli
