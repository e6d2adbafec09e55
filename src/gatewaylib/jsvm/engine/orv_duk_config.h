/* Our configuration of the Duktape interpreter: Debian's generated configuration with the
 * execution time-out check (and the interrupt counter it needs) switched on and polled from
 * the native work too, Math.random from
 * our own generator, JSON.stringify's fast path on, built-in functions as light functions,
 * a heap kept small (no literal cache, a small string table, hash parts on large objects only),
 * bytecode dumps kept on. Every file that includes duktape.h in this library includes this header first, so
 * the interpreter and its callers agree on one configuration. */
#ifndef ORV_DUK_CONFIG_H
#define ORV_DUK_CONFIG_H

#include <duk_config.h>

#ifdef __cplusplus
extern "C" {
#endif
struct duk_hthread;
/* True when the run owning the heap has passed its time limit (see script_heap.cpp). */
duk_bool_t orv_jsvm_exec_timeout(void *heap_udata);
/* The same on the coarse clock, for the interpreter's native work (script_heap.cpp). */
duk_bool_t orv_jsvm_poll_timeout(void *heap_udata);
/* Throws the run's time-out error into the interpreter once the run owning the heap has
 * passed its time limit; 0 otherwise (duktape_build.c). */
int orv_duk_poll_timeout(struct duk_hthread *thr);
/* The context of the heap whose run this thread is in when that run has passed its time
 * limit; null otherwise (script_heap.cpp). */
void *orv_jsvm_stopped_context(void);
/* memcmp, with the time-limit poll for long comparisons (duktape_build.c). */
int orv_duk_memcmp(const void *a, const void *b, size_t n);
/* Math.random's numbers, from a generator of the calling thread: a heap keeps no generator
 * state, so heaps put back to a saved image do not repeat one sequence. */
double orv_jsvm_random_double(void *heap_udata);
#ifdef __cplusplus
}
#endif

#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) orv_jsvm_exec_timeout(udata)
/* The executor checks the time limit only every 256K instructions, and one instruction may be
 * long native work: a regular expression backtracking, a built-in joining, sorting or coding
 * large values. The interpreter's native stack check runs where that work recurses or calls
 * (each step of the regexp matcher's recursion, the JSON and CBOR codecs' recursion, every
 * call); it is our time-limit poll instead (there is no native stack bound of our own: the
 * interpreter's recursion limits stand). A stopped run also finds its allocations refused
 * (script_heap.cpp), which ends the built-ins that only allocate. The macro is expanded in
 * duk_native_stack_check alone, whose argument is `thr`. */
#undef DUK_USE_NATIVE_STACK_CHECK
#define DUK_USE_NATIVE_STACK_CHECK() orv_duk_poll_timeout(thr)
/* The string searches (indexOf, lastIndexOf, split, replace, startsWith and their kin) compare
 * the searched text at every place it could start, without a call or an allocation: a long
 * comparison polls the limit too. The interpreter's comparisons only read, so the time-out's
 * error may leave from any of them. */
#undef DUK_MEMCMP
#define DUK_MEMCMP orv_duk_memcmp
#undef DUK_USE_GET_RANDOM_DOUBLE
#define DUK_USE_GET_RANDOM_DOUBLE(udata) orv_jsvm_random_double(udata)
/* JSON.stringify without a replacer or indent walks plain objects directly instead of through
 * enumerators (it falls back to the general path for anything else): the core library
 * stringifies every middleware result. */
#undef DUK_USE_JSON_STRINGIFY_FASTPATH
#define DUK_USE_JSON_STRINGIFY_FASTPATH
/* Built-in functions that need no own properties but "length" are kept as light functions (a
 * pointer in a value) instead of heap objects: a third less heap for every copy of a VM to put
 * back before each run. Scripts call, pass and compare them as before; what differs is what no
 * script API relies on: such a function's "name" reads as the interpreter's own text and it
 * takes no properties of its own. */
#define DUK_USE_LIGHTFUNC_BUILTINS
/* Every run starts from a saved copy of the heap that is put back byte for byte before it, so
 * each byte a heap holds costs every run a copy; these three trade a little lookup speed for
 * about a sixth less of it:
 * - no literal cache (a table of 256 entries in the heap itself): only duk_push_literal and its
 *   kin read it, and this library interns its names through the string table;
 * - a string table of 256 chains that grows only past four strings a chain on average: the
 *   built-in names and a prepared VM's fit without a resize, in a quarter of the bytes;
 * - hash parts only on objects of 32 properties or more (the global object, the largest
 *   built-ins): the others' properties are found by a scan of their keys (interned strings,
 *   compared by address), as objects of fewer than 8 are anyway. */
#undef DUK_USE_LITCACHE_SIZE
#undef DUK_USE_STRTAB_MINSIZE
#define DUK_USE_STRTAB_MINSIZE 256
#undef DUK_USE_STRTAB_GROW_LIMIT
#define DUK_USE_STRTAB_GROW_LIMIT 64
#undef DUK_USE_HOBJECT_HASH_PROP_LIMIT
#define DUK_USE_HOBJECT_HASH_PROP_LIMIT 32
#ifndef DUK_USE_BYTECODE_DUMP_SUPPORT
#define DUK_USE_BYTECODE_DUMP_SUPPORT
#endif

#endif
