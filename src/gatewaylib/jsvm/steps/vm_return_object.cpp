/*
 * Turns the JSON text returned by a middleware script into a VMReturnObject. The quick read goes
 * from the top object through ReadRequest down to ReadOverrides, all on one QuickJsonReader, and a
 * false at any depth ends it. DecodeVMReturnObject then starts over with the record decoder, which
 * alone reads a session.
 */
#include "gatewaylib/jsvm/steps/vm_return_object.hpp"

#include "gatewaylib/jsvm/steps/quick_json_reader.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

// The index handed to the callback is a name's place in the list, so the list and the cases must
// change together: "ResponseHeaders" stands fourth and arrives as 3.
bool ReadOverrides(QuickJsonReader& reader, ScriptOverrides& into) {
  return RecordMembers(reader,
                       {"ResponseCode", "ResponseError", "ResponseBody", "ResponseHeaders",
                        "OverrideError"},
                       [&](unsigned field) {
                         switch (field) {
                           case 0: return reader.Int(into.ResponseCode);
                           case 1: return reader.String(into.ResponseError);
                           case 2: return reader.String(into.ResponseBody);
                           case 3: return reader.StringMap(into.ResponseHeaders);
                           default: return reader.Bool(into.OverrideError);
                         }
                       });
}

// Same pairing as in ReadOverrides, with nine names for the indexes 0 to 8; "IgnoreBody", the
// last, falls to the default.
bool ReadRequest(QuickJsonReader& reader, MiniRequestObject& into) {
  return RecordMembers(reader,
                       {"SetHeaders", "DeleteHeaders", "Body", "URL", "AddParams",
                        "ExtendedParams", "DeleteParams", "ReturnOverrides", "IgnoreBody"},
                       [&](unsigned field) {
                         switch (field) {
                           case 0: return reader.StringMap(into.SetHeaders);
                           case 1: return reader.StringList(into.DeleteHeaders);
                           case 2: return reader.String(into.Body);
                           case 3: return reader.String(into.URL);
                           case 4: return reader.StringMap(into.AddParams);
                           case 5: return reader.ListMap(into.ExtendedParams);
                           case 6: return reader.StringList(into.DeleteParams);
                           case 7: return ReadOverrides(reader, into.ReturnOverrides);
                           default: return reader.Bool(into.IgnoreBody);
                         }
                       });
}

}  // namespace

bool ReadVMReturnObjectQuickly(std::string_view text, VMReturnObject& into) {
  into = VMReturnObject{};
  QuickJsonReader reader(text);
  const bool read =
      RecordMembers(reader, {"Request", "SessionMeta", "Session", "AuthValue"},
                    [&](unsigned field) {
                      switch (field) {
                        case 0: return ReadRequest(reader, into.Request);
                        case 1: return reader.StringMap(into.SessionMeta);
                        case 2: return false;  // a session: the record decoder's
                        default: return reader.String(into.AuthValue);
                      }
                    });
  // A well-formed object may still be followed by more text: {"Request":{}} x gets through
  // RecordMembers but not through AtEnd.
  return read && reader.AtEnd();
}

Result<VMReturnObject> DecodeVMReturnObject(std::string_view text) {
  VMReturnObject decoded;
  if (ReadVMReturnObjectQuickly(text, decoded)) return decoded;
  // A "Session" can stop the quick read after "Request" has been filled, and those values must not
  // mix with the record decoder's.
  decoded = VMReturnObject{};
  if (auto read = record::FromJson(text, decoded); !read) return std::unexpected(read.error());
  return decoded;
}

}  // namespace orv::gatewaylib::jsvm
