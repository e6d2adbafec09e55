/*
 * Registers the record types that remote calls carry, after the dispatcher's own, and does so once
 * however many handlers ask.
 */
#include "gatewaylib/rpc/remote_functions.hpp"

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/rpc/dispatcher.hpp"
#include "gatewaylib/rpc/records.hpp"

namespace orv::gatewaylib::rpc {

void RegisterRemoteRecords() {
  // A function-local static is initialised under the language's lock, so concurrent first callers
  // wait until registration is finished.
  static const bool done = [] {
    RegisterDispatcherRecords();
    (void)RegisterType<apidef::InboundData>("InboundData");
    (void)RegisterType<apidef::DefRequest>("DefRequest");
    (void)RegisterType<apidef::GroupLoginRequest>("GroupLoginRequest");
    (void)RegisterType<apidef::GroupKeySpaceRequest>("GroupKeySpaceRequest");
    (void)RegisterType<apidef::KeysValuesPair>("KeysValuesPair");
    return true;
  }();
  (void)done;
}

}  // namespace orv::gatewaylib::rpc
