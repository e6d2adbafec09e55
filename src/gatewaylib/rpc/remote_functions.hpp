#pragma once
// The functions a worker node calls on the management service, with the kinds of their
// requests as they travel (KindName of the request value), and the registration of the
// records they carry.
#include <array>
#include <string_view>

namespace orv::gatewaylib::rpc {

struct RemoteFunction {
  std::string_view name;
  std::string_view request_kind;  // empty: no request
};

// The 22 functions of the link (the wire keeps "IncrememntWithExpire" as it is spelt).
inline constexpr std::array<RemoteFunction, 22> kRemoteFunctions{{
    {"Login", "string"},
    {"LoginWithGroup", "*GroupLoginRequest"},
    {"GetKey", "string"},
    {"SetKey", "*InboundData"},
    {"GetExp", "string"},
    {"GetKeys", "string"},
    {"DeleteKey", "string"},
    {"DeleteRawKey", "string"},
    {"GetKeysAndValues", "string"},
    {"GetKeysAndValuesWithFilter", "string"},
    {"DeleteKeys", "list"},
    {"Decrement", "string"},
    {"IncrememntWithExpire", "*InboundData"},
    {"AppendToSet", "*InboundData"},
    {"SetRollingWindow", "*InboundData"},
    {"GetApiDefinitions", "*DefRequest"},
    {"GetPolicies", "string"},
    {"PurgeAnalyticsData", "string"},
    {"CheckReload", "string"},
    {"GetKeySpaceUpdate", "string"},
    {"GetGroupKeySpaceUpdate", "*GroupKeySpaceRequest"},
    {"Ping", ""},
}};

// Registers InboundData, DefRequest, GroupLoginRequest, GroupKeySpaceRequest and
// KeysValuesPair under those names, with the link's own records (idempotent).
void RegisterRemoteRecords();

}  // namespace orv::gatewaylib::rpc
