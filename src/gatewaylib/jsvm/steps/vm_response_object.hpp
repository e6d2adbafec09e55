#pragma once
// What a virtual endpoint function returns (through `OrvJsResponse`): the answer and the
// session's meta data.
#include <map>
#include <string>
#include <string_view>

#include "gatewaylib/jsvm/steps/forced_response.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/record.hpp"

namespace orv::gatewaylib::jsvm {

struct VMResponseObject {
  ScriptResponse Response;
  std::map<std::string, std::string> SessionMeta;
};
ORV_RECORD(VMResponseObject, (Response, "Response"), (SessionMeta, "SessionMeta"));

// Decodes the returned JSON text as the record decoder does (record::FromJson into a fresh
// value), with its errors.
Result<VMResponseObject> DecodeVMResponseObject(std::string_view text);

// The quick way DecodeVMResponseObject takes first: reads the text straight into `into` (made
// fresh); false (`into` then undefined) where quick_json_reader.hpp gives up.
bool ReadVMResponseObjectQuickly(std::string_view text, VMResponseObject& into);

}  // namespace orv::gatewaylib::jsvm
