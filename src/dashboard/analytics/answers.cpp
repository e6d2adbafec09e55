/*
 * Shapes the rows of a finished query for an answer: it cuts or pads them, merges the series of
 * several APIs and writes CSV text. The paginate functions hand a date series to PadSliceData,
 * which takes its calendar from GenerateDateRange and looks rows up by exact date. A row therefore
 * finds its place only if its unused date parts are zero, as they are in the calendar. No state is
 * kept between calls.
 */
#include "dashboard/analytics/answers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <tuple>

#include "dashboard/analytics/log.hpp"
#include "lib/record/civil.hpp"

namespace orv::dashboard::analytics {
namespace {

SimpleDate CivilHour(std::int64_t seconds) {
  // Integer division rounds towards zero, so times before 1970 need the shift to round down:
  // second -1 gives day -1 and hour 23, where plain division would give day 0.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  record::CivilFromDays(days, y, m, d);
  int hour = static_cast<int>((seconds - days * 86400) / 3600);
  return SimpleDate{static_cast<int>(d), static_cast<int>(m), static_cast<int>(y), hour};
}

std::int64_t DayStart(std::int64_t seconds) {
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  return days * 86400;
}

// Go's rule for CSV fields that need quotes.
bool NeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  // PostgreSQL's COPY takes a lone \. as the end of the data, so quotes keep it a value.
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  unsigned char c = static_cast<unsigned char>(field.front());
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 ||
         c == 0xA0;
}

void AppendField(std::string& out, std::string_view field) {
  if (!NeedsQuotes(field)) {
    out += field;
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendRecord(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    AppendField(out, fields[i]);
  }
  out.push_back('\n');
}

void KeepPage(const PageBounds& page, AggregateAnalyticsData& set) {
  auto n = static_cast<std::int64_t>(set.Data.size());
  // start is clamped first because it is the lower bound for end. With 3 rows, bounds 2 to 9 keep
  // the last row and bounds 5 to 9 keep none.
  std::int64_t start = std::clamp<std::int64_t>(page.start, 0, n);
  std::int64_t end = std::clamp<std::int64_t>(page.end, start, n);
  set.Data = std::vector<ResultUnit>(set.Data.begin() + start, set.Data.begin() + end);
  set.Pages = page.pages;
}

}  // namespace

std::optional<std::vector<SimpleDate>> GenerateDateRange(const SimpleDate& start,
                                                         const SimpleDate& end,
                                                         std::string_view resolution) {
  std::int64_t from = UnixSeconds(start);
  std::int64_t to = UnixSeconds(end);
  if (to < from) {
    Log().Warning("Attempted to set end date before start date! Returning single day");
    to = from;
  }
  std::vector<SimpleDate> dates;
  if (resolution == "hour") {
    // From 5 March 0:00 to 7 March the last date is 7 March 23:00, which makes 71 steps plus one,
    // 72 dates. The limit is checked before a single date is stored.
    std::int64_t last = DayStart(to) + 23 * 3600;
    if ((last - from) / 3600 + 1 > static_cast<std::int64_t>(kMaxPaddedDates)) return std::nullopt;
    for (std::int64_t t = from; t <= last; t += 3600) dates.push_back(CivilHour(t));
  } else if (resolution == "day") {
    std::int64_t first = DayStart(from);
    std::int64_t last = DayStart(to);
    if ((last - first) / 86400 + 1 > static_cast<std::int64_t>(kMaxPaddedDates)) {
      return std::nullopt;
    }
    for (std::int64_t t = first; t <= last; t += 86400) dates.push_back(CivilHour(t));
  } else if (resolution == "month") {
    SimpleDate a = CivilHour(from);
    SimpleDate b = CivilHour(to);
    // Months are numbered from year 0 so that stepping ignores their lengths: December 2019 is
    // 2019 * 12 + 11 = 24239, and 24240 splits back into month 1 of 2020.
    std::int64_t first = static_cast<std::int64_t>(a.Year) * 12 + (a.Month - 1);
    std::int64_t last = static_cast<std::int64_t>(b.Year) * 12 + (b.Month - 1);
    if (last - first + 1 > static_cast<std::int64_t>(kMaxPaddedDates)) return std::nullopt;
    for (std::int64_t m = first; m <= last; ++m) {
      dates.push_back(SimpleDate{0, static_cast<int>(m % 12) + 1, static_cast<int>(m / 12), 0});
    }
  } else {
    return std::nullopt;
  }
  return dates;
}

std::vector<ResultUnit> PadSliceData(const Query& query, std::vector<ResultUnit> rows) {
  auto dates = GenerateDateRange(query.Start, query.End, query.Resolution);
  if (!dates) return rows;
  auto order = [](const SimpleDate& x, const SimpleDate& y) {
    return std::tie(x.Year, x.Month, x.Day, x.Hour) < std::tie(y.Year, y.Month, y.Day, y.Hour);
  };
  // Row positions are filed by date. A multimap keeps equal keys in insertion order, so rows of
  // one date come out in the order they came in; rows outside the range are never looked up, which
  // drops them.
  std::multimap<SimpleDate, std::size_t, decltype(order)> by_date(order);
  for (std::size_t i = 0; i < rows.size(); ++i) by_date.emplace(rows[i].Id.Date, i);
  std::vector<ResultUnit> padded;
  padded.reserve(dates->size());
  for (const auto& date : *dates) {
    auto [lo, hi] = by_date.equal_range(date);
    if (lo == hi) {
      ResultUnit zero;
      zero.Id.Date = date;
      padded.push_back(std::move(zero));
      continue;
    }
    // Each row stands under one date only: it can be moved.
    for (auto it = lo; it != hi; ++it) padded.push_back(std::move(rows[it->second]));
  }
  return padded;
}

void PaginateAnalyticsData(const Query& query, const PageBounds& page,
                           AggregateAnalyticsData& set) {
  if (page.pages == -1) {
    // Only the first row is asked for a year, so the rows must be all dated or all undated.
    // Undated rows would match no date of an ordinary range and be lost in padding.
    if (!set.Data.empty() && set.Data.front().Id.Date.Year != 0) {
      set.Data = PadSliceData(query, std::move(set.Data));
    }
  } else {
    // The page is cut in the order the rows came in and sorted afterwards, so the sort changes the
    // order within a page, not which rows it holds.
    KeepPage(page, set);
  }
  SortByDate(set.Data);
}

void PaginateUptimeData(const Query& query, const PageBounds& page, AggregateAnalyticsData& set) {
  if (page.pages == -1) {
    // Unlike the analytics form, an empty set is padded too and gets a zero row per date.
    set.Data = PadSliceData(query, std::move(set.Data));
    SortByDate(set.Data);
  } else {
    KeepPage(page, set);
  }
}

std::vector<ResultUnit> MergeSeries(const std::vector<ResultUnit>& rows) {
  // Rows of one date and code are folded wherever they stand: the pipelines sort by hits,
  // so rows of the same day are seldom neighbours.
  std::vector<ResultUnit> merged;
  std::map<std::tuple<int, int, int, int, int>, std::size_t> index;
  for (const auto& row : rows) {
    const SimpleDate& d = row.Id.Date;
    auto key = std::make_tuple(d.Year, d.Month, d.Day, d.Hour, row.Id.Code);
    // merged.size() is the place the row will take if its key is new; for a known key emplace
    // changes nothing and returns the earlier place. Positions stay valid when merged grows, which
    // pointers into it would not.
    auto [it, fresh] = index.emplace(key, merged.size());
    if (!fresh) {
      ResultUnit& into = merged[it->second];
      into.Hits += row.Hits;
      into.Success += row.Success;
      into.Error += row.Error;
      into.RequestTime = (into.RequestTime + row.RequestTime) * 0.5;
      into.Latency = (into.Latency + row.Latency) * 0.5;
      into.UpstreamLatency = (into.UpstreamLatency + row.UpstreamLatency) * 0.5;
      into.MaxUpstreamLatency = std::max(into.MaxUpstreamLatency, row.MaxUpstreamLatency);
      into.MaxLatency = std::max(into.MaxLatency, row.MaxLatency);
      into.MinLatency = std::min(into.MinLatency, row.MinLatency);
      into.MinUpstreamLatency = std::min(into.MinUpstreamLatency, row.MinUpstreamLatency);
      continue;
    }
    ResultUnit first = row;
    first.Id.APIID.clear();
    first.Id.APIName.clear();
    merged.push_back(std::move(first));
  }
  return merged;
}

std::string AnalyticsCsv(const std::vector<ResultUnit>& rows) {
  std::string out;
  if (rows.empty()) {
    AppendRecord(out, {"There is no data to display"});
    return out;
  }
  const ResultId& first = rows.front().Id;
  // The first row fixes the columns for all rows. The row loop must test the same flags in the
  // same order, or values slip under the wrong header. Codes 0 and 200 open no Code column.
  bool date = first.Date.Year != 0;
  bool code = first.Code != 0 && first.Code != 200;
  bool path = !first.Path.empty();
  bool key = !first.Key.empty();
  bool api_name = !first.APIName.empty();

  std::vector<std::string> header;
  if (date) header.emplace_back("Date");
  if (code) header.emplace_back("Code");
  if (path) header.emplace_back("Path");
  if (key) header.emplace_back("Key");
  if (api_name) header.emplace_back("API Name");
  for (const char* c : {"Hits", "Success", "Error", "Request Time"}) header.emplace_back(c);
  AppendRecord(out, header);

  for (const auto& row : rows) {
    std::vector<std::string> fields;
    const ResultId& id = row.Id;
    if (date) fields.push_back(fmt::format("{}-{}-{}", id.Date.Day, id.Date.Month, id.Date.Year));
    if (code) fields.push_back(std::to_string(id.Code));
    if (path) fields.push_back(id.Path);
    if (key) fields.push_back(id.Key);
    if (api_name) fields.push_back(id.APIName);
    fields.push_back(std::to_string(row.Hits));
    fields.push_back(std::to_string(row.Success));
    fields.push_back(std::to_string(row.Error));
    fields.push_back(fmt::format("{:f}", row.RequestTime));
    AppendRecord(out, fields);
  }
  return out;
}

bool ParseDownload(std::string_view value) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  return std::find(kTrue.begin(), kTrue.end(), value) != kTrue.end();
}

std::string AttachmentDisposition(std::string_view url_path) {
  if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  std::string name;
  for (char c : url_path) {
    auto u = static_cast<unsigned char>(c);
    // Quotes, semicolons and line breaks are dropped because they could end the file name or the
    // header. isalnum needs the unsigned value, as a negative char is undefined there.
    if (std::isalnum(u) || c == '/' || c == '.' || c == '-' || c == '_') name.push_back(c);
  }
  return "attachment;filename=\"" + name + ".csv\"";
}

}  // namespace orv::dashboard::analytics
