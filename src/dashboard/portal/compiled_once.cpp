// The stored form of a developer, compiled once here instead of in every file that stores or
// reads one.
#include "dashboard/portal/developer.hpp"

ORV_BSON_CODEC_HERE(orv::dashboard::portal::PortalDeveloper)
