#pragma once
// The pagination of every list answer of the management and admin APIs.
#include <cstdint>
#include <optional>
#include <string_view>

#include "dashboard/web/context.hpp"

namespace orv::dashboard::web {

// The slice [start, end) of a list of n items that the request's page value "p" (query or
// form) asks for, pages of `page_size` items, and the number of pages. "p" -1 asks for
// everything at once (pages -1); a page below 1 or no number gives everything as page 1; a
// page beyond the end gives the last page.
struct PageData {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t pages = 1;
};
PageData GetPageData(const Context& ctx, std::int64_t n);
// The same for the page value the caller read: `asked` is nullopt when "p" was not asked for.
PageData GetPageData(std::optional<std::string_view> asked, std::int64_t n);

}  // namespace orv::dashboard::web
