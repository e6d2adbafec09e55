#pragma once
// What a log line carries of text that came from elsewhere (a remote server's answer): its
// beginning only, so that one answer cannot make one line of hundreds of megabytes.
//
//   log.Warning(orv::log::Excerpt(response.body, response.body_cut));
#include <cstddef>
#include <string>
#include <string_view>

namespace orv::log {

inline constexpr std::size_t kExcerptBytes = 512;

// `text` itself when it is short and whole; else its first kExcerptBytes (never ending inside
// a UTF-8 sequence) followed by " ... (cut)". `already_cut` says that `text` is itself only
// the beginning of a longer answer.
std::string Excerpt(std::string_view text, bool already_cut = false);

}  // namespace orv::log
