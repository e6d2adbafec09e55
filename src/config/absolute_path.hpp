#pragma once
#include <string>
#include <string_view>

namespace orv::config {

// `path` unchanged when it begins with "/"; otherwise joined to the working directory and
// cleaned ("." and ".." resolved, repeated "/" merged, no trailing "/"). An empty path gives
// the working directory; without a working directory, the cleaned path alone.
std::string AbsolutePath(std::string_view path);

}  // namespace orv::config
