#pragma once
// The sequence every analytics and uptime endpoint runs: the base query from the request,
// the owner check of the API asked for, the query, the row filter, paging or padding, and
// the JSON or CSV answer.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/analytics/api/request_form.hpp"
#include "dashboard/analytics/cache.hpp"
#include "dashboard/analytics/pipelines.hpp"
#include "dashboard/analytics/query.hpp"
#include "dashboard/analytics/result.hpp"
#include "dashboard/analytics/slice.hpp"
#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::analytics::api {

using web::APIContext;

inline constexpr std::string_view kNoAccessToApi =
    "user does not have access to the api with ID {}";
inline constexpr std::string_view kReadFailed = "Failed to read analytics data";

// The owner check of one request, by API id: every API is asked about once.
class ApiOwnerMemo {
 public:
  explicit ApiOwnerMemo(APIContext& ctx) : ctx_(ctx) {}
  // None when the signed-in user may see the API (always with ownership off or without a
  // dashboard user); otherwise why not.
  Status Check(std::string_view api_id);

 private:
  APIContext& ctx_;
  std::map<std::string, Status, std::less<>> seen_;
};

// The query every answer starts from: the range of the path's dates and the form's filters,
// within the organisation of the signed-in user (of `session`; none: every organisation).
Query GetBaseQuery(const platform::http::Request& request, const web::UserSession* session,
                   const RequestForm& form);
Query GetBaseQuery(APIContext& ctx, const RequestForm& form);

// The owner check of `api_id` that answers 403 when it fails; true when the request goes on.
bool CheckApiAccess(APIContext& ctx, ApiOwnerMemo& owners, std::string_view api_id);

// For answers whose rows name no API (endpoints, uptime): with ownership on and a user who
// may not see every API, limits the query to the user's APIs (unless it names one API, which
// CheckApiAccess decides). A failed look-up is answered (500) and gives false.
bool LimitToOwnedApis(APIContext& ctx, Query& query);

// Runs the query and keeps the rows without an API id and the rows of APIs the user owns. A
// failed read is answered (500) and gives false. With `kept` given and ownership off, rows of
// the result cache come as its entry instead of in `set` (see GetSlice); with ownership on
// they are always copied into `set` and filtered.
bool FetchAnalyticsData(APIContext& ctx, ApiOwnerMemo& owners, const Query& query,
                        const std::optional<Stage>& pre_group, AggregateAnalyticsData& set,
                        std::shared_ptr<CachedRows>* kept = nullptr);
void PaginateAsRequested(const RequestForm& form, const Query& query, AggregateAnalyticsData& set);
void WriteAnalyticResponse(APIContext& ctx, const RequestForm& form,
                           const AggregateAnalyticsData& set);

void HandleAnalyticsData(APIContext& ctx, const RequestForm& form, const Query& query,
                         const std::optional<Stage>& pre_group = std::nullopt);

// An answer HandleAnalyticsData made before from cached rows, found for a request ahead of its
// handler and held until it is written (as what the route's I/O-thread check held).
struct HeldAnswer final : platform::http::Prepared {
  HeldAnswer(const void* finder, bool csv, bool attachment, std::shared_ptr<const std::string> text)
      : finder(finder), csv(csv), attachment(attachment), text(std::move(text)) {}
  const void* finder;  // what found it, for the handler to know its own
  bool csv;            // the form's: CSV rather than JSON
  bool attachment;     // the form's: CSV as a download
  std::shared_ptr<const std::string> text;
};

// What FindKeptAnswer found: the answer, and the cache entry it came from.
struct FoundAnswer {
  std::shared_ptr<const HeldAnswer> held;  // null: nothing
  std::weak_ptr<const CachedRows> rows;
  // With nothing found: true when the query's answer never comes from kept answers under this
  // configuration (a query of the aggregates); false when it may once its rows are cached.
  bool never = false;
};

// Whether answers made from cached rows can be found for requests at all: the store connected,
// a result cache, and ownership off (with it, every user's rows are filtered for that user).
bool FindsKeptAnswers(const SliceSource& source);

// The answer HandleAnalyticsData would give the query without a pre-group stage, when it is
// kept beside the cached rows already; found without waiting on anything. Nothing when it is
// not kept, or the answer would come otherwise: FindsKeptAnswers false, or a query of the
// aggregates. A found answer stays whole while held, even when its rows leave the cache
// meanwhile.
FoundAnswer FindKeptAnswer(const SliceSource& source, const RequestForm& form, const Query& query,
                           const void* finder);
// Answers with it, as HandleAnalyticsData answers from cached rows.
void WriteHeldAnswer(APIContext& ctx, const HeldAnswer& held);

void HandleUptimeData(APIContext& ctx, const RequestForm& form, Query query);

// The parts of `text` between commas, empty parts kept ("" gives one empty part).
std::vector<std::string> SplitAtCommas(std::string_view text);

// A path or form value, query-unescaped; nullopt when an escape is malformed.
std::optional<std::string> Decoded(std::string_view text);

}  // namespace orv::dashboard::analytics::api
