#include "platform/dynload/library.hpp"

#include <dlfcn.h>

namespace orv::platform::dynload {

Result<Library> Library::Open(const char* file) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Fail(std::string("cannot open ") + file + ": " + (why ? why : "unknown reason"),
                ErrorKind::kUnavailable);
  }
  return Library(handle, file);
}

void* Library::Symbol(const char* name) {
  void* found = dlsym(handle_, name);
  if (!found && missing_.empty()) missing_ = name;
  return found;
}

Status Library::Complete() const {
  if (missing_.empty()) return Ok();
  return Fail(file_ + " has no function " + missing_, ErrorKind::kUnavailable);
}

}  // namespace orv::platform::dynload
