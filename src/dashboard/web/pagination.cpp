#include "dashboard/web/pagination.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "config/global.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::web {
namespace {

// Decimal page number. As a lenient parser would: text that is no number gives 0, a number
// out of range the nearest limit; both are logged.
std::int64_t ParsePage(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  const bool whole = !text.empty() && end == text.c_str() + text.size() &&
                     !std::isspace(static_cast<unsigned char>(text.front()));
  if (!whole || errno == ERANGE) {
    orv::log::Get().WithField("p", text).Error("Could not parse the page number");
    return whole ? v : 0;
  }
  return v;
}

}  // namespace

PageData GetPageData(const Context& ctx, std::int64_t n) {
  const auto& req = ctx.Request();
  const std::string p = req.FormValue("p");
  bool asked = !p.empty() || req.HasQuery("p");
  return GetPageData(asked ? std::optional<std::string_view>(p) : std::nullopt, n);
}

PageData GetPageData(std::optional<std::string_view> asked, std::int64_t n) {
  if (n == 0) return {0, 0, 1};
  std::int64_t page = asked ? ParsePage(std::string(*asked)) : 1;
  if (page == -1) return {0, n, -1};
  if (page < 1) return {0, n, 1};
  const std::int64_t size = config::Global()->PageSize;
  if (size <= 0) return {0, n, 1};  // the configuration loader never leaves it so
  const std::int64_t pages = (n + size - 1) / size;
  page = std::min(page, pages);
  return {size * (page - 1), std::min(n, size * page), pages};
}

}  // namespace orv::dashboard::web
