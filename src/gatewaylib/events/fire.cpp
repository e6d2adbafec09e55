/*
 * Turns configured triggers into handlers and runs them in background tasks. BuildHandlers passes
 * each configured entry to EventHandlerByName and groups the results by event name; FireEvent
 * looks a name up in such a map and submits one task per handler. FireSystemEvent does the same
 * with a process-wide map, which SetSystemEventHandlers replaces as a whole. The task pool, that
 * map and the plug-in factory are function-local statics, created on first use.
 */
#include "gatewaylib/events/fire.hpp"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

#include "gatewaylib/events/log_handler.hpp"
#include "gatewaylib/events/webhook_handler.hpp"
#include "lib/executor/delayed_executor.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::events {
namespace {

log::Entry Log() { return log::Get().Base(); }

lib::DelayedExecutor& HandlerTasks() {
  static lib::DelayedExecutor tasks(4, 10000);
  return tasks;
}

// Holds null until the first store. Replacing the pointer rather than editing the map lets a
// firing that has already loaded it finish on its own snapshot.
std::atomic<std::shared_ptr<const EventHandlers>>& SystemHandlers() {
  static std::atomic<std::shared_ptr<const EventHandlers>> handlers;
  return handlers;
}

std::mutex& PluginFactoryLock() {
  static std::mutex lock;
  return lock;
}

PluginHandlerFactory& PluginFactory() {
  static PluginHandlerFactory factory;
  return factory;
}

Result<std::shared_ptr<OrvEventHandler>> PluginHandler(
    const apidef::EventHandlerTriggerConfig& conf, const apidef::APIDefinition* api) {
  PluginHandlerFactory factory;
  {
    // The factory is copied under the lock and called after its release, so a slow factory does
    // not hold up SetPluginHandlerFactory, and one that calls it does not deadlock.
    std::lock_guard lock(PluginFactoryLock());
    factory = PluginFactory();
  }
  if (!factory || api == nullptr) {
    return Fail("no plugin driver is available", ErrorKind::kFailedPrecondition);
  }
  return factory(conf, *api);
}

}  // namespace

void SetPluginHandlerFactory(PluginHandlerFactory factory) {
  std::lock_guard lock(PluginFactoryLock());
  PluginFactory() = std::move(factory);
}

std::string LongTimeStamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() %
      1'000'000'000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::string text = date;
  // A whole second gets no fraction at all. The check also guarantees a non-zero digit, which is
  // what stops the trimming loop below before the text runs empty.
  if (nanos != 0) {
    std::string fraction = std::to_string(nanos);
    // Leading zeros must be restored before trailing ones are cut: 5000000 ns prints as "5000000",
    // is padded to "005000000" and ends up as ".005".
    fraction.insert(0, 9 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  char zone[32];
  std::strftime(zone, sizeof zone, " %z %Z", &local);
  return text + zone;
}

Result<std::shared_ptr<OrvEventHandler>> EventHandlerByName(
    const apidef::EventHandlerTriggerConfig& conf, bool for_api,
    const apidef::APIDefinition* api) {
  std::shared_ptr<OrvEventHandler> handler;
  if (conf.Handler == "eh_log_handler") {
    handler = std::make_shared<LogMessageEventHandler>();
  } else if (conf.Handler == "eh_web_hook_handler") {
    handler = std::make_shared<WebHookHandler>();
  } else if (conf.Handler == "cp_dynamic_handler" && for_api) {
    return PluginHandler(conf, api);
  } else if (conf.Handler == "eh_dynamic_handler" && for_api) {
    return Fail("no script runtime is available", ErrorKind::kFailedPrecondition);
  } else {
    return Fail("Handler not found", ErrorKind::kNotFound);
  }
  if (auto st = handler->Init(conf.HandlerMeta); !st) return std::unexpected(st.error());
  return handler;
}

EventHandlers BuildHandlers(const config::EventTriggers& triggers, bool for_api) {
  EventHandlers built;
  for (const auto& [event, configured] : triggers) {
    for (const auto& conf : configured) {
      auto handler = EventHandlerByName(conf, for_api);
      if (!handler) {
        Log()
            .WithField("event", event)
            .WithField("handler", conf.Handler)
            .Error("Failed to init event handler: " + handler.error().message);
        continue;
      }
      // The entry is created only once a handler has succeeded, so an event whose handlers all
      // failed is absent from the map and FireEvent returns early for it.
      built[event].push_back(std::move(*handler));
    }
  }
  return built;
}

void FireEvent(const OrvEvent& name, const Json& meta, const EventHandlers& handlers) {
  Log().Debug("EVENT FIRED: " + name);
  auto found = handlers.find(name);
  if (found == handlers.end()) return;
  Log().Debugf("FOUND {} EVENT HANDLERS", found->second.size());
  // One immutable message is shared by all the tasks, so they carry the same timestamp and the
  // meta is copied once. It has to be a copy, since the tasks may run after the caller's
  // references are gone.
  auto message = std::make_shared<const EventMessage>(EventMessage{name, meta, LongTimeStamp()});
  for (const auto& handler : found->second) {
    Log().Debug("FIRING HANDLER: " + name);
    // The task captures the handler's shared pointer by value, which keeps the handler alive even
    // if the map it came from is replaced or destroyed before the task runs.
    if (!HandlerTasks().Submit(std::chrono::milliseconds(0),
                               [handler, message] { handler->HandleEvent(*message); })) {
      Log().WarningLimited("Event handler queue is full, event dropped: " + name);
    }
  }
}

void SetSystemEventHandlers(EventHandlers handlers) {
  SystemHandlers().store(std::make_shared<const EventHandlers>(std::move(handlers)));
}

void FireSystemEvent(const OrvEvent& name, const Json& meta) {
  auto handlers = SystemHandlers().load();
  if (!handlers) {
    Log().Debug("EVENT FIRED: " + name);
    return;
  }
  FireEvent(name, meta, *handlers);
}

void WaitForHandlers() { HandlerTasks().WaitIdle(); }

}  // namespace orv::gatewaylib::events
