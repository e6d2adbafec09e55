#include "dashboard/blueprint/aglio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/global.hpp"
#include "lib/log/logger.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/process/run.hpp"

namespace orv::dashboard::blueprint {
namespace {

constexpr const char* kTemplate = "portal/jade/api_blueprint.jade";

orv::log::Entry Log() { return orv::log::Get().Base(); }

// Creates the file exclusively (never through a link or over a file someone else made).
Status CreateExclusive(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string error = "write " + path + ": " + std::strerror(errno);
      ::close(fd);
      return Fail(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Fail("close " + path + ": " + std::strerror(errno));
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("read " + path + ": failed");
  return content;
}

void Remove(const std::string& path, const char* message) {
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec) Log().Warning(message + ec.message());
}

}  // namespace

std::string GenFileName() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = uuid::NewV4();
  std::erase(name, '-');
  return (std::filesystem::path(dir && *dir ? dir : "/tmp") / name).string();
}

Result<std::string> GenerateFromAglio(std::string_view blueprint, const AglioSettings& settings) {
  const std::string input = GenFileName();
  const std::string output = GenFileName();
  if (auto st = CreateExclusive(input, blueprint); !st) return std::unexpected(st.error());
  auto cleanup = [&] {
    Remove(input, "Failed to cleanup input file!  - ");
    Remove(output, "Failed to cleanup output file!  - ");
  };
  // The page file is ours before the command writes it.
  if (auto st = CreateExclusive(output, ""); !st) {
    Remove(input, "Failed to cleanup input file!  - ");
    return std::unexpected(st.error());
  }
  const std::string template_path = (std::filesystem::path(settings.home_dir) / kTemplate).string();
  std::vector<std::string> args = {"-t", template_path, "-i", input, "-o", output};
  std::string listed = "[";
  for (const auto& a : args) listed += (listed.size() > 1 ? " " : "") + a;
  Log().Info(listed + "]");

  auto ran =
      platform::process::RunCommand(settings.command, args, {.time_limit = settings.time_limit});
  if (!ran || ran->exit_status != 0) {
    std::string error =
        ran ? "exit status " + std::to_string(ran->exit_status) : ran.error().message;
    Log().Error("Executing aglio failed:");
    Log().Error(ran ? ran->output : "");
    Log().Error(error);
    cleanup();
    return Fail(error);
  }
  auto page = ReadFile(output);
  if (!page) {
    Log().Error("Failed to read aglio output!");
    cleanup();
    return std::unexpected(page.error());
  }
  cleanup();
  return page;
}

Result<std::string> GenerateFromAglio(std::string_view blueprint) {
  return GenerateFromAglio(blueprint, AglioSettings{.home_dir = config::Global()->HomeDir});
}

}  // namespace orv::dashboard::blueprint
