// The stored form of a policy, compiled once here instead of in every file that stores or reads
// one.
#include "dashboard/keys/policy.hpp"

ORV_BSON_CODEC_HERE(orv::dashboard::keys::Policy)
