#pragma once
// An OAuth client as the gateway returns it, and the body that creates or updates one: the
// gateway library's record, the body with the schema holder of checked bodies in front.
#include <string>
#include <string_view>

#include "dashboard/users/schema_model.hpp"
#include "gatewaylib/user/oauth_client.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::keys {

using OAuthClient = gatewaylib::user::NewClientRequest;

// Checked against "./schemas/oauth_app_request.json" before it is decoded. Written with
// "api_model" ({}) first; read without a client id or secret: the gateway chooses those, a
// caller does not.
using NewClientRequest = gatewaylib::user::ClientRequestOf<users::SchemaModel>;

}  // namespace orv::dashboard::keys

template <>
struct orv::record::JsonCodec<orv::dashboard::keys::NewClientRequest> {
  static void Encode(std::string& out, const orv::dashboard::keys::NewClientRequest& v) {
    RecordJsonCodec<orv::dashboard::keys::NewClientRequest>::Encode(out, v);
  }
  static Status Decode(const Json& j, orv::dashboard::keys::NewClientRequest& v,
                       std::string_view where);
  static bool IsEmpty(const orv::dashboard::keys::NewClientRequest&) { return false; }
};
