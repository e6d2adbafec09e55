/*
 * Answers a request-log query: the form values become a log request, the records are read for the
 * session's organisation, and one page of them is written as JSON. Values that do not parse end in
 * a 400, a store that is absent or fails in a 404.
 */
#include "config/global.hpp"
#include "dashboard/analytics/api/handlers.hpp"
#include "dashboard/analytics/api/store_source.hpp"
#include "dashboard/analytics/log.hpp"
#include "dashboard/analytics/request_log.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/user_session.hpp"

namespace orv::dashboard::analytics::api {

void GetLogData(APIContext& ctx) {
  const auto& req = ctx.Request();
  auto request = ParseLogRequest([&](std::string_view key) { return req.FormValue(key); },
                                 record::Time::Now());
  if (!request) return ctx.HandleError("Could not create log request", 400);

  std::string org_id = ctx.Session ? ctx.Session->UserData.OrgID : "";
  SliceSource source = CurrentSliceSource();
  // A null database becomes an error result here, so it takes the same report and 404 as a failed
  // read.
  Result<std::vector<LogRecord>> records =
      source.db
          ? ReadLogRecords(*source.db, org_id, *request, source.config->UseShardedAnlaytics)
          : Result<std::vector<LogRecord>>(Fail("no reachable servers", ErrorKind::kUnavailable));
  if (!records) {
    ReportStoreError(records.error());
    return ctx.HandleError("No data found", 404);
  }
  // The whole result is paged in memory, so start and end must lie within its size.
  web::PageData page = web::GetPageData(ctx, static_cast<std::int64_t>(records->size()));
  std::vector<LogRecord> shown(records->begin() + page.start, records->begin() + page.end);
  ctx.Response().Header().Set("Content-Type", "application/json");
  ctx.Response().WriteHeader(200);
  ctx.Response().Write(LogAnswerJson(shown, page.pages));
}

}  // namespace orv::dashboard::analytics::api
