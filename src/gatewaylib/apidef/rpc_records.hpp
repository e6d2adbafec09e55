#pragma once
// Small records of the gateway's remote-procedure calls. They have no JSON names of their own:
// members are written under their member names.
#include <cstdint>
#include <string>

#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::gatewaylib::apidef {

struct DefRequest {
  std::string OrgId;
  record::NullableList<std::string> Tags;
};
ORV_RECORD(DefRequest, (OrgId, "OrgId"), (Tags, "Tags"));

struct GroupKeySpaceRequest {
  std::string OrgID;
  std::string GroupID;
};
ORV_RECORD(GroupKeySpaceRequest, (OrgID, "OrgID"), (GroupID, "GroupID"));

struct GroupLoginRequest {
  std::string UserKey;
  std::string GroupID;
};
ORV_RECORD(GroupLoginRequest, (UserKey, "UserKey"), (GroupID, "GroupID"));

struct InboundData {
  std::string KeyName;
  std::string Value;
  std::string SessionState;
  std::int64_t Timeout = 0;
  std::int64_t Per = 0;
  std::int64_t Expire = 0;
};
ORV_RECORD(InboundData, (KeyName, "KeyName"), (Value, "Value"), (SessionState, "SessionState"),
           (Timeout, "Timeout"), (Per, "Per"), (Expire, "Expire"));

struct KeysValuesPair {
  record::NullableList<std::string> Keys;
  record::NullableList<std::string> Values;
};
ORV_RECORD(KeysValuesPair, (Keys, "Keys"), (Values, "Values"));

}  // namespace orv::gatewaylib::apidef
