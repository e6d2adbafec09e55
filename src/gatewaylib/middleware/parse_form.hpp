#pragma once
// The form of a request read so that its body stays whole for the steps after it and for the
// upstream: a streamed url-encoded body is read into the request and its stream dropped, so
// the request then carries the same bytes as a body read whole.
#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::middleware {

// Reads a streamed "application/x-www-form-urlencoded" body (with or without parameters) whole
// and parses the form (`request.PostForm()`); other bodies are left as they are. Waits for the
// body: on a worker only, before the first PostForm of the request. An error carries the
// stream's code (413 past the body limit, kConnectionLost when the client went); the step
// answers with it, since the body cannot be read again.
Status parseForm(platform::http::Request& request);

// Whether parseForm would wait for the body: a streamed url-encoded body not read yet.
bool FormBodyPending(const platform::http::Request& request);

}  // namespace orv::gatewaylib::middleware
