/* The Duktape amalgamation, compiled with our configuration (orv_duk_config.h). Its own
 * configuration header is guarded and is not read a second time; the amalgamation's marker is
 * set first so that the configuration picks the platform parts meant for the interpreter. */
#define DUK_COMPILING_DUKTAPE
#include "gatewaylib/jsvm/engine/orv_duk_config.h"
#include <duktape.c>

/* [... key value] -> [...]: the value becomes an own member of the object at `obj_idx` (data,
 * writable, enumerable, configurable) the way JSON.parse defines the members it reads: no setter
 * or prototype is consulted, a key given twice keeps the later value. The object must be a plain
 * one that the caller made. */
void orv_duk_def_member(duk_context *ctx, duk_idx_t obj_idx) {
	duk_xdef_prop_wec((duk_hthread *) ctx, obj_idx);
}

/* [... value] -> [...]: the value becomes element `index` of the array at `arr_idx`, as
 * JSON.parse defines elements; the array's length is the caller's to set afterwards. */
void orv_duk_def_element(duk_context *ctx, duk_idx_t arr_idx, duk_uarridx_t index) {
	duk_xdef_prop_index_wec((duk_hthread *) ctx, arr_idx, index);
}

/* The time-limit poll of the interpreter's native work (see orv_duk_config.h). The executor's
 * interrupt is brought forward to the next instruction, so a script that catches the error
 * meets the executor's own time-out check at once and cannot go on. */
int orv_duk_poll_timeout(duk_hthread *thr) {
	if (orv_jsvm_poll_timeout(thr->heap->heap_udata)) {
		thr->interrupt_counter = 0;
		DUK_ERROR_RANGE(thr, "execution timeout");
	}
	return 0;
}

/* Comparisons shorter than this cost less than the poll's clock read. */
#define ORV_POLLED_MEMCMP_BYTES 256

int orv_duk_memcmp(const void *a, const void *b, size_t n) {
	if (n >= ORV_POLLED_MEMCMP_BYTES) {
		duk_hthread *ctx = (duk_hthread *) orv_jsvm_stopped_context();
		if (ctx != NULL && ctx->heap->curr_thread != NULL) {
			duk_hthread *thr = ctx->heap->curr_thread;
			thr->interrupt_counter = 0;
			DUK_ERROR_RANGE(thr, "execution timeout");
		}
	}
	return memcmp(a, b, n);
}
