/*
 * Exercises the functions that shape query rows for an answer, using rows built by hand. Dates are
 * written as {day, month, year, hour}. Range also checks that a series came back, Row fills only
 * date, path and hits, and Days sets only the part of a Query that padding reads. Many expected
 * sizes and positions follow from counting days and hours.
 */
#include "dashboard/analytics/answers.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::analytics {
namespace {

std::vector<SimpleDate> Range(SimpleDate s, SimpleDate e, const char* res) {
  auto r = GenerateDateRange(s, e, res);
  // A missing series is recorded as a failure, and the empty list below keeps the caller from
  // reading an absent value.
  EXPECT_TRUE(r.has_value()) << res;
  return r ? *r : std::vector<SimpleDate>{};
}

TEST(DateRange, EachResolution) {
  auto days = Range({1, 3, 2020, 0}, {3, 3, 2020, 0}, "day");
  EXPECT_EQ(days, (std::vector<SimpleDate>{{1, 3, 2020, 0}, {2, 3, 2020, 0}, {3, 3, 2020, 0}}));

  // One day with end hour 23: its 24 hours.
  auto hours = Range({5, 3, 2020, 0}, {5, 3, 2020, 23}, "hour");
  ASSERT_EQ(hours.size(), 24u);
  EXPECT_EQ(hours.front(), (SimpleDate{5, 3, 2020, 0}));
  EXPECT_EQ(hours.back(), (SimpleDate{5, 3, 2020, 23}));
  // End 7 March at hour 0: every hour of the end day too, since the query reads all of it.
  auto three_days = Range({5, 3, 2020, 0}, {7, 3, 2020, 0}, "hour");
  ASSERT_EQ(three_days.size(), 72u);
  EXPECT_EQ(three_days[48], (SimpleDate{7, 3, 2020, 0}));
  EXPECT_EQ(three_days.back(), (SimpleDate{7, 3, 2020, 23}));

  // Months from the start month to the end month (day and hour 0).
  auto months = Range({15, 3, 2020, 0}, {10, 5, 2020, 0}, "month");
  EXPECT_EQ(months, (std::vector<SimpleDate>{{0, 3, 2020, 0}, {0, 4, 2020, 0}, {0, 5, 2020, 0}}));
  // Crossing the year checks that month 12 is followed by month 1 of the next year.
  auto over_year = Range({31, 12, 2019, 0}, {1, 2, 2020, 0}, "month");
  EXPECT_EQ(over_year,
            (std::vector<SimpleDate>{{0, 12, 2019, 0}, {0, 1, 2020, 0}, {0, 2, 2020, 0}}));
  // 31 January: February is not skipped.
  EXPECT_EQ(Range({31, 1, 2020, 0}, {1, 3, 2020, 0}, "month").size(), 3u);

  // Parts out of range are normalised: 0 March is 29 February.
  EXPECT_EQ(Range({0, 3, 2020, 0}, {1, 3, 2020, 0}, "day"),
            (std::vector<SimpleDate>{{29, 2, 2020, 0}, {1, 3, 2020, 0}}));
}

TEST(DateRange, EndBeforeStartUnknownResolutionAndHugeRanges) {
  // The end is moved to the start, so one day remains instead of an empty list.
  EXPECT_EQ(Range({3, 3, 2020, 0}, {1, 3, 2020, 0}, "day"),
            (std::vector<SimpleDate>{{3, 3, 2020, 0}}));
  EXPECT_FALSE(GenerateDateRange({1, 3, 2020, 0}, {3, 3, 2020, 0}, "year").has_value());
  EXPECT_FALSE(GenerateDateRange({1, 3, 2020, 0}, {3, 3, 2020, 0}, "").has_value());
  // Thousands of years in hours exceed the limit of 100000 dates, while months from year 1 to year
  // 8000 stay below it at 7999 * 12 + 1 = 95989.
  EXPECT_FALSE(GenerateDateRange({1, 1, 1, 0}, {1, 1, 9999, 0}, "hour").has_value());
  EXPECT_TRUE(GenerateDateRange({1, 1, 1, 0}, {1, 1, 8000, 0}, "month").has_value());
}

ResultUnit Row(SimpleDate d, std::int64_t hits, std::string path = "") {
  ResultUnit r;
  r.Id.Date = d;
  r.Id.Path = std::move(path);
  r.Hits = hits;
  return r;
}

Query Days(SimpleDate s, SimpleDate e, const char* res) {
  Query q;
  q.Start = s;
  q.End = e;
  q.Resolution = res;
  return q;
}

TEST(Padding, FillsMissingDatesAndDropsDatesOutsideTheRange) {
  Query q = Days({1, 3, 2020, 0}, {3, 3, 2020, 0}, "day");
  // Two rows share 2 March and one lies in September: the result is a zero row, /a, /b and a zero
  // row.
  auto padded = PadSliceData(
      q, {Row({2, 3, 2020, 0}, 5, "/a"), Row({9, 9, 2020, 0}, 1), Row({2, 3, 2020, 0}, 6, "/b")});
  ASSERT_EQ(padded.size(), 4u);
  EXPECT_EQ(padded[0].Id.Date, (SimpleDate{1, 3, 2020, 0}));
  EXPECT_EQ(padded[0].Hits, 0);
  EXPECT_TRUE(padded[0].TimeStamp.IsZero());
  EXPECT_EQ(padded[1].Id.Path, "/a");
  EXPECT_EQ(padded[2].Id.Path, "/b");
  EXPECT_EQ(padded[3].Id.Date, (SimpleDate{3, 3, 2020, 0}));

  // Hours of the last day are kept, not dropped.
  Query h = Days({5, 3, 2020, 0}, {6, 3, 2020, 0}, "hour");
  auto hours = PadSliceData(h, {Row({6, 3, 2020, 15}, 9)});
  ASSERT_EQ(hours.size(), 48u);
  // Index 39 is the 24 hours of 5 March plus hour 15 of 6 March.
  EXPECT_EQ(hours[39].Hits, 9);
}

TEST(Paging, PageOrPadThenSortByDate) {
  Query q = Days({1, 3, 2020, 0}, {3, 3, 2020, 0}, "day");
  AggregateAnalyticsData all;
  all.Data = {Row({2, 3, 2020, 0}, 5)};
  // Pages -1 asks for padding, so the bounds 0 and 1 are not used and Pages keeps its initial 0.
  PaginateAnalyticsData(q, {0, 1, -1}, all);
  ASSERT_EQ(all.Data.size(), 3u);
  EXPECT_EQ(all.Pages, 0);
  EXPECT_EQ(all.Data[1].Hits, 5);

  AggregateAnalyticsData page;
  page.Data = {Row({3, 3, 2020, 0}, 1), Row({1, 3, 2020, 0}, 2), Row({2, 3, 2020, 0}, 3)};
  // The cut keeps the first two rows as given, 3 March and 1 March; the row of 2 March is left out
  // although it falls between them.
  PaginateAnalyticsData(q, {0, 2, 2}, page);
  ASSERT_EQ(page.Data.size(), 2u);
  EXPECT_EQ(page.Pages, 2);
  EXPECT_EQ(page.Data[0].Hits, 2);  // sorted after the page was cut
  EXPECT_EQ(page.Data[1].Hits, 1);

  // Rows without a date are not padded.
  AggregateAnalyticsData undated;
  undated.Data = {Row({}, 4), Row({}, 3)};
  PaginateAnalyticsData(q, {0, 2, -1}, undated);
  ASSERT_EQ(undated.Data.size(), 2u);
  EXPECT_EQ(undated.Data[0].Hits, 4);

  // Uptime pads whatever its rows carry.
  AggregateAnalyticsData uptime;
  uptime.Data = {Row({}, 4)};
  // The undated row matches no day of the range and is dropped, which leaves three zero rows.
  PaginateUptimeData(q, {0, 1, -1}, uptime);
  EXPECT_EQ(uptime.Data.size(), 3u);
}

TEST(MergeSeries, FoldsRowsOfTheSameDateAndCode) {
  ResultUnit a = Row({2, 3, 2020, 0}, 10);
  a.Id.APIID = "a1";
  a.Id.APIName = "One";
  a.Id.Code = 200;
  a.RequestTime = 10;
  a.MaxLatency = 5;
  a.MinLatency = 2;
  ResultUnit b = a;
  b.Id.APIID = "a2";
  b.Hits = 4;
  b.RequestTime = 20;
  b.MaxLatency = 9;
  b.MinLatency = 1;
  ResultUnit c = Row({3, 3, 2020, 0}, 1);
  c.Id.Code = 200;
  ResultUnit d = a;  // same date and code as a and b, but not next to them
  ResultUnit e = a;
  e.Id.Code = 500;  // same date, another code
  auto merged = MergeSeries({a, b, c, d, e});
  ASSERT_EQ(merged.size(), 3u);
  // Rows a, b and d add up to 10 + 4 + 10. c has another date and e another code, so they stay
  // apart.
  EXPECT_EQ(merged[0].Hits, 24);
  EXPECT_EQ(merged[0].RequestTime, 12.5);  // (10 + 20) / 2, then (15 + 10) / 2
  EXPECT_EQ(merged[0].MaxLatency, 9);
  EXPECT_EQ(merged[0].MinLatency, 1);
  EXPECT_EQ(merged[0].Id.APIID, "");
  EXPECT_EQ(merged[0].Id.APIName, "");
  EXPECT_EQ(merged[1].Hits, 1);
  EXPECT_EQ(merged[2].Id.Code, 500);
}

TEST(AnalyticsCsv, ColumnsFromTheFirstRowAndQuotedFields) {
  ResultUnit a = Row({5, 3, 2020, 0}, 3, "/a,b");
  a.Success = 2;
  a.Error = 1;
  a.RequestTime = 12.5;
  ResultUnit b = Row({}, 1, " lead");
  b.Id.Key = "k-not-a-column";
  b.Id.Code = 404;
  // The first row has code 0 and no key, so the second row's 404 and key get no column. Its
  // missing date prints as 0-0-0, and its leading space forces quotes.
  EXPECT_EQ(AnalyticsCsv({a, b}),
            "Date,Path,Hits,Success,Error,Request Time\n"
            "5-3-2020,\"/a,b\",3,2,1,12.500000\n"
            "0-0-0,\" lead\",1,0,0,0.000000\n");
  ResultUnit c;
  c.Id.Code = 500;
  c.Id.Key = "k\"1";
  c.Id.APIName = "\\.";
  // Code 500 opens a Code column. The quote in the key is doubled, and a lone \. is quoted though
  // it holds no comma.
  EXPECT_EQ(AnalyticsCsv({c}),
            "Code,Key,API Name,Hits,Success,Error,Request Time\n"
            "500,\"k\"\"1\",\"\\.\",0,0,0,0.000000\n");
  EXPECT_EQ(AnalyticsCsv({}), "There is no data to display\n");
}

TEST(AnalyticsCsv, DownloadValuesAndSafeFileNames) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseDownload(yes));
  for (const char* no : {"", "yes", "0", "tRUE", "on"}) EXPECT_FALSE(ParseDownload(no));
  EXPECT_EQ(AttachmentDisposition("/api/usage/1/3/2020/31/3/2020"),
            "attachment;filename=\"api/usage/1/3/2020/31/3/2020.csv\"");
  // Quote, line breaks, colon, space and semicolon go while the hyphen stays, so the rest runs
  // together as abX-Evil1c.
  EXPECT_EQ(AttachmentDisposition("/api/activity/keys/a\"b\r\nX-Evil: 1;c"),
            "attachment;filename=\"api/activity/keys/abX-Evil1c.csv\"");
}

}  // namespace
}  // namespace orv::dashboard::analytics
