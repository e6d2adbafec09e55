#pragma once
// The Duktape API under our configuration; include this, never duktape.h directly.
#include "gatewaylib/jsvm/engine/orv_duk_config.h"
#include <duktape.h>

extern "C" {
// Defines members and elements the way JSON.parse does, past the checks of duk_def_prop (see
// duktape_build.c): only for objects and arrays the caller made itself.
void orv_duk_def_member(duk_context* ctx, duk_idx_t obj_idx);
void orv_duk_def_element(duk_context* ctx, duk_idx_t arr_idx, duk_uarridx_t index);
}
