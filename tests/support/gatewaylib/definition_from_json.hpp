#pragma once
// An API definition (and its compiled spec) written as JSON in a test; a definition that does
// not decode fails the test that wrote it.
//
//   auto spec = SpecFromJson({{"api_id", "a"}, {"proxy", {{"listen_path", "/a/"}}}});
#include <gtest/gtest.h>

#include <memory>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/global.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"

namespace orv::test_support {

inline gatewaylib::apidef::APIDefinition DefinitionFromJson(const record::Json& definition) {
  gatewaylib::apidef::APIDefinition d;
  auto decoded = record::FromJson(record::DumpJson(definition), d);
  EXPECT_TRUE(decoded) << decoded.error().message;
  return d;
}

inline std::shared_ptr<gatewaylib::apispec::APISpec> SpecFromJson(const record::Json& definition) {
  return gatewaylib::apispec::MakeSpec(DefinitionFromJson(definition),
                                     gatewaylib::config::Global());
}

}  // namespace orv::test_support
