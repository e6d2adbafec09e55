#pragma once
// An OAuth client as the gateways' control API exchanges it: the body that creates or updates a
// client and the client it answers with.
//
// The record takes the holder of the schema a body was checked against as its first member:
// the management server's request bodies carry one (written as "api_model" before the other
// members), the gateway's own records carry none (NoSchemaModel, never written).
//
//   NewClientRequest client{.ClientID = "c1", .ClientSecret = "s"};
//   std::string text = record::ToJson(client);
#include <string>
#include <type_traits>

#include "lib/record/json.hpp"

namespace orv::gatewaylib::user {

struct NoSchemaModel {};
ORV_RECORD(NoSchemaModel);

template <class SchemaModel>
struct ClientRequestOf {
  [[no_unique_address]] SchemaModel ApiModel;
  std::string ClientID;           // chosen by the gateway when a create leaves it empty
  std::string ClientSecret;       // likewise
  std::string ClientRedirectURI;  // several addresses are joined by the configured separator
  std::string APIID;              // the API a client is made for; never set in answers
  // Free metadata; its string member "orv_developer_id" names the owning portal developer.
  record::Json MetaData;
  std::string PolicyID;  // hex id of the bound policy; empty for a client of one API
  std::string Description;
};

template <class SchemaModel>
const auto& OrvRecordFields(const ClientRequestOf<SchemaModel>*) {
  using OrvRecordSelf = ClientRequestOf<SchemaModel>;
  using namespace ::orv::record;
  constexpr FieldOptions kModel = std::is_same_v<SchemaModel, NoSchemaModel>
                                      ? JsonSkip() | BsonSkip()
                                      : BsonSkip();
  static constexpr auto fields = MakeFieldList(ORV_FOR_EACH(
      ORV_RECORD_FIELD, (ApiModel, "api_model", kModel), (ClientID, "client_id", OmitEmpty()),
      (ClientSecret, "secret", OmitEmpty()), (ClientRedirectURI, "redirect_uri"),
      (APIID, "api_id", OmitEmpty()), (MetaData, "meta_data", OmitEmpty()),
      (PolicyID, "policy_id"), (Description, "description")));
  return fields;
}

using NewClientRequest = ClientRequestOf<NoSchemaModel>;

}  // namespace orv::gatewaylib::user
