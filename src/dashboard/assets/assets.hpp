#pragma once
// The embedded file store: the web client, the page templates and the GraphQL schema,
// compiled into the executable as gzip members, each unpacked once when first asked for.
//
//   auto page = Asset("webclient/dist/_login.html");   // bytes, or "Asset %s not found"
//
// Names are full names without a leading "/"; a "\" counts as "/".
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::dashboard::assets {

// What the store tells of one file.
class BindataFileInfo {
 public:
  BindataFileInfo(std::string name, std::int64_t size, std::uint32_t mode, std::time_t mod_time)
      : name_(std::move(name)), size_(size), mode_(mode), mod_time_(mod_time) {}
  const std::string& Name() const { return name_; }  // the full name in the store
  std::int64_t Size() const { return size_; }        // unpacked length
  std::uint32_t Mode() const { return mode_; }       // 0644
  std::time_t ModTime() const { return mod_time_; }
  bool IsDir() const { return (mode_ & kModeDir) != 0; }
  const void* Sys() const { return nullptr; }

  static constexpr std::uint32_t kModeDir = 1u << 31;

 private:
  std::string name_;
  std::int64_t size_;
  std::uint32_t mode_;
  std::time_t mod_time_;
};

// The unpacked bytes of a file: a new buffer on every call.
Result<std::string> Asset(std::string_view name);

// A file's unpacked bytes as the store keeps them, for serving without a copy.
struct SharedAsset {
  std::shared_ptr<const std::string> bytes;
  std::time_t mod_time = 0;
};
// The file of that name; nullopt when there is none (a directory is none) or it cannot be
// unpacked. Makes no error text, as a miss is the usual answer for a request path.
std::optional<SharedAsset> FindAsset(std::string_view name);
Result<BindataFileInfo> AssetInfo(std::string_view name);
// The names directly below a directory ("" is the root), in no fixed order.
Result<std::vector<std::string>> AssetDir(std::string_view name);

// Unpacks one stored gzip member; `name` serves the error text only.
Result<std::string> BindataRead(std::string_view data, std::string_view name);

}  // namespace orv::dashboard::assets
