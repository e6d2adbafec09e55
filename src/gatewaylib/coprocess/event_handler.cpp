/*
 * Turns the events of an API into JSON documents and passes them to the plug-in driver the API
 * names. The installed factory refuses an API whose driver is not loaded, otherwise makes a
 * handler and runs Init, which must succeed before the handler is given out. After that
 * HandleEvent works from copies of the API's fields and needs no definition.
 */
#include "gatewaylib/coprocess/event_handler.hpp"

#include "gatewaylib/coprocess/wire/dispatcher.hpp"
#include "gatewaylib/events/fire.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::coprocess {

CoProcessEventHandler::CoProcessEventHandler(const apidef::APIDefinition& api)
    : driver_(api.CustomMiddleware.Driver), api_id_(api.APIID), org_id_(api.OrgID) {}

Status CoProcessEventHandler::Init(const events::Json& conf) {
  auto name = conf.is_object() ? conf.find("name") : conf.end();
  if (!conf.is_object() || name == conf.end() || !name->is_string()) {
    return Fail("handler name is missing or not text", ErrorKind::kInvalidArgument);
  }
  method_name_ = name->get<std::string>();
  spec_json_ = {{"APIID", api_id_}, {"OrgID", org_id_}};
  return Ok();
}

void CoProcessEventHandler::HandleEvent(const events::EventMessage& message) {
  // Looked up for each event, so a driver unloaded since the handler was made is noticed; the
  // event is then dropped without a log line.
  auto driver = wire::LoadedDriver(driver_);
  if (!driver) return;
  std::string document;
  try {
    // dump throws on text that is not valid UTF-8. Such an event is logged and dropped, so the
    // exception does not reach whoever fired it.
    document = events::Json{{"message", record::ToJsonValue(message)},
                            {"handler_name", method_name_},
                            {"spec", spec_json_}}
                   .dump();
  } catch (const std::exception& e) {
    log::Get().Error(std::string("Failed to encode event data: ") + e.what());
    return;
  }
  driver->DispatchEvent(document);
}

void InstallEventHandlerFactory() {
  events::SetPluginHandlerFactory(
      [](const apidef::EventHandlerTriggerConfig& conf, const apidef::APIDefinition& api)
          -> Result<std::shared_ptr<events::OrvEventHandler>> {
        if (!wire::LoadedDriver(api.CustomMiddleware.Driver)) {
          return Fail("no plugin driver is available", ErrorKind::kFailedPrecondition);
        }
        auto handler = std::make_shared<CoProcessEventHandler>(api);
        if (auto st = handler->Init(conf.HandlerMeta); !st) return std::unexpected(st.error());
        return handler;
      });
}

}  // namespace orv::gatewaylib::coprocess
