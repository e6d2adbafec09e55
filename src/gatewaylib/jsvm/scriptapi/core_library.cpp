/*
 * Supplies JavaScript source as text: the base objects that script middleware and event handlers
 * build on, and a helper that turns a response and session into JSON. A callback given to an
 * instance shadows the prototype's default, and the Do... methods call it through `this`. The
 * library calls the globals `log` and `b64enc`, which must exist by the time its methods run.
 */
#include "gatewaylib/jsvm/scriptapi/script_api.hpp"

namespace orv::gatewaylib::jsvm {

// DoProcessRequest reads the body before the callback runs, since the callback may change the same
// request object. Body "a" returned as "a" gives IgnoreBody true and an empty Body; changed to
// "b", it gives b64enc("b"). An undefined body never counts as unchanged. A falsy result is logged
// and gives undefined, not JSON.
std::string_view CoreLibrarySource() {
  return R"js(
var OrvJS = {
  OrvMiddleware: {
    MiddlewareComponentMeta: function(configuration) {
      this.configuration = configuration;
    }
  },
  OrvEventHandlers: {
    EventHandlerComponentMeta: function() {}
  }
};

OrvJS.OrvMiddleware.MiddlewareComponentMeta.prototype.ProcessRequest = function(request, session, config) {
  log("Process Request Not Implemented");
  return request;
};

OrvJS.OrvMiddleware.MiddlewareComponentMeta.prototype.DoProcessRequest = function(request, session, config) {
  var received = request.Body;
  var processed = this.ProcessRequest(request, session, config);
  if (!processed) {
    log("Middleware didn't return request object!");
    return;
  }
  processed.Request.Headers = {};
  if (processed.Request.IgnoreBody || (received !== undefined && processed.Request.Body === received)) {
    processed.Request.IgnoreBody = true;
    processed.Request.Body = "";
  } else {
    processed.Request.Body = b64enc(processed.Request.Body);
  }
  return JSON.stringify(processed);
};

OrvJS.OrvMiddleware.NewMiddleware = function(configuration) {
  OrvJS.OrvMiddleware.MiddlewareComponentMeta.call(this, configuration);
};
OrvJS.OrvMiddleware.NewMiddleware.prototype = Object.create(OrvJS.OrvMiddleware.MiddlewareComponentMeta.prototype);
OrvJS.OrvMiddleware.NewMiddleware.prototype.constructor = OrvJS.OrvMiddleware.NewMiddleware;
OrvJS.OrvMiddleware.NewMiddleware.prototype.NewProcessRequest = function(callback) {
  this.ProcessRequest = callback;
};
OrvJS.OrvMiddleware.NewMiddleware.prototype.ReturnData = function(request, session) {
  return {Request: request, SessionMeta: session};
};
OrvJS.OrvMiddleware.NewMiddleware.prototype.ReturnAuthData = function(request, session) {
  return {Request: request, Session: session};
};

OrvJS.OrvEventHandlers.EventHandlerComponentMeta.prototype.DoProcessEvent = function(event, context) {
  log("Calling built - in handle");
  this.Handle(event, context);
  return;
};
OrvJS.OrvEventHandlers.EventHandlerComponentMeta.prototype.Handle = function(request, context) {
  log("Handler not implemented!");
  return request;
};

OrvJS.OrvEventHandlers.NewEventHandler = function() {
  OrvJS.OrvEventHandlers.EventHandlerComponentMeta.call(this);
};
OrvJS.OrvEventHandlers.NewEventHandler.prototype = Object.create(OrvJS.OrvEventHandlers.EventHandlerComponentMeta.prototype);
OrvJS.OrvEventHandlers.NewEventHandler.prototype.constructor = OrvJS.OrvEventHandlers.NewEventHandler;
OrvJS.OrvEventHandlers.NewEventHandler.prototype.NewHandler = function(callback) {
  this.Handle = callback;
};
)js";
}

// JSON.stringify leaves out undefined members, so a call without `session_meta` gives only the
// Response member.
std::string_view ResponseHelperSource() {
  return R"js(
function OrvJsResponse(response, session_meta) {
  return JSON.stringify({Response: response, SessionMeta: session_meta});
}
)js";
}

}  // namespace orv::gatewaylib::jsvm
