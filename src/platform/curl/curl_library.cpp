#include "platform/curl/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "lib/log/logger.hpp"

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
curl_slist* NoSlistAppend(curl_slist*, const char*) { return nullptr; }
void NoSlistFreeAll(curl_slist*) {}
CURLU* NoUrl() { return nullptr; }
void NoUrlCleanup(CURLU*) {}
CURLUcode NoUrlSet(CURLU*, CURLUPart, const char*, unsigned int) { return CURLUE_BAD_HANDLE; }
CURLUcode NoUrlGet(CURLU*, CURLUPart, char**, unsigned int) { return CURLUE_BAD_HANDLE; }
const char* NoUrlStrerror(CURLUcode) { return UnavailableReason().c_str(); }
void NoFree(void*) {}

CurlFunctions Unavailable() {
  return {.global_init = NoGlobalInit,
          .easy_init = NoEasyInit,
          .easy_setopt = NoEasySetopt,
          .easy_getinfo = NoEasyGetinfo,
          .easy_perform = NoEasyPerform,
          .easy_strerror = NoEasyStrerror,
          .easy_cleanup = NoEasyCleanup,
          .slist_append = NoSlistAppend,
          .slist_free_all = NoSlistFreeAll,
          .url = NoUrl,
          .url_cleanup = NoUrlCleanup,
          .url_set = NoUrlSet,
          .url_get = NoUrlGet,
          .url_strerror = NoUrlStrerror,
          .free = NoFree};
}

template <class F>
bool Find(void* library, const char* name, F& into, std::string& missing) {
  into = reinterpret_cast<F>(dlsym(library, name));
  if (!into && missing.empty()) missing = name;
  return into != nullptr;
}

}  // namespace

Result<CurlFunctions> LoadCurlFunctions(const char* library) {
  // Opened for the life of the process: handles and callbacks may outlive any one user.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Fail(std::string("cannot open ") + library + ": " + (why ? why : "unknown reason"),
                ErrorKind::kUnavailable);
  }
  CurlFunctions f{};
  std::string missing;
  Find(handle, "curl_global_init", f.global_init, missing);
  Find(handle, "curl_easy_init", f.easy_init, missing);
  Find(handle, "curl_easy_setopt", f.easy_setopt, missing);
  Find(handle, "curl_easy_getinfo", f.easy_getinfo, missing);
  Find(handle, "curl_easy_perform", f.easy_perform, missing);
  Find(handle, "curl_easy_strerror", f.easy_strerror, missing);
  Find(handle, "curl_easy_cleanup", f.easy_cleanup, missing);
  Find(handle, "curl_slist_append", f.slist_append, missing);
  Find(handle, "curl_slist_free_all", f.slist_free_all, missing);
  Find(handle, "curl_url", f.url, missing);
  Find(handle, "curl_url_cleanup", f.url_cleanup, missing);
  Find(handle, "curl_url_set", f.url_set, missing);
  Find(handle, "curl_url_get", f.url_get, missing);
  Find(handle, "curl_url_strerror", f.url_strerror, missing);
  Find(handle, "curl_free", f.free, missing);
  if (!missing.empty()) {
    dlclose(handle);
    return Fail(std::string(library) + " has no function " + missing, ErrorKind::kUnavailable);
  }
  return f;
}

const CurlFunctions& Curl() {
  static const CurlFunctions functions = [] {
    auto loaded = LoadCurlFunctions(kCurlLibrary);
    if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return *loaded;
    UnavailableReason() = "libcurl is not available: " +
                          (loaded ? std::string("its initialisation failed") : loaded.error().message);
    log::Get().WithField("prefix", "curl").Error(UnavailableReason());
    return Unavailable();
  }();
  return functions;
}

}  // namespace orv::platform::curl
