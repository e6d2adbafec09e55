/*
 * Wraps dlopen and dlsym so that a library or function that cannot be found becomes a kUnavailable
 * error, with failed lookups remembered for one check at the end.
 */
#include "platform/dynload/library.hpp"

#include <dlfcn.h>

#include <filesystem>

namespace orv::platform::dynload {

Result<Library> Library::Open(const char* file, Scope scope) {
  void* handle = dlopen(file, RTLD_NOW | (scope == Scope::kGlobal ? RTLD_GLOBAL : RTLD_LOCAL));
  if (!handle) {
    const char* why = dlerror();
    return Fail(std::string("cannot open ") + file + ": " + (why ? why : "unknown reason"),
                ErrorKind::kUnavailable);
  }
  return Library(handle, file);
}

Result<Library> Library::OpenBesideProgram(const char* file_name, const char* built_at) {
  std::error_code ec;
  // On Linux this link names the running executable. If it cannot be read, only built_at is tried
  // and only its reason is reported.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string reasons;
  if (!ec) {
    auto beside = Open((program.parent_path() / file_name).c_str());
    if (beside) return beside;
    reasons = beside.error().message;
  }
  auto built = Open(built_at);
  if (built) return built;
  return Fail(reasons.empty() ? built.error().message : reasons + "; " + built.error().message,
              ErrorKind::kUnavailable);
}

void* Library::Symbol(const char* name) {
  void* found = dlsym(handle_, name);
  // Keeps the first miss only; later successful lookups do not clear it, so Complete goes on
  // failing.
  if (!found && missing_.empty()) missing_ = name;
  return found;
}

Status Library::Complete() const {
  if (missing_.empty()) return Ok();
  return Fail(file_ + " has no function " + missing_, ErrorKind::kUnavailable);
}

}  // namespace orv::platform::dynload
