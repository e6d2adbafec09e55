#pragma once
// What the handlers do with the rows of a query before they write them: paging, filling the
// gaps of a date series, merging the series of several APIs, and the CSV form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/analytics/query.hpp"
#include "dashboard/analytics/result.hpp"

namespace orv::dashboard::analytics {

// Padding covers at most this many dates; a longer series is answered as found.
inline constexpr std::size_t kMaxPaddedDates = 100000;

// The dates of a series from start to end, in calendar order: every hour from start's hour
// to 23:00 of the end day ("hour"), every day ("day", hour 0), every month ("month", day and
// hour 0). An end before the start gives the start's dates alone. Other resolutions, and
// series longer than kMaxPaddedDates, give nullopt.
std::optional<std::vector<SimpleDate>> GenerateDateRange(const SimpleDate& start,
                                                         const SimpleDate& end,
                                                         std::string_view resolution);

// The rows of each date of the query's range in range order, a zero row for a date without
// rows; rows of dates outside the range are dropped. Without a range (see above) the rows
// come back as they are.
std::vector<ResultUnit> PadSliceData(const Query& query, std::vector<ResultUnit> rows);

// The bounds a request's page value asks for over n rows.
struct PageBounds {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t pages = 1;
};

// Pages -1 pads a date series (rows whose first has a year); otherwise keeps the page and
// sets Pages. Then sorts by date.
void PaginateAnalyticsData(const Query& query, const PageBounds& page, AggregateAnalyticsData& set);
// The uptime form: pads whatever the rows carry and sorts padded rows only.
void PaginateUptimeData(const Query& query, const PageBounds& page, AggregateAnalyticsData& set);

// Folds the rows of the same date and response code into the first of them: counts added,
// averages taken pairwise, the extremes kept; API id and name emptied.
std::vector<ResultUnit> MergeSeries(const std::vector<ResultUnit>& rows);

// The CSV text of the rows, columns chosen by the first row; "There is no data to display"
// when there is none.
std::string AnalyticsCsv(const std::vector<ResultUnit>& rows);

// Whether a "download" form value asks for an attachment ("1", "t", "true", ...).
bool ParseDownload(std::string_view value);

// "attachment;filename=\"<path>.csv\"" for a request path, keeping only letters, digits and
// "/", ".", "-", "_" of the path without its leading "/".
std::string AttachmentDisposition(std::string_view url_path);

}  // namespace orv::dashboard::analytics
