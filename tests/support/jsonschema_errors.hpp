#pragma once
// Shorthands for the validator's tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonschema/loader.hpp"
#include "jsonschema/schema.hpp"

namespace orv::jsonschema::test {

// The one-line texts of the errors found, or the failure text as the only entry.
inline std::vector<std::string> ErrorsOf(const std::string& schema, const std::string& document) {
  auto parsed = Schema::New(*NewStringLoader(schema));
  if (!parsed) return {"schema refused: " + parsed.error().message};
  auto result = (*parsed)->Validate(*NewStringLoader(document));
  if (!result) return {"document refused: " + result.error().message};
  std::vector<std::string> out;
  for (const auto& e : result->Errors()) out.push_back(e.String());
  return out;
}

// The refusal text of a schema, or "" when it parses.
inline std::string RefusalOf(const std::string& schema) {
  auto parsed = Schema::New(*NewStringLoader(schema));
  return parsed ? "" : parsed.error().message;
}

using Texts = std::vector<std::string>;

}  // namespace orv::jsonschema::test
