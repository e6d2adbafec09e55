#pragma once
// Loaders: where a schema or a document comes from (a file or HTTP reference, a text, bytes
// or an in-memory JSON value), how it is decoded, and how documents it refers to are made.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsonschema/reference.hpp"
#include "jsonschema/value.hpp"
#include "lib/errors/error.hpp"

namespace orv::jsonschema {

// Reads whole files by path.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The file's content; an open or read failure reads "open <path>: <reason>".
  virtual Result<std::string> ReadFile(const std::string& path) const = 0;
};

// The operating system's files (shared by the whole process).
std::shared_ptr<const FileSystem> OsFS();

class JsonLoader;

class JsonLoaderFactory {
 public:
  virtual ~JsonLoaderFactory() = default;
  virtual std::unique_ptr<JsonLoader> New(std::string source) const = 0;
};

// Makes reference loaders over the operating system's files.
class DefaultJsonLoaderFactory final : public JsonLoaderFactory {
 public:
  std::unique_ptr<JsonLoader> New(std::string source) const override;
};

// Makes reference loaders over the given file system.
class FileSystemJsonLoaderFactory final : public JsonLoaderFactory {
 public:
  explicit FileSystemJsonLoaderFactory(std::shared_ptr<const FileSystem> fs) : fs_(std::move(fs)) {}
  std::unique_ptr<JsonLoader> New(std::string source) const override;

 private:
  std::shared_ptr<const FileSystem> fs_;
};

using LoaderSource = std::variant<std::string, std::vector<unsigned char>, nlohmann::json>;

class JsonLoader {
 public:
  virtual ~JsonLoader() = default;
  virtual Result<JsonReference> GetJsonReference() const = 0;
  virtual LoaderSource JsonSource() const = 0;
  // Reads and decodes the source afresh on every call.
  virtual Result<Value> LoadJson() const = 0;
  virtual std::shared_ptr<const JsonLoaderFactory> LoaderFactory() const = 0;
};

// A "file://" or "http(s)://" reference, read through the given file system (files) or the
// HTTP client (anything else).
std::unique_ptr<JsonLoader> NewReferenceLoader(std::string reference);
std::unique_ptr<JsonLoader> NewReferenceLoaderFileSystem(std::string reference,
                                                         std::shared_ptr<const FileSystem> fs);
// A JSON text, JSON bytes, or an in-memory value; their reference is the empty "#".
std::unique_ptr<JsonLoader> NewStringLoader(std::string text);
std::unique_ptr<JsonLoader> NewBytesLoader(std::vector<unsigned char> bytes);
std::unique_ptr<JsonLoader> NewValueLoader(nlohmann::json value);

}  // namespace orv::jsonschema
