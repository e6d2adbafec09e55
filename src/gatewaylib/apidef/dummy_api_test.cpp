/*
 * Pins down the JSON of the sample definition by difference: it takes the JSON of an empty
 * APIDefinition, patches in the members the sample is meant to set, and compares the result with
 * what DummyAPI gives. The version "Default" is the largest patch and comes from a literal that
 * spells out its members, including those that stay null, zero or false. A change to DummyAPI or
 * to the JSON keys of the records in that version therefore has to be matched here.
 */
#include "gatewaylib/apidef/dummy_api.hpp"

#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::apidef {
namespace {

using record::Json;

// The sample version, as the web client receives it.
constexpr const char* kDefaultVersion = R"({
  "name": "Default", "expires": "",
  "paths": {"ignored": [], "white_list": [], "black_list": []},
  "use_extended_paths": true,
  "extended_paths": {
    "ignored": [{"path": "abc", "ignore_case": false, "method_actions": {"GET": {
      "action": "reply", "code": 200, "data": "testdata", "headers": {"header": "value"}}}}],
    "white_list": [{"path": "abc", "ignore_case": false, "method_actions": {"GET": {
      "action": "reply", "code": 200, "data": "testdata", "headers": {"header": "value"}}}}],
    "black_list": [{"path": "abc", "ignore_case": false, "method_actions": {"GET": {
      "action": "reply", "code": 200, "data": "testdata", "headers": {"header": "value"}}}}],
    "transform": [{"template_data": {"input_type": "json", "template_mode": "blob",
      "enable_session": false, "template_source": ""}, "path": "", "method": ""}],
    "transform_response": [{"template_data": {"input_type": "json", "template_mode": "blob",
      "enable_session": false, "template_source": ""}, "path": "", "method": ""}],
    "transform_jq": [{"filter": "filter", "path": "path", "method": "method"}],
    "transform_jq_response": [{"filter": "filter", "path": "path", "method": "method"}],
    "transform_headers": [{"delete_headers": ["header1", "header2"], "add_headers": {},
      "path": "path", "method": "method", "act_on": false}],
    "transform_response_headers": [{"delete_headers": ["header1", "header2"], "add_headers": {},
      "path": "path", "method": "method", "act_on": false}],
    "hard_timeouts": [{"path": "path", "method": "method", "timeout": 0}],
    "circuit_breakers": [{"path": "path", "method": "method", "threshold_percent": 0,
      "samples": 0, "return_to_service_after": 0}],
    "url_rewrites": [{"path": "", "method": "method", "match_pattern": "matchpattern",
      "rewrite_to": "rewriteto", "triggers": []}],
    "virtual": [{"response_function_name": "responsefunctioname",
      "function_source_type": "functionsourcetype", "function_source_uri": "functionsourceuri",
      "path": "path", "method": "method", "use_session": false, "proxy_on_error": false}],
    "size_limits": [{"path": "path", "method": "method", "size_limit": 0}],
    "method_transforms": [{"path": "path", "method": "method", "to_method": "tomethod"}],
    "track_endpoints": [{"path": "path", "method": "method"}],
    "do_not_track_endpoints": [{"path": "path", "method": "method"}],
    "validate_json": [{"path": "path", "method": "method", "schema": {},
      "error_response_code": 0}],
    "internal": [{"path": "path", "method": "method"}]
  },
  "global_headers": null, "global_headers_remove": null,
  "global_response_headers": null, "global_response_headers_remove": null,
  "ignore_endpoint_case": false, "global_size_limit": 0, "override_target": ""
})";

TEST(DummyAPI, DiffersFromAnEmptyDefinitionExactlyByTheSample) {
  // Starting from the empty definition makes the test fail on a member that DummyAPI sets by
  // accident, while a new top-level member left at its default needs no change here.
  Json want = record::ParseJsonOrThrow(record::ToJson(APIDefinition{}));
  want["proxy"]["disable_strip_slash"] = true;
  want["version_data"]["not_versioned"] = true;
  // Assigning by key also adds the key in case the JSON of the empty definition lacks it.
  want["version_data"]["default_version"] = "";
  // The inner braces hold one pair of key and value, so the result is an object with the single
  // key "Default".
  want["version_data"]["versions"] = {{"Default", record::ParseJsonOrThrow(kDefaultVersion)}};
  for (const char* key : {"config_data", "upstream_certificates", "pinned_public_keys",
                          "jwt_scope_to_policy_mapping"}) {
    // Set but empty is {} for these four, as they are maps or free-form JSON; the lists further
    // down become [].
    want[key] = Json::object();
  }
  want["custom_middleware"]["id_extractor"]["extractor_config"] = Json::object();
  for (const char* key :
       {"allowed_ips", "blacklisted_ips", "client_certificates", "hmac_allowed_algorithms", "tags",
        "tag_headers", "response_processors"}) {
    // MarkSet in DummyAPI is what turns these into []; dropping one of those calls breaks the
    // comparison.
    want[key] = Json::array();
  }
  for (const char* key : {"pre", "post", "post_key_auth"}) {
    want["custom_middleware"][key] = Json::array();
  }
  want["graphql"]["execution_mode"] = "proxyOnly";

  // Kept as text because the last check searches it and a failed comparison prints it.
  const std::string out = record::ToJson(DummyAPI());
  // Parsed values are compared, so the spacing and line breaks of the expected literal do not
  // matter.
  EXPECT_EQ(record::ParseJsonOrThrow(out), want) << out;
  // The quotes belong to the search, so longer names such as "id_extractor" and "api_id" do not
  // match it.
  EXPECT_EQ(out.find("\"id\""), std::string::npos);  // no id, name, api_id or listen path
}

}  // namespace
}  // namespace orv::gatewaylib::apidef
