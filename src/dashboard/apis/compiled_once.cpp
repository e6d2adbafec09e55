// The stored definition's copy, move and destruction, and the stored form of both definition
// records, compiled once here instead of in every file that stores or copies one.
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/apis/store_access.hpp"  // the stored forms its members need

namespace orv::dashboard::apis {

ORV_COPY_MOVE_HERE(ApiDefinition)

}  // namespace orv::dashboard::apis

ORV_BSON_CODEC_HERE(orv::dashboard::apis::ApiDefinition)
ORV_BSON_CODEC_HERE(orv::gatewaylib::apidef::APIDefinition)
