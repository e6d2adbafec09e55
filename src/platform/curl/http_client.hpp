#pragma once
// Outgoing HTTP(S) requests through libcurl, each with a time limit.
//
//   HttpRequest req{.method = "POST", .url = url, .body = FormEncode({{"a", "1"}})};
//   req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
//   auto resp = Perform(req);   // Result<HttpResponse>: any status is a response
//
//   auto page = Get(url);       // a plain GET that follows redirects, shorter time limits
//
// Only a failure to get an answer at all (refused, timed out, TLS failure, too many
// redirects) is an error; one that ran out of time has the kind kTimeout, and one that broke
// off after the status line, while the body was read, the kind kConnectionLost (so has one
// whose body is longer than the request keeps, unless it asks for the body to be cut).
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::curl {

using Header = std::pair<std::string, std::string>;

// The most of a response body that is kept. A caller that reads the body fails beyond it
// rather than read a cut one; a caller that only logs or ignores the answer keeps
// kUnreadBodyKept and cuts the rest. Either way the connection is closed there, not read on.
inline constexpr std::size_t kMaxResponseBody = std::size_t{64} << 20;
inline constexpr std::size_t kUnreadBodyKept = std::size_t{4} << 10;
enum class BodyOverLimit { kFail, kCut };

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // a header with an empty value is sent empty
  // Headers that libcurl adds of its own accord (such as a form Content-Type for a body) and
  // that are not to be sent.
  std::vector<std::string> removed_headers;
  std::string body;
  // HTTP basic authentication when `basic_user` is not empty.
  std::string basic_user;
  std::string basic_password;
  std::chrono::milliseconds timeout{30000};          // the whole exchange
  std::chrono::milliseconds connect_timeout{10000};  // reaching the server
  // Redirects followed (to http and https only); 0 answers with the redirect itself.
  long max_redirects = 0;
  // Connect straight to the server, whatever proxy the environment names.
  bool no_proxy = false;
  // Accept any certificate of an https server (only where the caller's settings say so).
  bool insecure_skip_verify = false;
  // https: the authorities that sign the server's certificate (a PEM file, a folder of them;
  // the system's when both are empty), and a client certificate with its key (PEM files).
  std::string ca_file;
  std::string ca_path;
  std::string client_cert_file;
  std::string client_key_file;
  // https: the name the server's certificate must carry and that is sent as the server name,
  // when it differs from the URL's host (the connection still goes to the URL's host).
  std::string tls_server_name;
  // What is kept of the response body, and what happens to a longer one.
  std::size_t max_body = kMaxResponseBody;
  BodyOverLimit over_limit = BodyOverLimit::kFail;
};

struct HttpResponse {
  long status = 0;
  // Code and reason of the final status line, as in "404 Not Found"; the standard reason
  // stands in when the server sent none.
  std::string status_text;
  std::vector<Header> headers;  // as received, names as the server wrote them
  std::string body;
  // The body was longer than the request's max_body and `body` holds its beginning only.
  bool body_cut = false;
};

// Failures read "<METHOD> <url>: <reason>".
Result<HttpResponse> Perform(const HttpRequest& request);

// The requests sent at once, each with its own time limits, over connections this thread keeps
// open from one call to the next (one pool per thread): calls that go to the same server again
// and again (the gateways' control API) reuse a connection instead of opening one each time.
// The results in the requests' order, each as Perform gives it.
std::vector<Result<HttpResponse>> PerformAll(std::span<const HttpRequest> requests);

// A GET following up to 10 redirects, 5 s to connect and 15 s in all; failures read
// `Get "<url>": <reason>`.
Result<HttpResponse> Get(const std::string& url);

// Whether `url` is an absolute http or https URL with a host, as a target of Perform should
// be; errors read `parse "<url>": <reason>`.
Status CheckWebUrl(std::string_view url);

// application/x-www-form-urlencoded text of the fields, in the order given.
std::string FormEncode(const std::vector<Header>& fields);

}  // namespace orv::platform::curl
