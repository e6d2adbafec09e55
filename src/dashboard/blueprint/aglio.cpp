/*
 * Renders an API blueprint to an HTML page by running an external command on files in a temporary
 * folder. GenerateFromAglio first refuses text that names a file to include, then makes the
 * folder, creates the input and an empty output file in it, runs the command and reads the page
 * back. Every way out after the folder exists goes through the same cleanup, and the page is read
 * into memory before that. Failures of the command are logged with its output and returned as an
 * error.
 */
#include "dashboard/blueprint/aglio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "config/global.hpp"
#include "dashboard/blueprint/file_directives.hpp"
#include "lib/log/logger.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/process/run.hpp"

namespace orv::dashboard::blueprint {
namespace {

using namespace std::string_view_literals;

constexpr const char* kTemplate = "portal/jade/api_blueprint.jade";
// The two files in the rendering's folder.
constexpr const char* kInputName = "blueprint.apib";
constexpr const char* kOutputName = "page.html";
// A refused directive is logged up to this many bytes.
constexpr std::size_t kMostDirectiveLogged = 200;

orv::log::Entry Log() { return orv::log::Get().Base(); }

// Creates the file exclusively (never through a link or over a file someone else made).
Status CreateExclusive(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    // A signal that arrives before anything was written is no failure; the same part is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is made before close, which could overwrite errno.
      std::string error = "write " + path + ": " + std::strerror(errno);
      ::close(fd);
      return Fail(error);
    }
    // write may take less than it was offered, so the loop goes on from the new offset: after 4096
    // of 10000 bytes the next call offers 5904.
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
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
  // remove also answers false when the file does not exist, but then without an error code; only a
  // real failure is logged. Cleanup can therefore run when just one of the files was made.
  if (!std::filesystem::remove(path, ec) && ec) Log().Warning(message + ec.message());
}

// The folder with whatever the command left in it (links are removed, never followed).
void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) Log().Warning("Failed to cleanup rendering folder!  - " + ec.message());
}

}  // namespace

// Only makes up a path and creates nothing. An unset or empty TMPDIR means /tmp, and the name is
// the UUID without its dashes, 32 characters of the usual 36.
std::string GenFileName() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = uuid::NewV4();
  std::erase(name, '-');
  return (std::filesystem::path(dir && *dir ? dir : "/tmp") / name).string();
}

Result<std::string> GenerateFromAglio(std::string_view blueprint, const AglioSettings& settings) {
  // Comes before anything is written, so a refused blueprint leaves no folder to clean up.
  if (auto directive = FindFileDirective(blueprint)) {
    Log().Warning("Blueprint refused, it names a file to include: " +
                  std::string(directive->substr(0, kMostDirectiveLogged)));
    // The error kind lets a caller tell bad input from a rendering that failed.
    return Fail(std::string(kIncludeRefused), ErrorKind::kInvalidArgument);
  }
  // A folder of the rendering's own: nothing but its two files lies beside the blueprint.
  const std::string folder = GenFileName();
  // mkdir fails if the path exists, so the folder is sure to be new, and mode 0700 closes it to
  // other users although the files inside are 0644. Cleanup is not needed yet on this path.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return Fail("mkdir " + folder + ": " + std::strerror(errno));
  }
  const std::string input = (std::filesystem::path(folder) / kInputName).string();
  const std::string output = (std::filesystem::path(folder) / kOutputName).string();
  auto cleanup = [&] {
    Remove(input, "Failed to cleanup input file!  - ");
    Remove(output, "Failed to cleanup output file!  - ");
    // Comes last: it clears away anything else the command left there, and then the folder itself.
    RemoveFolder(folder);
  };
  // The page file is ours before the command writes it.
  for (const auto& [path, content] : {std::pair{input, blueprint}, std::pair{output, ""sv}}) {
    if (auto st = CreateExclusive(path, content); !st) {
      cleanup();
      return std::unexpected(st.error());
    }
  }
  const std::string template_path = (std::filesystem::path(settings.home_dir) / kTemplate).string();
  std::vector<std::string> args = {"-t", template_path, "-i", input, "-o", output};
  std::string listed = "[";
  // The size is 1 while only "[" is there, so the first argument gets no space before it: "[-t ...
  // -i ...".
  for (const auto& a : args) listed += (listed.size() > 1 ? " " : "") + a;
  Log().Info(listed + "]");

  auto ran = platform::process::RunCommand(
      settings.command, args, {.time_limit = settings.time_limit, .working_dir = folder});
  // Two failures meet here: the command gave no result at all, or it ended with a status other
  // than 0. Only the second has output to log.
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
    // The command can report success and still leave no readable page, so this path has to clean
    // up as well.
    cleanup();
    return std::unexpected(page.error());
  }
  cleanup();
  return page;
}

// Only the home directory comes from the configuration, read anew on each call; the command and
// time limit keep the defaults of AglioSettings.
Result<std::string> GenerateFromAglio(std::string_view blueprint) {
  return GenerateFromAglio(blueprint, AglioSettings{.home_dir = config::Global()->HomeDir});
}

}  // namespace orv::dashboard::blueprint
