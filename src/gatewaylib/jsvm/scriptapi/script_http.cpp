/*
 * Turns a script's JSON description of HTTP calls into requests, sends them and writes the replies
 * back as JSON. MakeHttpRequest sends one call through Send, which uses the installed transport if
 * there is one, while BatchRequest goes straight to libcurl for each of its entries. Both check
 * the URL before sending and cut their timeouts to the time the caller allows. The installed
 * transport is the only state shared between calls, and it is swapped atomically.
 */
#include "gatewaylib/jsvm/scriptapi/script_http.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_writer.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using platform::curl::HttpRequest;
using platform::curl::HttpResponse;

// Either setting is enough to turn verification off. Both pointers are checked because a heap
// without a host has neither, and the event handlers' VM has no API.
bool SkipVerify(const ScriptHost& host) {
  if (host.config != nullptr && host.config->ProxySSLInsecureSkipVerify) return true;
  return host.spec != nullptr && host.spec->def().Proxy.Transport.SSLInsecureSkipVerify;
}

// A response's headers as name -> list of values, names in their canonical spelling.
record::OrderedJson HeaderLists(const std::vector<platform::curl::Header>& headers) {
  // Spellings of one name are merged: "set-cookie: a" and "Set-Cookie: b" become "Set-Cookie":
  // ["a", "b"]. Names come out sorted, values in the order they arrived.
  std::map<std::string, std::vector<std::string>> lists;
  for (const auto& [name, value] : headers) {
    lists[request::CanonicalHeaderKey(name)].push_back(value);
  }
  record::OrderedJson out = record::OrderedJson::object();
  for (auto& [name, values] : lists) out[name] = std::move(values);
  return out;
}

// libcurl takes a timeout of 0 as no limit, so a spent or overdrawn limit, say 0 or -20 ms,
// becomes 1 ms.
std::chrono::milliseconds AtLeastOne(std::chrono::milliseconds limit) {
  return std::max(limit, std::chrono::milliseconds(1));
}

// Calls load their own shared pointer from here, so a transport replaced during a call lives until
// that call ends.
std::atomic<std::shared_ptr<const ScriptTransport>>& Transport() {
  static std::atomic<std::shared_ptr<const ScriptTransport>> installed;
  return installed;
}

// The call through the installed transport, else straight out through libcurl.
Result<HttpResponse> Send(const ScriptHost& host, const HttpRequest& out) {
  // Checked ahead of the choice below, so that the installed transport and libcurl are held to the
  // same URL rule.
  if (auto checked = platform::curl::CheckWebUrl(out.url); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto transport = Transport().load()) return (*transport)(host, out);
  return platform::curl::Perform(out);
}

}  // namespace

void SetScriptTransport(ScriptTransport transport) {
  // An empty function is stored as null, which sends calls back to libcurl; stored as it is, it
  // would throw when called.
  Transport().store(transport ? std::make_shared<const ScriptTransport>(std::move(transport))
                              : nullptr);
}

std::string RequestBody(const OrvJSHttpRequest& request) {
  // "Body" wins and the form is then ignored. Without it, a form of b=2 and a=1 is sent as
  // "a=1&b=2".
  if (!request.Body.empty()) return request.Body;
  std::vector<platform::curl::Header> fields(request.FormData.begin(), request.FormData.end());
  return platform::curl::FormEncode(fields);  // std::map: names in sorted order
}

std::optional<std::string> MakeHttpRequest(const ScriptHost& host, std::string_view text,
                                           std::chrono::milliseconds limit) {
  // A script that passes undefined, or no argument, arrives as this text. It is answered quietly
  // instead of being logged as broken JSON.
  if (text == "undefined") return std::nullopt;
  OrvJSHttpRequest in;
  if (auto decoded = record::FromJson(text, in); !decoded) {
    host.log.WithError(decoded.error().message)
        .Error("JSVM: Failed to deserialise HTTP Request object");
    return std::nullopt;
  }
  HttpRequest out;
  out.method = in.Method.empty() ? "GET" : in.Method;
  // The two parts are joined as they stand, so the slash between them has to come from one of
  // them.
  out.url = in.Domain + in.Resource;
  for (const auto& [name, value] : in.Headers) {
    out.headers.emplace_back(request::CanonicalHeaderKey(name), value);
  }
  out.headers.emplace_back("Connection", "close");
  out.body = RequestBody(in);
  out.insecure_skip_verify = SkipVerify(host);
  out.timeout = AtLeastOne(limit);
  // The connect timeout is only ever lowered: with 200 ms left, connecting may take no longer than
  // 200 ms.
  out.connect_timeout = std::min(out.connect_timeout, out.timeout);
  auto response = Send(host, out);
  // Only the lack of a response counts as failure here; the status of one that came is handed to
  // the script unjudged.
  if (!response) {
    host.log.WithError(response.error().message).Error("Request failed");
    return std::nullopt;
  }
  // Written by hand: the reply carries each field twice, in this order.
  record::OrderedJson reply;
  auto headers = HeaderLists(response->headers);
  reply["Code"] = response->status;
  reply["Body"] = response->body;
  reply["Headers"] = headers;
  reply["code"] = response->status;
  reply["body"] = response->body;
  reply["headers"] = headers;
  return record::DumpJson(reply);
}

std::optional<std::string> BatchRequest(const ScriptHost& host, std::string_view text,
                                        std::chrono::milliseconds limit) {
  host.log.Debug(std::string("Batch input is: ") + std::string(text));
  BatchRequestStructure batch;
  if (auto decoded = record::FromJson(text, batch); !decoded) {
    host.log.WithError(decoded.error().message).Error("Batch request error");
    return std::nullopt;
  }
  // Fixed once before the loop, so that the entries share it: with a limit of 5000 ms and a first
  // call of 4000 ms, the second gets about 1000 ms. Entries reached after the deadline still get 1
  // ms each.
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Run one after another: an order any parallel run could also have taken, within the one
  // time limit of the script's run.
  record::OrderedJson replies = record::OrderedJson::array();
  for (const auto& entry : batch.Requests) {
    HttpRequest out;
    out.method = entry.Method.empty() ? "GET" : entry.Method;
    out.url = entry.RelativeURL;
    // Names go out as the script spelled them, unlike in MakeHttpRequest.
    for (const auto& [name, value] : entry.Headers) out.headers.emplace_back(name, value);
    out.body = entry.Body;
    out.insecure_skip_verify = SkipVerify(host);
    out.timeout = AtLeastOne(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    out.connect_timeout = std::min(out.connect_timeout, out.timeout);
    record::OrderedJson reply;
    auto checked = platform::curl::CheckWebUrl(out.url);
    // A refused URL is turned into a failed result, so that it takes the same path as a failed
    // call and does not stop the batch.
    auto response = checked ? platform::curl::Perform(out) : Result<HttpResponse>(
                                                                std::unexpected(checked.error()));
    if (!response) {
      // A request that could not be made gives the all-empty reply in its place; why it failed
      // is the log's, never the script's.
      host.log.Error("Webhook request failed: " + response.error().message);
      reply["relative_url"] = "";
      reply["code"] = 0;
      reply["headers"] = nullptr;
      reply["body"] = "";
    } else {
      reply["relative_url"] = entry.RelativeURL;
      reply["code"] = response->status;
      reply["headers"] = HeaderLists(response->headers);
      reply["body"] = response->body;
    }
    // Each entry adds exactly one reply, so reply n belongs to request n. A failed entry has an
    // empty "relative_url" and can be matched by its position alone.
    replies.push_back(std::move(reply));
  }
  return record::DumpJson(replies);
}

}  // namespace orv::gatewaylib::jsvm
