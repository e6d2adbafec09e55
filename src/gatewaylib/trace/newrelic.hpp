#pragma once
// Application monitoring through New Relic: with "newrelic"."app_name" and "license_key" set,
// each request served by an API is a transaction named by its URL path, with a segment per
// step of its chain; both are reported as spans to New Relic's Trace API (platform/newrelic),
// harvested every few seconds from a bounded queue, so no request waits for New Relic. The
// ingest host is NEW_RELIC_HOST when the environment sets it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "gatewaylib/config/config.hpp"

namespace orv::platform::newrelic {
class Harvester;
}

namespace orv::gatewaylib::trace {

inline constexpr std::chrono::seconds kNewRelicHarvestPeriod{5};

class NewRelicTransaction;

// A step of a transaction; reported when finished (at the latest when destroyed).
class NewRelicSegment {
 public:
  NewRelicSegment(std::shared_ptr<platform::newrelic::Harvester> harvester, std::string trace_id,
                  std::string parent_id, std::string name);
  ~NewRelicSegment() { Finish(); }
  NewRelicSegment(const NewRelicSegment&) = delete;
  NewRelicSegment& operator=(const NewRelicSegment&) = delete;
  void Finish();
  const std::string& id() const { return id_; }

 private:
  std::shared_ptr<platform::newrelic::Harvester> harvester_;
  std::string trace_id_;
  std::string parent_id_;
  std::string name_;
  std::string id_;
  std::int64_t started_ms_;
  std::chrono::steady_clock::time_point started_;
  bool finished_ = false;
};

// One request; reported when destroyed.
class NewRelicTransaction {
 public:
  NewRelicTransaction(std::shared_ptr<platform::newrelic::Harvester> harvester, std::string name);
  std::unique_ptr<NewRelicSegment> StartSegment(std::string name) const;
  const std::string& name() const { return root_.name(); }

 private:
  class Root {
   public:
    Root(std::shared_ptr<platform::newrelic::Harvester> harvester, std::string name);
    ~Root();
    const std::string& name() const { return name_; }
    std::shared_ptr<platform::newrelic::Harvester> harvester;
    std::string trace_id;
    std::string id;

   private:
    std::string name_;
    std::int64_t started_ms_;
    std::chrono::steady_clock::time_point started_;
  };
  Root root_;
};

// From the node's "newrelic" section and NEW_RELIC_HOST: reporting on when both the
// application name and the licence key are set. Closes an earlier set-up's reporting.
void SetUpNewRelic(const config::NewRelicConfig& conf);
// Harvests what is left and stops reporting.
void CloseNewRelic();
// The transaction of a request for `path`; null while New Relic is off.
std::unique_ptr<NewRelicTransaction> StartTransaction(std::string path);

}  // namespace orv::gatewaylib::trace
