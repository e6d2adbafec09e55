/*
 * Keeps one process-wide report callback behind a mutex and calls it, if set, for each trigger.
 */
#include "gatewaylib/events/dashboard_report.hpp"

#include <mutex>

namespace orv::gatewaylib::events {
namespace {

std::mutex report_mu;
std::function<void(const Json&)>& Report() {
  // Allocated once and not destroyed, so it stays usable while the process exits.
  static std::function<void(const Json&)>* report = new std::function<void(const Json&)>();
  return *report;
}

}  // namespace

void SetTriggerReport(std::function<void(const Json& meta)> report) {
  std::lock_guard lock(report_mu);
  Report() = std::move(report);
}

void ReportTriggerExceeded(const Json& meta) {
  std::function<void(const Json&)> report;
  {
    std::lock_guard lock(report_mu);
    // Copied so that the call runs outside the lock; a report that itself calls SetTriggerReport
    // would otherwise deadlock.
    report = Report();
  }
  if (report) report(meta);
}

}  // namespace orv::gatewaylib::events
