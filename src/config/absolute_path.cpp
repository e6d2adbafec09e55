/*
 * Makes a relative path absolute against the working directory, normalising by text alone without
 * following symbolic links.
 */
#include "config/absolute_path.hpp"

#include <filesystem>
#include <system_error>

namespace orv::config {
namespace {

std::string Clean(const std::filesystem::path& p) {
  // Normalising can leave a trailing slash, as "/a/b/.." gives "/a/"; the loop strips it but keeps
  // "/".
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

}  // namespace

std::string AbsolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return Clean(std::filesystem::path(path));
  return Clean(cwd / std::filesystem::path(path));
}

}  // namespace orv::config
