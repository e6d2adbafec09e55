#pragma once
// Checking URLs that are one base followed by a part of the caller's (a gateway's address and
// "/orv/" before each call's path and query), without parsing the base again for each one.
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::curl {

// CheckWebUrl(url) for a `url` that starts with `base`. The base is parsed once per thread
// while it stays the same; the rest is only scanned, as long as the base already ends the host
// and the rest holds nothing the URL parser could refuse. Anything else (a base that is not
// usable, a url not starting with it, a doubtful byte) is parsed whole by CheckWebUrl, so the
// answer and its message are always CheckWebUrl's.
Status CheckWebUrlOnBase(std::string_view base, std::string_view url);

}  // namespace orv::platform::curl
