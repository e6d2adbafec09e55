/*
 * Runs event handlers written in JavaScript on one shared VM. ResetGlobalEventsVM swaps that VM,
 * the installed factory ties each new handler to the VM of that moment, and HandleEvent turns an
 * event into a line of script for it. The factory has to be installed, and the VM set, before
 * handlers are made.
 */
#include "gatewaylib/jsvm/vm/event_handler.hpp"

#include <atomic>

#include "gatewaylib/events/fire.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

std::atomic<std::shared_ptr<JSVM>>& EventsVM() {
  static std::atomic<std::shared_ptr<JSVM>> vm;
  return vm;
}

}  // namespace

// The context text is the same for each event of the API, so it is encoded once here and
// HandleEvent only pastes it in.
JSVMEventHandler::JSVMEventHandler(std::shared_ptr<JSVM> vm, const apidef::APIDefinition& api)
    : vm_(std::move(vm)) {
  record::OrderedJson context;
  context["APIID"] = api.APIID;
  context["OrgID"] = api.OrgID;
  try {
    spec_json_ = record::DumpJson(context);
  } catch (const std::exception& e) {
    log::Get().Error(std::string("Failed to marshal globals! ") + e.what());
  }
}

Status JSVMEventHandler::Init(const events::Json& conf) {
  if (conf.is_object() && conf.contains("name") && conf["name"].is_string()) {
    method_name_ = conf["name"].get<std::string>();
  }
  return Ok();
}

void JSVMEventHandler::HandleEvent(const events::EventMessage& message) {
  std::string event;
  try {
    // JSON text can stand as an argument in the script: with the name "rec" the line reads
    // rec.DoProcessEvent({...},{...});
    event = record::ToJson(message);
  } catch (const std::exception& e) {
    log::Get().Error(std::string("Failed to encode event data: ") + e.what());
    return;
  }
  // The run's value and failure are the script's own business.
  (void)vm_->RunOnVM(method_name_ + ".DoProcessEvent(" + event + "," + spec_json_ + ");");
}

void ResetGlobalEventsVM(const config::Config& conf) {
  if (!conf.EnableJSVM) {
    EventsVM().store(nullptr);
    return;
  }
  // The VM keeps the configuration beyond this call, hence a copy with shared ownership.
  auto shared = std::make_shared<const config::Config>(conf);
  EventsVM().store(JSVM::Init(nullptr, shared, log::Get().Base()));
}

std::shared_ptr<JSVM> GlobalEventsVM() { return EventsVM().load(); }

void InstallEventHandlerFactory() {
  events::SetScriptHandlerFactory(
      [](const apidef::EventHandlerTriggerConfig& conf, const apidef::APIDefinition& api)
          -> Result<std::shared_ptr<events::OrvEventHandler>> {
        auto vm = GlobalEventsVM();
        if (!vm) return Fail("no script runtime is available", ErrorKind::kFailedPrecondition);
        auto handler = std::make_shared<JSVMEventHandler>(vm, api);
        if (auto st = handler->Init(conf.HandlerMeta); !st) return std::unexpected(st.error());
        const auto& meta = conf.HandlerMeta;
        if (meta.is_object() && meta.contains("path") && meta["path"].is_string()) {
          // A file that fails to load is only logged; the handler is made all the same.
          vm->LoadJSPaths({meta["path"].get<std::string>()}, "");
        }
        return handler;
      });
}

}  // namespace orv::gatewaylib::jsvm
