#include "platform/curl/curl_library.hpp"

#include <string>

#include "lib/log/logger.hpp"
#include "platform/dynload/library.hpp"

namespace orv::platform::curl {
namespace {

// Why libcurl could not be opened, for the stand-ins' error texts.
std::string& UnavailableReason() {
  static std::string reason;
  return reason;
}

// The stand-ins used when libcurl cannot be opened: no handle, every call fails.
CURLcode NoGlobalInit(long) { return CURLE_FAILED_INIT; }
CURL* NoEasyInit() { return nullptr; }
CURLcode NoEasySetopt(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode NoEasyGetinfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
CURLcode NoEasyPerform(CURL*) { return CURLE_FAILED_INIT; }
const char* NoEasyStrerror(CURLcode) { return UnavailableReason().c_str(); }
void NoEasyCleanup(CURL*) {}
void NoEasyReset(CURL*) {}
curl_slist* NoSlistAppend(curl_slist*, const char*) { return nullptr; }
void NoSlistFreeAll(curl_slist*) {}
CURLU* NoUrl() { return nullptr; }
void NoUrlCleanup(CURLU*) {}
CURLUcode NoUrlSet(CURLU*, CURLUPart, const char*, unsigned int) { return CURLUE_BAD_HANDLE; }
CURLUcode NoUrlGet(CURLU*, CURLUPart, char**, unsigned int) { return CURLUE_BAD_HANDLE; }
const char* NoUrlStrerror(CURLUcode) { return UnavailableReason().c_str(); }
void NoFree(void*) {}
CURLM* NoMultiInit() { return nullptr; }
CURLMcode NoMultiCleanup(CURLM*) { return CURLM_BAD_HANDLE; }
// Serves both adding and removing a handle, which have the same signature.
CURLMcode NoMultiHandle(CURLM*, CURL*) { return CURLM_BAD_HANDLE; }
CURLMcode NoMultiSetopt(CURLM*, CURLMoption, ...) { return CURLM_BAD_HANDLE; }
CURLMcode NoMultiSocketAction(CURLM*, curl_socket_t, int, int*) { return CURLM_BAD_HANDLE; }
CURLMcode NoMultiTimeout(CURLM*, long*) { return CURLM_BAD_HANDLE; }
CURLMsg* NoMultiInfoRead(CURLM*, int*) { return nullptr; }

// Every field needs an entry here: one left out would be a null pointer, and calling it would
// crash instead of failing with an error code.
CurlFunctions Unavailable() {
  return {.global_init = NoGlobalInit,
          .easy_init = NoEasyInit,
          .easy_setopt = NoEasySetopt,
          .easy_getinfo = NoEasyGetinfo,
          .easy_perform = NoEasyPerform,
          .easy_strerror = NoEasyStrerror,
          .easy_cleanup = NoEasyCleanup,
          .easy_reset = NoEasyReset,
          .slist_append = NoSlistAppend,
          .slist_free_all = NoSlistFreeAll,
          .url = NoUrl,
          .url_cleanup = NoUrlCleanup,
          .url_set = NoUrlSet,
          .url_get = NoUrlGet,
          .url_strerror = NoUrlStrerror,
          .free = NoFree,
          .multi_init = NoMultiInit,
          .multi_cleanup = NoMultiCleanup,
          .multi_add_handle = NoMultiHandle,
          .multi_remove_handle = NoMultiHandle,
          .multi_setopt = NoMultiSetopt,
          .multi_socket_action = NoMultiSocketAction,
          .multi_timeout = NoMultiTimeout,
          .multi_info_read = NoMultiInfoRead};
}

}  // namespace

// Does not run curl_global_init; the caller must do so before using the other functions.
Result<CurlFunctions> LoadCurlFunctions(const char* library) {
  auto opened = dynload::Library::Open(library);
  if (!opened) return std::unexpected(opened.error());
  CurlFunctions f{};
  // Each name must go with its own field. The compiler cannot catch a swap between functions of
  // the same signature, such as curl_multi_add_handle and curl_multi_remove_handle.
  opened->Find("curl_global_init", f.global_init);
  opened->Find("curl_easy_init", f.easy_init);
  opened->Find("curl_easy_setopt", f.easy_setopt);
  opened->Find("curl_easy_getinfo", f.easy_getinfo);
  opened->Find("curl_easy_perform", f.easy_perform);
  opened->Find("curl_easy_strerror", f.easy_strerror);
  opened->Find("curl_easy_cleanup", f.easy_cleanup);
  opened->Find("curl_easy_reset", f.easy_reset);
  opened->Find("curl_slist_append", f.slist_append);
  opened->Find("curl_slist_free_all", f.slist_free_all);
  opened->Find("curl_url", f.url);
  opened->Find("curl_url_cleanup", f.url_cleanup);
  opened->Find("curl_url_set", f.url_set);
  opened->Find("curl_url_get", f.url_get);
  opened->Find("curl_url_strerror", f.url_strerror);
  opened->Find("curl_free", f.free);
  opened->Find("curl_multi_init", f.multi_init);
  opened->Find("curl_multi_cleanup", f.multi_cleanup);
  opened->Find("curl_multi_add_handle", f.multi_add_handle);
  opened->Find("curl_multi_remove_handle", f.multi_remove_handle);
  opened->Find("curl_multi_setopt", f.multi_setopt);
  opened->Find("curl_multi_socket_action", f.multi_socket_action);
  opened->Find("curl_multi_timeout", f.multi_timeout);
  opened->Find("curl_multi_info_read", f.multi_info_read);
  // The lookups above are not checked one by one; a missing function shows up here, and no partly
  // filled table is returned.
  if (auto found = opened->Complete(); !found) return std::unexpected(found.error());
  return f;
}

const CurlFunctions& Curl() {
  // Initialising a function-local static runs once even when several threads arrive together; the
  // others wait for it. Nothing called from this lambda may call Curl itself, since re-entering
  // the initialisation is undefined behaviour. A failure is kept too: there is no second attempt
  // until the process restarts.
  static const CurlFunctions functions = [] {
    auto loaded = LoadCurlFunctions(kCurlLibrary);
    // The order matters: global_init may be called only through a table that loaded.
    if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return *loaded;
    UnavailableReason() = "libcurl is not available: " +
                          (loaded ? std::string("its initialisation failed") : loaded.error().message);
    log::Get().WithField("prefix", "curl").Error(UnavailableReason());
    return Unavailable();
  }();
  return functions;
}

}  // namespace orv::platform::curl
