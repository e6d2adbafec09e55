#pragma once
// libcurl, opened on the first outgoing call rather than when the program starts: it brings a
// dozen libraries of its own (TLS, Kerberos, LDAP, SSH, IDN, ...) whose loading and relocation
// every start would pay, although many servers never make an outgoing call.
// Only this folder uses it (through curl_easy.hpp).
#include <curl/curl.h>

#include "lib/errors/error.hpp"

namespace orv::platform::curl {

// The libcurl functions this folder calls.
struct CurlFunctions {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_timeout) multi_timeout;
  decltype(&::curl_multi_info_read) multi_info_read;
};

// The library's name as the dynamic loader finds it.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// Opens `library` and finds every function above in it; the error names the library and what
// the loader said.
Result<CurlFunctions> LoadCurlFunctions(const char* library);

// libcurl's functions, opened and initialised for use from several threads on the first call.
// When the library cannot be opened, the reason is logged once and stand-ins take its place
// that make no handle and fail every call with that reason (a transfer then fails, the server
// goes on).
const CurlFunctions& Curl();

}  // namespace orv::platform::curl
