#pragma once
// The JavaScript event handler ("eh_dynamic_handler"): an event of an API goes to a script's
// event-handler object (`<name>.DoProcessEvent(event, context)`) in the event handlers' VM,
// `GlobalEventsVM`, which every reload prepares afresh and into which each handler's file is
// loaded when the API is. Runs on that VM are made one at a time, each under "jsvm_timeout",
// so a hanging script holds the others back for that long at most.
#include <memory>
#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/events/event.hpp"
#include "gatewaylib/jsvm/vm/jsvm.hpp"

namespace orv::gatewaylib::jsvm {

class JSVMEventHandler : public events::OrvEventHandler {
 public:
  JSVMEventHandler(std::shared_ptr<JSVM> vm, const apidef::APIDefinition& api);
  // Takes the object's name from the meta's "name".
  Status Init(const events::Json& conf) override;
  void HandleEvent(const events::EventMessage& message) override;

 private:
  std::shared_ptr<JSVM> vm_;  // the VM of the reload that made the handler
  std::string method_name_;
  std::string spec_json_;  // {"APIID", "OrgID"}
};

// Prepares the event handlers' VM afresh (at every load of the APIs, with "enable_jsvm");
// with it off, there is none and script handlers are not made.
void ResetGlobalEventsVM(const config::Config& conf);
std::shared_ptr<JSVM> GlobalEventsVM();

// Makes the events library's script handlers with this host (once, at a node's start).
void InstallEventHandlerFactory();

}  // namespace orv::gatewaylib::jsvm
