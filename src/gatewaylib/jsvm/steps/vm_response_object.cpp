/*
 * Turns the JSON text returned by a virtual endpoint's script into a VMResponseObject in two
 * tries: a quick reader first, then the record decoder over the whole text again wherever the
 * quick one answers false.
 */
#include "gatewaylib/jsvm/steps/vm_response_object.hpp"

#include "gatewaylib/jsvm/steps/quick_json_reader.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::jsvm {

bool ReadVMResponseObjectQuickly(std::string_view text, VMResponseObject& into) {
  into = VMResponseObject{};
  QuickJsonReader reader(text);
  const auto read_response = [&] {
    ScriptResponse& response = into.Response;
    return RecordMembers(reader, {"Body", "Headers", "Code"}, [&](unsigned field) {
      switch (field) {
        case 0: return reader.String(response.Body);
        case 1: return reader.StringMap(response.Headers);
        default: return reader.Int(response.Code);
      }
    });
  };
  const bool read = RecordMembers(reader, {"Response", "SessionMeta"}, [&](unsigned field) {
    return field == 0 ? read_response() : reader.StringMap(into.SessionMeta);
  });
  return read && reader.AtEnd();
}

Result<VMResponseObject> DecodeVMResponseObject(std::string_view text) {
  VMResponseObject decoded;
  if (ReadVMResponseObjectQuickly(text, decoded)) return decoded;
  // The quick reader may have filled some members before it gave up, so the record decoder gets a
  // fresh value.
  decoded = VMResponseObject{};
  if (auto read = record::FromJson(text, decoded); !read) return std::unexpected(read.error());
  return decoded;
}

}  // namespace orv::gatewaylib::jsvm
