#pragma once
// The error-reporting hook of the start: with use_sentry on, every entry of the levels panic,
// fatal and error that the shared logger writes is also sent to the service named by
// sentry_code, in the background (the logging call does not wait for the service).
//
//   auto hook = ErrorReportingHook::Install(*conf, log::Get());   // null: off or malformed
#include <memory>

#include "config/config.hpp"
#include "lib/log/logger.hpp"
#include "platform/errorreport/reporter.hpp"

namespace orv::dashboard::startup {

class ErrorReportingHook {
 public:
  // Logs "Enabling Sentry support" when use_sentry is on, then "Sentry hook active" once the
  // hook is on the logger. Null when use_sentry is off or sentry_code is not a valid address
  // (nothing more is logged then, and the start goes on).
  static std::unique_ptr<ErrorReportingHook> Install(
      const config::Config& conf, orv::log::Logger& logger,
      platform::errorreport::ReporterOptions options = {});
  // Takes the hook off the logger; reports not yet sent are dropped.
  ~ErrorReportingHook();
  ErrorReportingHook(const ErrorReportingHook&) = delete;
  ErrorReportingHook& operator=(const ErrorReportingHook&) = delete;

  platform::errorreport::Reporter& reporter() { return *reporter_; }

 private:
  ErrorReportingHook(orv::log::Logger& logger,
                     std::unique_ptr<platform::errorreport::Reporter> reporter);

  orv::log::Logger& logger_;
  std::unique_ptr<platform::errorreport::Reporter> reporter_;
  orv::log::Logger::HookId hook_id_ = 0;
};

// The report of one log entry: panic and fatal become "fatal", error "error"; the "prefix"
// field names the logger and the other fields go along as they are.
platform::errorreport::Report ReportOf(const orv::log::Record& record);

}  // namespace orv::dashboard::startup
