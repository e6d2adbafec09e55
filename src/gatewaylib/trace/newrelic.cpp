/*
 * Reports requests and their steps to New Relic through one shared harvester. SetUpNewRelic starts
 * the harvester and sets the flag that BeginRequest checks, StartTransaction hands the harvester
 * to a transaction, and the transaction passes it on to its segments with the trace id and its own
 * id as parent. A segment is recorded when it finishes and a transaction when it is destroyed, so
 * both must end before CloseNewRelic to be part of its last harvest. A mutex guards only the
 * harvester pointer.
 */
#include "gatewaylib/trace/newrelic.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "gatewaylib/trace/b3.hpp"
#include "gatewaylib/trace/manager.hpp"
#include "gatewaylib/trace/span_ids.hpp"
#include "lib/log/logger.hpp"
#include "platform/newrelic/harvester.hpp"

namespace orv::gatewaylib::trace {
namespace {

struct NewRelicState {
  std::mutex mu;
  std::shared_ptr<platform::newrelic::Harvester> harvester;
};

NewRelicState& Reporting() {
  static NewRelicState state;
  return state;
}

std::int64_t NowMillis() { return NowMicros() / 1000; }

double MillisSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
      .count();
}

std::string MachineName() {
  char name[256] = {};
  // The last byte is held back so that the name ends in a zero even when it is cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

NewRelicSegment::NewRelicSegment(std::shared_ptr<platform::newrelic::Harvester> harvester,
                                 std::string trace_id, std::string parent_id, std::string name)
    : harvester_(std::move(harvester)),
      trace_id_(std::move(trace_id)),
      parent_id_(std::move(parent_id)),
      name_(std::move(name)),
      id_(Hex64(NewId())),
      started_ms_(NowMillis()),
      started_(std::chrono::steady_clock::now()) {}

void NewRelicSegment::Finish() {
  // The destructor calls Finish again, by which time name_ has been moved away; the flag keeps the
  // segment to one record.
  if (finished_) return;
  finished_ = true;
  harvester_->Record({.id = id_,
                      .trace_id = trace_id_,
                      .parent_id = parent_id_,
                      .name = std::move(name_),
                      .timestamp_ms = started_ms_,
                      .duration_ms = MillisSince(started_)});
}

NewRelicTransaction::Root::Root(std::shared_ptr<platform::newrelic::Harvester> harvester,
                                std::string name)
    : harvester(std::move(harvester)),
      trace_id(Hex64(NewId()) + Hex64(NewId())),
      id(Hex64(NewId())),
      name_(std::move(name)),
      started_ms_(NowMillis()),
      started_(std::chrono::steady_clock::now()) {}

NewRelicTransaction::Root::~Root() {
  // No parent id is given, which marks this span as the top of its trace.
  harvester->Record({.id = id,
                     .trace_id = trace_id,
                     .name = std::move(name_),
                     .timestamp_ms = started_ms_,
                     .duration_ms = MillisSince(started_)});
}

NewRelicTransaction::NewRelicTransaction(std::shared_ptr<platform::newrelic::Harvester> harvester,
                                         std::string name)
    : root_(std::move(harvester), std::move(name)) {}

std::unique_ptr<NewRelicSegment> NewRelicTransaction::StartSegment(std::string name) const {
  // The segment gets its own copies of the ids and a share of the harvester, so it does not refer
  // back to the transaction.
  return std::make_unique<NewRelicSegment>(root_.harvester, root_.trace_id, root_.id,
                                           std::move(name));
}

void SetUpNewRelic(const config::NewRelicConfig& conf) {
  // Closing first means that both early returns below leave reporting off.
  CloseNewRelic();
  if (conf.AppName.empty()) return;
  if (conf.LicenseKey.empty()) {
    log::Get()
        .WithField("prefix", "newrelic")
        .Warning("newrelic.app_name is set without newrelic.license_key: nothing is reported");
    return;
  }
  const char* host = std::getenv("NEW_RELIC_HOST");
  auto harvester = platform::newrelic::Harvester::Start({.license_key = conf.LicenseKey,
                                                         .service_name = conf.AppName,
                                                         .host_name = MachineName(),
                                                         .host = host ? host : "",
                                                         .harvest_every = kNewRelicHarvestPeriod});
  // The URL is read here because the pointer is moved away just below.
  log::Get().WithField("prefix", "newrelic").Info("Reporting to " + harvester->url());
  {
    std::lock_guard lock(Reporting().mu);
    Reporting().harvester = std::move(harvester);
  }
  // Switched on last, once the harvester is in place for StartTransaction to find.
  SetNewRelicEnabled(true);
}

void CloseNewRelic() {
  SetNewRelicEnabled(false);
  std::shared_ptr<platform::newrelic::Harvester> harvester;
  {
    std::lock_guard lock(Reporting().mu);
    // The move leaves the shared pointer null, so a second close does nothing, and Close runs
    // outside the mutex so that StartTransaction need not wait for it.
    harvester = std::move(Reporting().harvester);
  }
  if (harvester) harvester->Close();
}

std::unique_ptr<NewRelicTransaction> StartTransaction(std::string path) {
  std::shared_ptr<platform::newrelic::Harvester> harvester;
  {
    std::lock_guard lock(Reporting().mu);
    harvester = Reporting().harvester;
  }
  // The flag may have been read just before a close, so a null harvester is an expected case here.
  if (!harvester) return nullptr;
  return std::make_unique<NewRelicTransaction>(std::move(harvester), std::move(path));
}

}  // namespace orv::gatewaylib::trace
