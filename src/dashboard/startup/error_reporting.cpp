/*
 * Connects the shared logger to the error-reporting service. Install creates the reporter and then
 * the hook object, whose constructor registers a callback; from then on each error, fatal or panic
 * entry is turned into a report by ReportOf and handed to the reporter. The hook object owns the
 * reporter and must outlive the callback's registration.
 */
#include "dashboard/startup/error_reporting.hpp"

#include <unistd.h>

namespace orv::dashboard::startup {
namespace {

namespace errorreport = platform::errorreport;

std::string HostName() {
  char name[256] = {0};
  // One byte is held back so that a name cut to fit still ends in a zero.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

errorreport::Report ReportOf(const log::Record& record) {
  errorreport::Report report;
  // Two outcomes are enough because the hook is registered for Panic, Fatal and Error only; any
  // other level passed here would come out as "fatal".
  report.level = record.level == log::Level::Error ? "error" : "fatal";
  report.message = record.message;
  report.unix_ns = record.unix_ns;
  for (const auto& [key, value] : record.fields) {
    if (key == "prefix") {
      report.logger = value;
    } else {
      report.fields.emplace_back(key, value);
    }
  }
  return report;
}

std::unique_ptr<ErrorReportingHook> ErrorReportingHook::Install(
    const config::Config& conf, log::Logger& logger, errorreport::ReporterOptions options) {
  if (!conf.UseSentry) return nullptr;
  auto entry = logger.WithField("prefix", "main");
  entry.Info("Enabling Sentry support");
  // A server name set by the caller wins over the machine's own.
  if (options.server_name.empty()) options.server_name = HostName();
  auto reporter = errorreport::Reporter::Create(conf.SentryCode, std::move(options));
  if (!reporter) return nullptr;
  std::unique_ptr<ErrorReportingHook> hook(new ErrorReportingHook(logger, std::move(*reporter)));
  entry.Info("Sentry hook active");
  return hook;
}

ErrorReportingHook::ErrorReportingHook(log::Logger& logger,
                                       std::unique_ptr<errorreport::Reporter> reporter)
    : logger_(logger), reporter_(std::move(reporter)) {
  // The callback holds the reporter itself, not the hook object; the pointer stays valid until
  // reporter_ is destroyed.
  errorreport::Reporter* sender = reporter_.get();
  hook_id_ = logger_.AddHook({log::Level::Panic, log::Level::Fatal, log::Level::Error},
                             [sender](const log::Record& r) {
                               sender->Send(ReportOf(r));
                               // A fatal or panic entry ends the process right after its hooks:
                               // give its report the time of one post to leave, or it would never
                               // reach the service.
                               if (r.level != log::Level::Error)
                                 sender->WaitIdle(sender->PostTimeout());
                             });
}

// The destructor's body runs before the members are destroyed, so the callback is off the logger
// before the reporter it points to goes away.
ErrorReportingHook::~ErrorReportingHook() { logger_.RemoveHook(hook_id_); }

}  // namespace orv::dashboard::startup
