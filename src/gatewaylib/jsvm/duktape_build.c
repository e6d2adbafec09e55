/* The Duktape amalgamation, compiled with our configuration (orv_duk_config.h). Its own
 * configuration header is guarded and is not read a second time; the amalgamation's marker is
 * set first so that the configuration picks the platform parts meant for the interpreter. */
#define DUK_COMPILING_DUKTAPE
#include "gatewaylib/jsvm/orv_duk_config.h"
#include <duktape.c>
