#pragma once
// Shared libcurl helpers of this folder (not for use outside it).
#include <curl/curl.h>

#include <memory>

namespace orv::platform::curl {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

inline void Append(Slist& list, const char* item) { list.reset(curl_slist_append(list.release(), item)); }

}  // namespace orv::platform::curl
