/*
 * Joins a schema index file and the files it imports into one text, with a "#file:" heading above
 * each part. RenderSchemaFiles has a Scanner read the files into a tree of SchemaFile, following
 * import lines depth first, and Render then writes the tree with each parent before its children.
 * The first error while scanning ends the run, and no partial text is returned.
 */
#include "platform/graphql/schema_files.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace orv::platform::graphql {
namespace {

namespace fs = std::filesystem;

struct SchemaFile {
  fs::path path;
  std::vector<std::string> lines;  // without the import lines
  std::vector<SchemaFile> imports;
};

// The pattern of an import line, or empty when the line is not one.
std::string ImportPattern(const std::string& line) {
  std::string_view rest(line);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.starts_with("#import")) return {};
  rest.remove_prefix(7);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.size() < 2 || rest.front() != '"') return {};
  auto close = rest.find('"', 1);
  if (close == std::string_view::npos || close == 1) return {};
  return std::string(rest.substr(1, close - 1));
}

class Scanner {
 public:
  explicit Scanner(fs::path root) : root_(std::move(root)) {}

  Result<SchemaFile> Scan(const fs::path& path) {
    // Normalised so that a/../b.graphql and b.graphql count as the same file in seen_.
    fs::path normal = path.lexically_normal();
    if (!seen_.insert(normal.string()).second) {
      return std::unexpected(Error("file forms import cycle: " + Shown(normal), ErrorKind::kInvalidArgument));
    }
    std::ifstream in(normal, std::ios::binary);
    if (!in) return std::unexpected(Error(fmt::format("open {}: cannot read the file", Shown(normal)), ErrorKind::kNotFound));
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    SchemaFile file;
    file.path = normal;
    std::vector<std::string> patterns;
    std::size_t start = 0;
    // For "a\n" the loop yields "a" and then an empty line, which the trimming below removes. The
    // bound includes text.size() so that this last step, and an empty file, are handled.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string pattern = ImportPattern(line);
      if (pattern.empty()) {
        file.lines.push_back(std::move(line));
      } else {
        patterns.push_back(std::move(pattern));
      }
      if (end == text.size()) break;
      start = end + 1;
    }
    while (!file.lines.empty() && file.lines.back().empty()) file.lines.pop_back();
    for (const auto& pattern : patterns) {
      // Patterns are relative to the directory of the importing file, not to that of the index
      // file.
      auto matches = Glob(normal.parent_path() / pattern);
      if (!matches) return std::unexpected(matches.error());
      for (const auto& match : *matches) {
        auto child = Scan(match);
        if (!child) return child;
        file.imports.push_back(std::move(*child));
      }
    }
    return file;
  }

  std::string Shown(const fs::path& path) const { return path.lexically_relative(root_).generic_string(); }

 private:
  // Wildcards work in the last part of the pattern; the part before it is opened as a literal
  // directory. A directory that cannot be read gives an empty list.
  static Result<std::vector<fs::path>> Glob(const fs::path& pattern) {
    fs::path dir = pattern.parent_path();
    std::string name = pattern.filename().string();
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      // FNM_PERIOD keeps "*" from matching names that begin with a dot.
      if (fnmatch(name.c_str(), it->path().filename().c_str(), FNM_PERIOD) == 0) out.push_back(it->path());
    }
    // Directory order is unspecified, so sorting keeps the output the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
  std::set<std::string> seen_;
};

void Render(const SchemaFile& file, const Scanner& scanner, const std::string& shown_dir, std::string& out) {
  fs::path shown = fs::path(shown_dir) / scanner.Shown(file.path);
  out += "#file: " + shown.generic_string() + "\n\n";
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    // The line break goes between lines, so the last one has none; the two breaks before a child
    // then leave one blank line.
    if (i > 0) out += '\n';
    out += file.lines[i];
  }
  for (const auto& child : file.imports) {
    out += "\n\n";
    Render(child, scanner, shown_dir, out);
  }
}

}  // namespace

Result<std::string> RenderSchemaFiles(const std::filesystem::path& index_file, const std::string& shown_dir) {
  Scanner scanner(index_file.lexically_normal().parent_path());
  auto root = scanner.Scan(index_file);
  if (!root) return std::unexpected(root.error());
  std::string out;
  Render(*root, scanner, shown_dir, out);
  out += '\n';
  return out;
}

}  // namespace orv::platform::graphql
