/*
 * Compiles a schema file or hands back an earlier compilation whose texts still match.
 * CompiledSchemaFile reads the file, hashes reference and content into a key, and asks the cache.
 * On a miss it compiles with a file system that records what is read, so that the entry knows
 * which other files to compare later. Compiled schemas are shared and constant, so a caller may
 * keep one after its entry is dropped.
 */
#include "jsonschema/schema_cache.hpp"

#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

#include "jsonschema/decode.hpp"

namespace orv::jsonschema {
namespace {

constexpr std::size_t kCapacity = 64;

// Remembers the content of every file read while a schema compiles.
class RecordingFileSystem final : public FileSystem {
 public:
  // The file is read outside the lock, which covers only the map. Failed reads are not recorded,
  // and a path read twice keeps its latest content.
  Result<std::string> ReadFile(const std::string& path) const override {
    auto content = OsFS()->ReadFile(path);
    if (content) {
      std::lock_guard lock(mutex_);
      read_[path] = *content;
    }
    return content;
  }
  std::map<std::string, std::string> Read() const {
    std::lock_guard lock(mutex_);
    return read_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> read_;
};

struct Entry {
  std::string reference;
  std::string content;
  std::map<std::string, std::string> dependencies;  // other files: path -> content
  std::shared_ptr<const Schema> schema;
};

class Cache {
 public:
  std::shared_ptr<const Schema> Find(std::size_t key, const std::string& reference,
                                     const std::string& content) {
    std::shared_ptr<const Entry> entry;
    {
      std::lock_guard lock(mutex_);
      auto it = index_.find(key);
      if (it == index_.end()) return nullptr;
      entry = *it->second;
      // The key is only a hash and two inputs may collide, so the full texts decide.
      if (entry->reference != reference || entry->content != content) return nullptr;
      // Splicing moves the list node without invalidating its iterator, so the index needs no
      // update.
      order_.splice(order_.begin(), order_, it->second);
    }
    // The other files are read after the lock is released, so slow reads do not hold up other
    // threads. The shared pointer keeps the entry alive if it is evicted meanwhile. One changed or
    // unreadable file makes this a miss.
    for (const auto& [path, old_content] : entry->dependencies) {
      auto now = OsFS()->ReadFile(path);
      if (!now || *now != old_content) return nullptr;
    }
    return entry->schema;
  }

  void Store(std::size_t key, std::shared_ptr<const Entry> entry) {
    std::lock_guard lock(mutex_);
    // Two threads that miss on the same key both compile and store. The older node is removed
    // here, or it would stay in the list with no index entry leading to it.
    if (auto it = index_.find(key); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.push_front(std::move(entry));
    index_[key] = order_.begin();
    if (order_.size() > kCapacity) {
      auto last = std::prev(order_.end());
      // List nodes do not carry their key, so the index is searched for the one to drop. This must
      // happen before pop_back, which invalidates the iterator being compared.
      for (auto it = index_.begin(); it != index_.end(); ++it) {
        if (it->second == last) {
          index_.erase(it);
          break;
        }
      }
      order_.pop_back();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<const Entry>> order_;  // most recently used first
  std::unordered_map<std::size_t, std::list<std::shared_ptr<const Entry>>::iterator> index_;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

bool KeepsInPath(unsigned char c) {
  return std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' ||
         c == ',' || c == ';' || c == '=' || c == '@' || c == ':' || c == '$' || c == '&';
}

}  // namespace

std::string FileReference(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : absolute_path) {
    auto c = static_cast<unsigned char>(ch);
    if (KeepsInPath(c)) {
      out.push_back(ch);
    } else {
      // Each escaped byte becomes "%" and two hex digits: "#" is 0x23, so its halves 2 and 3 give
      // "%23". A multi-byte UTF-8 character is escaped byte by byte.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::shared_ptr<const Schema>> CompiledSchemaFile(const std::string& absolute_path) {
  std::string reference_text = FileReference(absolute_path);
  auto reference = JsonReference::Parse(reference_text);
  if (!reference) return std::unexpected(reference.error());
  auto content = OsFS()->ReadFile(reference->GetUrl().path);
  if (!content) return std::unexpected(content.error());

  // An edited file gets a new key, so its old entry is not overwritten but ages out of the list.
  std::size_t key =
      std::hash<std::string>{}(reference_text)*31 + std::hash<std::string>{}(*content);
  if (auto known = TheCache().Find(key, reference_text, *content)) return known;

  auto document = DecodeJson(*content);
  if (!document) return std::unexpected(document.error());
  auto files = std::make_shared<RecordingFileSystem>();
  auto schema = Schema::NewFromDocument(*reference, std::move(*document),
                                        std::make_shared<FileSystemJsonLoaderFactory>(files));
  if (!schema) return std::unexpected(schema.error());
  std::shared_ptr<const Schema> shared = std::move(*schema);

  // Documents that did not come from files (HTTP) could change unseen: do not keep those.
  std::string root_key = reference->StringWithoutFragment();
  for (const auto& [doc_key, doc] : shared->Pool().Documents()) {
    if (doc_key == root_key) continue;
    auto doc_ref = JsonReference::Parse(doc_key);
    // One document from elsewhere is enough to return the schema without storing it.
    if (!doc_ref || !doc_ref->HasFileScheme()) return shared;
  }
  auto entry = std::make_shared<Entry>();
  entry->reference = reference_text;
  // The text is moved out only now, after hashing, lookup and decoding have used it.
  entry->content = std::move(*content);
  entry->dependencies = files->Read();
  // The main file's text is already in the entry and is compared by Find before the dependencies,
  // so it need not be read a second time.
  entry->dependencies.erase(reference->GetUrl().path);
  entry->schema = shared;
  TheCache().Store(key, std::move(entry));
  return shared;
}

}  // namespace orv::jsonschema
