/*
 * Checks an upstream request and writes it as HTTP/1.1 text: the request head, the CONNECT that
 * opens a tunnel through a proxy, and the chunk that ends a chunked body. The two head writers
 * copy names and values as they are, so a request has to pass RefusedRequest before it reaches
 * them. A plain request through a proxy carries the proxy's credentials in its own head, while one
 * over TLS leaves them to the CONNECT.
 */
#include "platform/http/client/upstream_request_head.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/http/message/field_syntax.hpp"
#include "platform/http/message/head_text.hpp"

namespace orv::platform::http::detail {

namespace {

// These two fields are written from the body really sent; a caller's copy beside them could
// contradict it.
bool IsFramingField(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding");
}

// Brackets keep the colons of an IPv6 address apart from the port: "::1" and 8080 give
// "[::1]:8080". The host is expected without brackets.
std::string Authority(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// For these methods an empty body is still announced, as "Content-Length: 0". The match is exact,
// as method names are case-sensitive.
bool NeedsLength(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

// Returns the first reason found for not sending the request, or nothing when it may go.
std::optional<std::string> RefusedRequest(const UpstreamRequest& request) {
  if (!IsHttpVisible(request.host) || request.host.find('/') != std::string::npos) {
    return "request not sent: malformed host";
  }
  if (request.port <= 0 || request.port > 65535) return "request not sent: malformed port";
  if (!IsHttpToken(request.method)) return "request not sent: malformed method";
  if (!IsHttpVisible(request.target)) return "request not sent: malformed target";
  for (const auto& field : request.headers.All()) {
    if (!IsHttpToken(field.name) || !IsHttpFieldValue(field.value)) {
      // The message names the field but leaves out its value, which may be a credential.
      return "request not sent: malformed header " + std::string(field.name);
    }
  }
  if (request.proxy) {
    if (!IsHttpVisible(request.proxy->host) || request.proxy->port <= 0 ||
        request.proxy->port > 65535 || !IsHttpFieldValue(request.proxy->authorization)) {
      return "request not sent: malformed proxy";
    }
  }
  // A whole body is measured by its own size, so a second length could only disagree with it.
  if (!request.streamed_body && request.body_length) {
    return "request not sent: a body length is for streamed bodies";
  }
  return std::nullopt;
}

// Leaves out the port when it is the scheme's own: with TLS, 443 gives "example.com" and 8443
// gives "example.com:8443".
std::string HostHeaderValue(const UpstreamRequest& request) {
  const int scheme_port = request.tls ? 443 : 80;
  if (request.port == scheme_port) {
    return request.host.find(':') != std::string::npos ? "[" + request.host + "]" : request.host;
  }
  return Authority(request.host, request.port);
}

std::string RequestHead(const UpstreamRequest& request) {
  std::string out;
  WriteRequestHead(out, request);
  return out;
}

// Replaces what `out` held and returns whether the first Connection field says "close", in any
// letter case.
bool WriteRequestHead(std::string& out, const UpstreamRequest& request) {
  // One look at the names, told apart by their length before their letters: is there a Host,
  // and what does the first Connection say.
  bool has_host = false;
  bool connection_seen = false;
  bool asks_close = false;
  for (const auto& field : request.headers.All()) {
    if (field.name.size() == 4) {
      has_host = has_host || EqualsIgnoreCase(field.name, "Host");
    } else if (field.name.size() == 10 && !connection_seen &&
               EqualsIgnoreCase(field.name, "Connection")) {
      connection_seen = true;
      asks_close = EqualsIgnoreCase(field.value, "close");
    }
  }
  // Through a forward proxy a plain request names its upstream in absolute form.
  const bool absolute = request.proxy && !request.tls;
  const std::string host_value = absolute || !has_host ? HostHeaderValue(request) : std::string();
  // Only a head that the proxy itself reads gets the credentials, and a field set by the caller
  // wins over them.
  const bool proxy_authorization = absolute && !request.proxy->authorization.empty() &&
                                   !request.headers.Has("Proxy-Authorization");
  // The framing of the body actually sent: a length, chunks, or none.
  std::optional<std::uint64_t> length;
  // A streamed body of unknown length goes in chunks. An empty GET gets neither field, an empty
  // POST a length of 0.
  const bool chunked = request.streamed_body && !request.body_length;
  if (request.streamed_body) {
    length = request.body_length;
  } else if (!request.body.empty() || NeedsLength(request.method)) {
    length = request.body.size();
  }
  // Room for all of it at most (the framing fields given are left out), written in place.
  std::size_t bytes = request.method.size() + 1 + request.target.size() + 11 + 2;
  if (absolute) bytes += 7 + host_value.size();
  if (!has_host) bytes += FieldBytes("Host", host_value);
  for (const auto& field : request.headers.All()) bytes += FieldBytes(field.name, field.value);
  if (proxy_authorization) bytes += FieldBytes("Proxy-Authorization", request.proxy->authorization);
  if (length) bytes += kContentLengthBytes;
  if (chunked) bytes += FieldBytes("Transfer-Encoding", "chunked");
  // Growing the string would otherwise copy old text that is about to be overwritten.
  out.clear();
  // Writes straight into the buffer, so each field written here must also be counted above. The
  // returned count, which may be smaller, becomes the string's length.
  out.resize_and_overwrite(bytes, [&](char* data, std::size_t) {
    char* at = PutBytes(data, request.method);
    *at++ = ' ';
    if (absolute) at = PutBytes(PutBytes(at, "http://"), host_value);
    at = PutBytes(PutBytes(at, request.target), " HTTP/1.1\r\n");
    if (!has_host) at = PutField(at, "Host", host_value);
    for (const auto& field : request.headers.All()) {
      if (!IsFramingField(field.name)) at = PutField(at, field.name, field.value);
    }
    if (proxy_authorization) at = PutField(at, "Proxy-Authorization", request.proxy->authorization);
    if (length) at = PutContentLength(at, *length);
    if (chunked) at = PutField(at, "Transfer-Encoding", "chunked");
    at = PutBytes(at, "\r\n");
    return static_cast<std::size_t>(at - data);
  });
  return asks_close;
}

// Needs `request.proxy` to be set. The port is always written, even 443.
std::string ConnectRequest(const UpstreamRequest& request) {
  const std::string authority = Authority(request.host, request.port);
  std::string out = "CONNECT " + authority + " HTTP/1.1\r\n";
  AppendField(out, "Host", authority);
  if (!request.proxy->authorization.empty()) {
    AppendField(out, "Proxy-Authorization", request.proxy->authorization);
  }
  out.append("\r\n");
  return out;
}

// Without trailers this is "0\r\n\r\n".
std::string LastChunk(const Headers& trailers) {
  std::string out = "0\r\n";
  for (const auto& field : trailers.All()) {
    // Unfit trailers are skipped, not reported: this is the end of the body, too late to refuse
    // the request.
    if (!IsHttpToken(field.name) || !IsHttpFieldValue(field.value) || IsFramingField(field.name)) continue;
    AppendField(out, field.name, field.value);
  }
  out.append("\r\n");
  return out;
}

}  // namespace orv::platform::http::detail
