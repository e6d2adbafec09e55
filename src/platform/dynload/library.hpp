#pragma once
// A shared library opened while the program runs, and the functions found in it:
//
//   auto library = dynload::Library::Open("libexample.so.1");
//   if (!library) return std::unexpected(library.error());
//   library->Find("example_init", functions.init);
//   library->Find("example_run", functions.run);
//   if (auto found = library->Complete(); !found) return std::unexpected(found.error());
//
// An opened library stays loaded for the life of the process: what it hands out (handles,
// callbacks, threads) may outlive any one user.
#include <string>

#include "lib/errors/error.hpp"

namespace orv::platform::dynload {

class Library {
 public:
  // kGlobal: the library's symbols serve the libraries loaded after it (an interpreter whose
  // extension modules expect its symbols in the global scope).
  enum class Scope { kLocal, kGlobal };
  // Opens `file` as the dynamic loader finds it, binding every symbol now; the error names the
  // file and what the loader said.
  static Result<Library> Open(const char* file, Scope scope = Scope::kLocal);
  // Opens a module of this system: `file_name` beside the running program first, else
  // `built_at` (where the build put it); the error gives each place's reason.
  static Result<Library> OpenBesideProgram(const char* file_name, const char* built_at);

  // Sets `into` to the named function (null when missing: Complete() then says so).
  template <class Function>
  void Find(const char* name, Function& into) {
    into = reinterpret_cast<Function>(Symbol(name));
  }
  // Whether every Find succeeded; the error names the library and the first missing function.
  Status Complete() const;

 private:
  Library(void* handle, std::string file) : handle_(handle), file_(std::move(file)) {}
  void* Symbol(const char* name);

  void* handle_;
  std::string file_;
  std::string missing_;  // the first function not found
};

}  // namespace orv::platform::dynload
