/*
 * Performs one blocking GET on a libcurl easy handle that lives for a single call. While the
 * transfer runs, libcurl calls back on the same thread: body bytes go into the response, and the
 * reason phrase of the latest status line into a local string. Afterwards the status text is put
 * together from the code and that phrase, or from a small table when the server sent none.
 */
#include "platform/httpclient/http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace orv::platform::httpclient {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl aborts the transfer when the callback returns anything but the number of bytes it was
// given.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the last status line (a redirect starts a new one).
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto* reason = static_cast<std::string*>(user);
    reason->clear();
    // In "HTTP/1.1 404 Not Found" the first space precedes the code and the second follows it,
    // which leaves "Not Found". A line without a second space, such as "HTTP/1.1 200", leaves the
    // reason empty.
    auto first = line.find(' ');
    if (first != std::string_view::npos) {
      auto second = line.find(' ', first + 1);
      if (second != std::string_view::npos) {
        auto text = line.substr(second + 1);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
        reason->assign(text);
      }
    }
  }
  return size * count;
}

}  // namespace

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

Result<GetResponse> Get(const std::string& url, const GetOptions& options) {
  GlobalInit();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("could not start an HTTP request");
  GetResponse response;
  std::string reason;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time limits, which would disturb a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to the same two schemes, so an answer cannot steer the request to a local
  // file or another protocol.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reason);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // The buffer holds the detailed message when libcurl wrote one; otherwise the general text for
    // the code is used.
    std::string text = error_text[0] ? error_text : curl_easy_strerror(rc);
    return Fail("Get \"" + url + "\": " + text);
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  response.status = static_cast<int>(code);
  // HTTP/2 carries no reason phrase, so 404 becomes "404 Not Found" from the table. A code the
  // table lacks stays bare, as in "299", without a trailing space.
  if (reason.empty()) reason = std::string(ReasonPhrase(response.status));
  response.status_text = std::to_string(code);
  if (!reason.empty()) response.status_text += " " + reason;
  return response;
}

}  // namespace orv::platform::httpclient
