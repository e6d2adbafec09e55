#include "config/load.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gatewaylib/log/logger.hpp"
#include "platform/envconfig/envconfig.hpp"

namespace orv::config {
namespace {

namespace log = gatewaylib::log;

Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("read " + path + ": " + std::strerror(errno));
  return text.str();
}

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
  auto text = ReadWholeFile(path);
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
  ApplyDefaults(conf);
}

}  // namespace

void Load(const std::string& path, Config& into) { LoadFrom(path, into, true); }

Status WriteConf(const std::string& path, const Config& conf) {
  std::string text = record::ToIndentedJson(conf);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail("write " + path + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Fail("close " + path + ": " + std::strerror(errno));
  return Ok();
}

}  // namespace orv::config
