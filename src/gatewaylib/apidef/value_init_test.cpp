// The definition's default constructor is compiled once, out of line, so `APIDefinition{}` no
// longer zero-fills its storage before the constructor runs: every member must start from its
// own initialiser. Built over storage full of stray bytes, a value-initialised definition must
// equal one built over zeroed storage, member for member (its JSON and stored forms).
#include <gtest/gtest.h>

#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/record/json_text.hpp"
#include "platform/docstore/bson.hpp"
#include "platform/docstore/record_codec.hpp"
#include "tests/support/value_init.hpp"

namespace orv::gatewaylib::apidef {
namespace {

std::string StoredFormOf(const APIDefinition& def) {
  namespace ds = platform::docstore;
  return record::DumpJson(ds::ValueToJson(ds::Value(ds::ToDocument(def))));
}

TEST(DefinitionValueInit, StrayBytesInTheStorageNeverShowInANewDefinition) {
  test_support::WithOverStrayAndZeroed<APIDefinition>([](const APIDefinition& over_stray,
                                                         const APIDefinition& over_zeroed) {
    EXPECT_EQ(record::ToJson(over_stray), record::ToJson(over_zeroed));
    EXPECT_EQ(StoredFormOf(over_stray), StoredFormOf(over_zeroed));
  });
}

}  // namespace
}  // namespace orv::gatewaylib::apidef
