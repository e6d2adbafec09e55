// The copy, move and destruction of the long records of this folder (and the definition's
// construction), compiled once here.
#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/apidef/extended_paths.hpp"
#include "gatewaylib/apidef/graphql.hpp"
#include "gatewaylib/apidef/middleware.hpp"
#include "gatewaylib/apidef/version.hpp"

namespace orv::gatewaylib::apidef {

ORV_COPY_MOVE_HERE(ExtendedPathsSet)
ORV_COPY_MOVE_HERE(VersionInfo)
ORV_COPY_MOVE_HERE(GraphQLConfig)
ORV_COPY_MOVE_HERE(MiddlewareSection)
ORV_CONSTRUCT_COPY_MOVE_HERE(APIDefinition)

}  // namespace orv::gatewaylib::apidef
