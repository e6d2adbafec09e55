#pragma once
// The event handler "cp_dynamic_handler" of an API: every event it is given goes, as JSON, to
// the plug-in runtime of the API's driver.
//
//   coprocess::InstallEventHandlerFactory();   // once, before APIs are loaded
//
// The document handed over: {"message": {"Type", "Meta", "TimeStamp"}, "handler_name": the
// configured "name", "spec": {"APIID", "OrgID"}}.
#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/events/event.hpp"

namespace orv::gatewaylib::coprocess {

class CoProcessEventHandler : public events::OrvEventHandler {
 public:
  explicit CoProcessEventHandler(const apidef::APIDefinition& api);
  // `conf` is the handler's meta: its "name" (text) is the plug-in function.
  Status Init(const events::Json& conf) override;
  void HandleEvent(const events::EventMessage& message) override;

 private:
  std::string driver_;
  std::string api_id_;
  std::string org_id_;
  std::string method_name_;
  events::Json spec_json_;
};

// Lets the event system make CoProcessEventHandlers for APIs whose driver is loaded (else it
// refuses with "no plugin driver is available").
void InstallEventHandlerFactory();

}  // namespace orv::gatewaylib::coprocess
