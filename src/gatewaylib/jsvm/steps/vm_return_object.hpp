#pragma once
// What a middleware script's `DoProcessRequest` returns: the request as the script left it,
// the session's meta data and, from an authentication hook, the session and its key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/user/session_state.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/record.hpp"

namespace orv::gatewaylib::jsvm {

struct ScriptOverrides {
  int ResponseCode = 0;
  std::string ResponseError;
  std::string ResponseBody;
  record::NullableMap<std::string> ResponseHeaders;
  bool OverrideError = false;
};
ORV_RECORD(ScriptOverrides, (ResponseCode, "ResponseCode"), (ResponseError, "ResponseError"),
           (ResponseBody, "ResponseBody"), (ResponseHeaders, "ResponseHeaders"),
           (OverrideError, "OverrideError"));

struct MiniRequestObject {
  record::NullableMap<std::string> SetHeaders;
  record::NullableList<std::string> DeleteHeaders;
  std::string Body;  // base64
  std::string URL;
  record::NullableMap<std::string> AddParams;
  record::NullableMap<std::vector<std::string>> ExtendedParams;
  record::NullableList<std::string> DeleteParams;
  ScriptOverrides ReturnOverrides;
  bool IgnoreBody = false;
};
ORV_RECORD(MiniRequestObject, (SetHeaders, "SetHeaders"), (DeleteHeaders, "DeleteHeaders"),
           (Body, "Body"), (URL, "URL"), (AddParams, "AddParams"),
           (ExtendedParams, "ExtendedParams"), (DeleteParams, "DeleteParams"),
           (ReturnOverrides, "ReturnOverrides"), (IgnoreBody, "IgnoreBody"));

struct VMReturnObject {
  MiniRequestObject Request;
  record::NullableMap<std::string> SessionMeta;
  std::optional<user::SessionState> Session;
  std::string AuthValue;
};
ORV_RECORD(VMReturnObject, (Request, "Request"), (SessionMeta, "SessionMeta"),
           (Session, "Session"), (AuthValue, "AuthValue"));

// Decodes the returned JSON text as the record decoder does (record::FromJson into a fresh
// value), with its errors.
Result<VMReturnObject> DecodeVMReturnObject(std::string_view text);

// The quick way DecodeVMReturnObject takes first: reads the text straight into `into` (made
// fresh), skipping members the step does not use, and gives up (false, `into` then undefined)
// where quick_json_reader.hpp does, and on a "Session".
bool ReadVMReturnObjectQuickly(std::string_view text, VMReturnObject& into);

}  // namespace orv::gatewaylib::jsvm
