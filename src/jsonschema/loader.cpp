/*
 * Supplies JSON documents from files, HTTP or memory, all as the Value that DecodeJson produces. A
 * ReferenceLoader chooses between file and HTTP by the scheme of its reference; the in-memory
 * loaders decode what they were given. Each loader also hands out a factory for the documents it
 * refers to, so the choice of file system carries over from one document to the next. The New
 * functions at the end create the loaders and do no reading or parsing.
 */
#include "jsonschema/loader.hpp"

#include "jsonschema/decode.hpp"
#include "jsonschema/messages.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/files/files.hpp"

namespace orv::jsonschema {
namespace {

class OsFileSystem final : public FileSystem {
 public:
  Result<std::string> ReadFile(const std::string& path) const override {
    return platform::files::ReadWholeFile(path);
  }
};

// Only stores the reference text. It is parsed on each call, so a malformed reference shows up as
// a failed Result and not at construction.
class ReferenceLoader final : public JsonLoader {
 public:
  ReferenceLoader(std::shared_ptr<const FileSystem> fs, std::string source)
      : fs_(std::move(fs)), source_(std::move(source)) {}

  Result<JsonReference> GetJsonReference() const override { return JsonReference::Parse(source_); }
  LoaderSource JsonSource() const override { return source_; }
  std::shared_ptr<const JsonLoaderFactory> LoaderFactory() const override {
    // Passes on the same file system, so that documents reached from this one are read through it
    // too.
    return std::make_shared<FileSystemJsonLoaderFactory>(fs_);
  }

  Result<Value> LoadJson() const override {
    auto reference = JsonReference::Parse(source_);
    if (!reference) return std::unexpected(reference.error());
    if (reference->HasFileScheme()) {
      std::string path = reference->GetUrl().path;
      for (auto at = path.find("file://"); at != std::string::npos; at = path.find("file://")) {
        path.erase(at, 7);
      }
      auto content = fs_->ReadFile(path);
      if (!content) return std::unexpected(content.error());
      return DecodeJson(*content);
    }
    // The fragment points inside a document, so it is left out of the request; the whole document
    // is loaded.
    auto response = platform::curl::Get(reference->StringWithoutFragment());
    if (!response) return std::unexpected(response.error());
    // Any status but 200 is an error, other 2xx codes included.
    if (response->status != 200) {
      return FailWith(Msg::HttpBadStatus, {{"status", response->status_text}});
    }
    return DecodeJson(response->body);
  }

 private:
  std::shared_ptr<const FileSystem> fs_;
  std::string source_;
};

// Loaders over JSON held in memory: their reference is "#", and documents they refer to are
// read from the operating system's files.
class InMemoryLoader : public JsonLoader {
 public:
  Result<JsonReference> GetJsonReference() const override { return JsonReference(); }
  std::shared_ptr<const JsonLoaderFactory> LoaderFactory() const override {
    return std::make_shared<DefaultJsonLoaderFactory>();
  }
};

class StringLoader final : public InMemoryLoader {
 public:
  explicit StringLoader(std::string text) : text_(std::move(text)) {}
  LoaderSource JsonSource() const override { return text_; }
  Result<Value> LoadJson() const override { return DecodeJson(text_); }

 private:
  std::string text_;
};

class BytesLoader final : public InMemoryLoader {
 public:
  explicit BytesLoader(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  LoaderSource JsonSource() const override { return bytes_; }
  Result<Value> LoadJson() const override {
    // A view over the stored bytes with an explicit length, so nothing is copied and a zero byte
    // does not cut the input short.
    return DecodeJson(
        std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
  }

 private:
  std::vector<unsigned char> bytes_;
};

class ValueLoader final : public InMemoryLoader {
 public:
  explicit ValueLoader(nlohmann::json value) : value_(std::move(value)) {}
  LoaderSource JsonSource() const override { return value_; }
  // Writes the value as text and decodes it again, so it obeys the same rules as other input, the
  // nesting limit included. Number texts are those DumpJson writes.
  Result<Value> LoadJson() const override {
    std::string text;
    try {
      text = record::DumpJson(value_);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    return DecodeJson(text);
  }

 private:
  nlohmann::json value_;
};

}  // namespace

std::shared_ptr<const FileSystem> OsFS() {
  // One instance for the process, shared by the loaders that read from the operating system.
  static const auto fs = std::make_shared<const OsFileSystem>();
  return fs;
}

std::unique_ptr<JsonLoader> DefaultJsonLoaderFactory::New(std::string source) const {
  return std::make_unique<ReferenceLoader>(OsFS(), std::move(source));
}

std::unique_ptr<JsonLoader> FileSystemJsonLoaderFactory::New(std::string source) const {
  // Uses the factory's own file system where the default factory uses OsFS().
  return std::make_unique<ReferenceLoader>(fs_, std::move(source));
}

std::unique_ptr<JsonLoader> NewReferenceLoader(std::string reference) {
  return std::make_unique<ReferenceLoader>(OsFS(), std::move(reference));
}

std::unique_ptr<JsonLoader> NewReferenceLoaderFileSystem(std::string reference,
                                                         std::shared_ptr<const FileSystem> fs) {
  // Reads files through the given file system. It has no effect on references without a file
  // scheme, which go over HTTP.
  return std::make_unique<ReferenceLoader>(std::move(fs), std::move(reference));
}

std::unique_ptr<JsonLoader> NewStringLoader(std::string text) {
  return std::make_unique<StringLoader>(std::move(text));
}

std::unique_ptr<JsonLoader> NewBytesLoader(std::vector<unsigned char> bytes) {
  return std::make_unique<BytesLoader>(std::move(bytes));
}

std::unique_ptr<JsonLoader> NewValueLoader(nlohmann::json value) {
  return std::make_unique<ValueLoader>(std::move(value));
}

}  // namespace orv::jsonschema
