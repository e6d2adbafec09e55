#pragma once
// An OAuth client as the gateway returns it, and the body that creates or updates one.
#include <string>

#include "dashboard/users/schema_model.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::keys {

struct OAuthClient {
  std::string ClientID;
  std::string ClientSecret;
  std::string ClientRedirectURI;  // several addresses are joined by the configured separator
  // Free metadata; its string member "orv_developer_id" names the owning portal developer.
  record::Json MetaData;
  std::string PolicyID;  // hex id of the bound policy; empty for a client of one API
  std::string Description;
};
ORV_RECORD(OAuthClient, (ClientID, "client_id"), (ClientSecret, "secret"),
           (ClientRedirectURI, "redirect_uri"), (MetaData, "meta_data", OmitEmpty()),
           (PolicyID, "policy_id"), (Description, "description"));

// Checked against "./schemas/oauth_app_request.json" before it is decoded.
struct NewClientRequest {
  users::SchemaModel ApiModel;
  std::string ClientRedirectURI;
  std::string APIID;  // the API the client is made for
  record::Json MetaData;
  std::string PolicyID;
  std::string Description;
};
ORV_RECORD(NewClientRequest, (ApiModel, "api_model", BsonSkip()),
           (ClientRedirectURI, "redirect_uri"), (APIID, "api_id"),
           (MetaData, "meta_data", OmitEmpty()), (PolicyID, "policy_id"),
           (Description, "description"));

}  // namespace orv::dashboard::keys
