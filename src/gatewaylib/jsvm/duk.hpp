#pragma once
// The Duktape API under our configuration; include this, never duktape.h directly.
#include "gatewaylib/jsvm/orv_duk_config.h"
#include <duktape.h>
