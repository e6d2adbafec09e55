#include "dashboard/assets/asset_files.hpp"

#include "dashboard/assets/assets.hpp"

namespace orv::dashboard::assets {
namespace {

class Embedded final : public platform::http::FileSource {
 public:
  explicit Embedded(std::string prefix) : prefix_(std::move(prefix)) {}

  std::optional<platform::http::File> Open(std::string_view path) const override {
    // Asked for every request that reaches the static-file step, files or not: the name is
    // put together without an allocation, and a miss makes no error text.
    thread_local std::string name;
    name.assign(prefix_).append(path);
    auto found = FindAsset(name);
    if (!found) return std::nullopt;  // a directory or nothing: not a file to serve
    return platform::http::File{name, std::move(found->bytes), found->mod_time};
  }

 private:
  std::string prefix_;
};

}  // namespace

std::shared_ptr<const platform::http::FileSource> AssetFiles(std::string prefix) {
  return std::make_shared<Embedded>(std::move(prefix));
}

}  // namespace orv::dashboard::assets
