#pragma once
// The co-process messages (package `coprocess`, compiled from proto/ by protoc): one hook call
// travels as one `Object` in the protobuf binary encoding, and comes back changed.
//
//   wire::Object object;
//   object.set_hook_type(wire::HookType::Pre);
//   std::string bytes = object.SerializeAsString();
//
// Every message keeps the fields it does not know and writes them back when serialised again.
#include <string>

#include "coprocess_common.pb.h"
#include "coprocess_object.pb.h"

namespace orv::gatewaylib::coprocess::wire {

using ::coprocess::AccessDefinition;
using ::coprocess::AccessSpec;
using ::coprocess::BasicAuthData;
using ::coprocess::Event;
using ::coprocess::EventReply;
using ::coprocess::HookType;
using ::coprocess::JWTData;
using ::coprocess::MiniRequestObject;
using ::coprocess::Monitor;
using ::coprocess::Object;
using ::coprocess::ResponseObject;
using ::coprocess::ReturnOverrides;
using ::coprocess::SessionState;
using ::coprocess::StringSlice;

// The name of a hook type ("Pre", ...), or its decimal number when it has none.
std::string HookTypeText(int value);

}  // namespace orv::gatewaylib::coprocess::wire
