#include "dashboard/assets/asset_files.hpp"

#include "dashboard/assets/assets.hpp"

namespace orv::dashboard::assets {
namespace {

class Embedded final : public platform::http::FileSource {
 public:
  explicit Embedded(std::string prefix) : prefix_(std::move(prefix)) {}

  std::optional<platform::http::File> Open(std::string_view path) const override {
    std::string name = prefix_ + std::string(path);
    auto bytes = Asset(name);
    if (!bytes) return std::nullopt;  // a directory or nothing: not a file to serve
    auto info = AssetInfo(name);
    if (!info) return std::nullopt;
    return platform::http::File{name, std::move(*bytes), info->ModTime()};
  }

 private:
  std::string prefix_;
};

}  // namespace

std::shared_ptr<const platform::http::FileSource> AssetFiles(std::string prefix) {
  return std::make_shared<Embedded>(std::move(prefix));
}

}  // namespace orv::dashboard::assets
