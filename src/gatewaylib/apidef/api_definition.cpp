// The definition's JSON codec, compiled here once rather than in every file that uses it.
#include "gatewaylib/apidef/api_definition.hpp"

ORV_JSON_CODEC_HERE(orv::gatewaylib::apidef::APIDefinition)
