/*
 * Reads a client request body and drops the client id and secret it may carry.
 */
#include "dashboard/keys/oauth_client_record.hpp"

namespace orv::record {

Status JsonCodec<dashboard::keys::NewClientRequest>::Decode(const Json& j,
                                                            dashboard::keys::NewClientRequest& v,
                                                            std::string_view where) {
  auto decoded = RecordJsonCodec<dashboard::keys::NewClientRequest>::Decode(j, v, where);
  // Cleared even after a failed decode, so `v` never keeps credentials the body sent.
  v.ClientID.clear();
  v.ClientSecret.clear();
  return decoded;
}

}  // namespace orv::record
