#pragma once
// Internal to platform/http: OpenSSL library contexts of their own for a server's I/O threads.
// Every algorithm a handshake looks up (a key exchange, each key derivation, the transcript
// hash) takes read locks of its library context: its name map, its method store, its
// provider list. With one context shared by every thread those locks' counters pass from core
// to core at each step of each handshake. A server's loop `i` handshakes in library `i`, as
// separate processes would; the first loop in the process's default one.
#include <cstddef>

typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;

namespace orv::platform::http::detail {

// Libraries made at most; loops beyond share them (loop i uses library i modulo this).
inline constexpr std::size_t kTlsLibraries = 8;

// The library of a server's loop `loop` (taken modulo kTlsLibraries): null, the default
// library, for 0 and when one cannot be made; else one made at its first use with the default
// provider loaded, kept for the life of the process.
OSSL_LIB_CTX* TlsLibrary(std::size_t loop);

}  // namespace orv::platform::http::detail
