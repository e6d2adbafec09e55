/*
 * Turns a request into an analytics or uptime answer. GetBaseQuery builds the query from path,
 * form and session; the caller adds its filters and passes it to HandleAnalyticsData or
 * HandleUptimeData, which read the store, page the rows and write them. Answers encoded from
 * cached rows are kept in the cache entry by shape, where FindKeptAnswer can pick them up ahead of
 * the handler for WriteHeldAnswer to send. A step that gives false has already written the error
 * answer, so its caller must return without writing more.
 */
#include "dashboard/analytics/api/request_handling.hpp"

#include <fmt/format.h>

#include <charconv>

#include "config/global.hpp"
#include "dashboard/access/api_auth.hpp"
#include "dashboard/analytics/answers.hpp"
#include "dashboard/analytics/api/lookups.hpp"
#include "dashboard/analytics/api/store_source.hpp"
#include "dashboard/analytics/log.hpp"
#include "dashboard/analytics/slice.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/user_session.hpp"
#include "platform/http/message/url.hpp"

namespace orv::dashboard::analytics::api {
namespace {

// A decimal path part; text that is no number counts as 0.
int DatePart(std::string_view text) {
  int n = 0;
  // The whole text must be consumed: "12x" parses as 12 but stops before the "x", so it counts as
  // 0, as does a number too large for an int.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

// The range's dates from the path ("sday", "smonth", "syear", "eday", "emonth", "eyear"), in
// one walk over its parameters.
void ReadRange(const std::vector<platform::http::PathParam>& params, Query& q) {
  for (const auto& param : params) {
    std::string_view name = param.name;
    if (name.empty()) continue;
    // The first letter picks the date and the rest picks its part: "smonth" sets Start.Month.
    // Other parameters that begin with "s" or "e" fall through, because their remainder matches no
    // part.
    SimpleDate* date = name.front() == 's' ? &q.Start : name.front() == 'e' ? &q.End : nullptr;
    if (!date) continue;
    name.remove_prefix(1);
    int* part = name == "day"     ? &date->Day
                : name == "month" ? &date->Month
                : name == "year"  ? &date->Year
                                  : nullptr;
    if (part) *part = DatePart(param.value);
  }
}

// `n` is the number of rows to be paged, so this has to be called after any row filter has run.
PageBounds Bounds(const RequestForm& form, std::size_t n) {
  web::PageData page = web::GetPageData(form.page, static_cast<std::int64_t>(n));
  return PageBounds{page.start, page.end, page.pages};
}

// Whether the form asks for its CSV answer as a download.
bool WantsAttachment(const RequestForm& form) {
  return form.WantsCsv() && ParseDownload(form.download);
}

// The shape of the answer the form asks for from `page` of cached rows.
AnswerShape ShapeOf(const RequestForm& form, const PageBounds& page) {
  return AnswerShape{form.WantsCsv(), page.start, page.end, page.pages};
}

}  // namespace

std::optional<std::string> Decoded(std::string_view text) {
  return platform::http::PercentDecode(text, true);
}

std::vector<std::string> SplitAtCommas(std::string_view text) {
  std::vector<std::string> parts;
  while (true) {
    auto comma = text.find(',');
    // Without a further comma the length is npos, which takes the rest of the text. "a,,b" gives
    // "a", "" and "b".
    parts.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

Status ApiOwnerMemo::Check(std::string_view api_id) {
  if (!ctx_.Session) return Ok();  // the public endpoint: the developer's key decides
  // Refusals are remembered as well as passes, so a result holds for the rest of the request.
  if (auto it = seen_.find(api_id); it != seen_.end()) return it->second;
  Status owned = access::CheckAPIOwner(ctx_.Session->UserData, api_id);
  seen_.emplace(std::string(api_id), owned);
  return owned;
}

Query GetBaseQuery(APIContext& ctx, const RequestForm& form) {
  return GetBaseQuery(ctx.Request(), ctx.Session.get(), form);
}

// Works without an APIContext, so that a check ahead of the handler builds the same query as the
// handler does; otherwise the two would not meet at the same cache entry.
Query GetBaseQuery(const platform::http::Request& request, const web::UserSession* session,
                   const RequestForm& form) {
  Query q;
  ReadRange(request.params, q);
  q.Resolution = form.resolution;
  if (!form.sort.empty()) {
    q.Sort.Enable = true;
    // Sorting without a named column goes by "Hits".
    q.Sort.By = form.sort_by.empty() ? "Hits" : form.sort_by;
  }
  q.Match.APIID = form.api_id;
  q.Match.ApiVersion = form.api_version;
  q.Match.Tags = form.tags;
  if (session && !session->UserData.OrgID.empty()) q.Match.OrgID = session->UserData.OrgID;
  return q;
}

bool CheckApiAccess(APIContext& ctx, ApiOwnerMemo& owners, std::string_view api_id) {
  if (api_id.empty() || !config::Global()->EnableOwnership) return true;
  // The reason goes to the log; the client is told only that the API is out of reach.
  if (auto owned = owners.Check(api_id); !owned) {
    Log().Error(owned.error().message);
    ctx.HandleError(fmt::format(fmt::runtime(kNoAccessToApi), api_id), 403);
    return false;
  }
  return true;
}

bool LimitToOwnedApis(APIContext& ctx, Query& query) {
  if (!config::Global()->EnableOwnership || !ctx.Session || !query.Match.APIID.empty()) {
    return true;
  }
  const users::User& user = ctx.Session->UserData;
  if (user.IsAdmin()) return true;
  auto lookup = CurrentLookups().owned_api_ids;
  auto owned = lookup ? lookup(user) : Result<std::vector<std::string>>(std::vector<std::string>{});
  if (!owned) {
    Log().WithError(owned.error().message).Error("Could not list the APIs of the user");
    ctx.HandleError(kReadFailed, 500);
    return false;
  }
  query.Match.OwnedAPIIDs = std::move(*owned);
  return true;
}

bool FetchAnalyticsData(APIContext& ctx, ApiOwnerMemo& owners, const Query& query,
                        const std::optional<Stage>& pre_group, AggregateAnalyticsData& set,
                        std::shared_ptr<CachedRows>* kept) {
  SliceSource source = CurrentSliceSource();
  // With ownership every user's row filter works on rows of their own.
  bool filtered = source.config->EnableOwnership;
  // Cached rows are shared between requests, and the filter below erases rows, so it must not be
  // handed the cache's entry.
  if (filtered) kept = nullptr;
  // Without a store the read counts as failed and takes the same path as a store error.
  Status read = source.db ? GetSlice(source, query, pre_group, set, kept)
                          : Status(Fail("no reachable servers", ErrorKind::kUnavailable));
  if (!read) {
    ReportStoreError(read.error());
    ctx.HandleError(kReadFailed, 500);
    return false;
  }
  if (filtered) {
    // A row is dropped when it names an API whose check fails. The memo keeps this to one check
    // per API, however many rows name it.
    std::erase_if(set.Data, [&](const ResultUnit& row) {
      return !row.Id.APIID.empty() && !owners.Check(row.Id.APIID);
    });
  }
  return true;
}

void PaginateAsRequested(const RequestForm& form, const Query& query, AggregateAnalyticsData& set) {
  PaginateAnalyticsData(query, Bounds(form, set.Data.size()), set);
}

namespace {

// The headers of the answer: JSON, CSV or CSV as a download; the body follows.
void StartAnswer(APIContext& ctx, bool csv, bool attachment) {
  auto& res = ctx.Response();
  if (csv) {
    res.Header().Set("Content-Type", "text/plain");
    if (attachment) {
      res.Header().Set("Content-Disposition", AttachmentDisposition(ctx.Request().path));
    }
  }
  res.WriteHeader(200);
}

void StartAnswer(APIContext& ctx, const RequestForm& form) {
  StartAnswer(ctx, form.WantsCsv(), WantsAttachment(form));
}

// Non-finite numbers are written as null, so encoding cannot fail.
std::string AnswerText(const AggregateAnalyticsData& set, bool csv) {
  return csv ? AnalyticsCsv(set.Data) : AnswerJson(set);
}

// A page of cached rows: the answer made from the same rows for the same page and form is
// kept beside them, so it is encoded once.
void WriteFromCachedRows(APIContext& ctx, const RequestForm& form, const Query& query,
                         CachedRows& kept) {
  PageBounds page = Bounds(form, kept.rows.size());
  const AnswerShape shape = ShapeOf(form, page);
  // The shape holds the CSV flag and the page bounds, so the JSON and CSV forms of one page are
  // kept apart.
  auto answer = kept.answers.Find(shape);
  if (!answer) {
    // Paging works on this set, leaving the entry's rows whole for requests that ask for another
    // page.
    AggregateAnalyticsData set{.Data = kept.rows, .found = !kept.rows.empty()};
    PaginateAnalyticsData(query, page, set);
    answer = std::make_shared<const std::string>(AnswerText(set, shape.csv));
    kept.answers.Keep(shape, answer);
  }
  StartAnswer(ctx, form);
  ctx.Response().WriteShared(std::move(answer));
}

}  // namespace

// Writes the rows as they stand in `set`, so paging must be done before.
void WriteAnalyticResponse(APIContext& ctx, const RequestForm& form,
                           const AggregateAnalyticsData& set) {
  StartAnswer(ctx, form);
  ctx.Response().Write(AnswerText(set, form.WantsCsv()));
}

void HandleAnalyticsData(APIContext& ctx, const RequestForm& form, const Query& query,
                         const std::optional<Stage>& pre_group) {
  ApiOwnerMemo owners(ctx);
  if (!CheckApiAccess(ctx, owners, query.Match.APIID)) return;
  AggregateAnalyticsData set;
  std::shared_ptr<CachedRows> kept;
  if (!FetchAnalyticsData(ctx, owners, query, pre_group, set, &kept)) return;
  // With `kept` filled, the rows are in the cache entry and `set` holds none of them; paging `set`
  // here would give an empty answer.
  if (kept) return WriteFromCachedRows(ctx, form, query, *kept);
  PaginateAsRequested(form, query, set);
  WriteAnalyticResponse(ctx, form, set);
}

bool FindsKeptAnswers(const SliceSource& source) {
  return source.db && source.cache && !source.config->EnableOwnership;
}

FoundAnswer FindKeptAnswer(const SliceSource& source, const RequestForm& form, const Query& query,
                           const void* finder) {
  // As FetchAnalyticsData and GetSlice take the cached entry, quietly: a request turned away
  // here reads on a worker, and tells the log there.
  if (!FindsKeptAnswers(source)) return {};
  // The last argument keeps this choice out of the log. Only raw-record queries go on; for others
  // `never` tells the caller that asking again is pointless under this configuration.
  if (ChooseDataSource(query, *source.config, false) != DataSource::kRawRecords) {
    return FoundAnswer{.never = true};
  }
  auto key = CacheKey(query);
  if (!key) return {};
  // The shared pointer keeps the entry alive during the look-up, even if the cache drops it
  // meanwhile.
  std::shared_ptr<CachedRows> kept = source.cache->Find(*key);
  if (!kept) return {};
  // The shape must be derived exactly as WriteFromCachedRows derives it, or kept answers would not
  // be found.
  auto text = kept->answers.Find(ShapeOf(form, Bounds(form, kept->rows.size())));
  if (!text) return {};
  ChooseDataSource(query, *source.config);  // what the read would have told the log
  // The held answer shares ownership of its text, while the entry is passed on as a weak pointer,
  // so a found answer does not keep the rows in memory.
  return FoundAnswer{std::make_shared<const HeldAnswer>(finder, form.WantsCsv(),
                                                       WantsAttachment(form), std::move(text)),
                     kept};
}

// The CSV and download flags were stored when the answer was found, so the form is not read again.
void WriteHeldAnswer(APIContext& ctx, const HeldAnswer& held) {
  StartAnswer(ctx, held.csv, held.attachment);
  ctx.Response().WriteShared(held.text);
}

// The query is taken by value because LimitToOwnedApis writes the user's APIs into it.
void HandleUptimeData(APIContext& ctx, const RequestForm& form, Query query) {
  ApiOwnerMemo owners(ctx);
  if (!CheckApiAccess(ctx, owners, query.Match.APIID)) return;
  if (!LimitToOwnedApis(ctx, query)) return;
  SliceSource source = CurrentSliceSource();
  AggregateAnalyticsData set;
  Status read = source.db ? GetUptimeSlice(source, query, std::nullopt, set)
                          : Status(Fail("no reachable servers", ErrorKind::kUnavailable));
  if (!read) {
    ReportStoreError(read.error());
    ctx.HandleError(kReadFailed, 500);
    return;
  }
  PaginateUptimeData(query, Bounds(form, set.Data.size()), set);
  ctx.Response().WriteHeader(200);
  // Uptime answers are written as JSON whatever type the form asks for.
  ctx.Response().Write(AnswerJson(set));
}

}  // namespace orv::dashboard::analytics::api
