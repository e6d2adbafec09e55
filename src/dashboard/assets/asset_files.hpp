#pragma once
// The embedded files as a file tree for static serving: a request path is looked up below a
// name prefix ("/assets/app.js" -> "webclient/dist/assets/app.js").
#include <memory>
#include <string>

#include "platform/http/message/files.hpp"

namespace orv::dashboard::assets {

std::shared_ptr<const platform::http::FileSource> AssetFiles(std::string prefix);

}  // namespace orv::dashboard::assets
