/*
 * Splits a "multipart/form-data" body into text values and file parts in one forward pass, then
 * offers two narrower readings of that result. ParseMultipartForm walks a view of the request's
 * body from delimiter to delimiter, and part content is copied only when it is stored in the form.
 * MultipartFormValues and OneMultipartFile both run that parse and move what they need out of the
 * form it returns.
 */
#include "platform/http/message/multipart.hpp"

#include <string>
#include <string_view>

namespace orv::platform::http {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key` among the ";"-separated parameters of a header value, unquoted.
std::optional<std::string> HeaderParam(std::string_view header, std::string_view key) {
  // Text before the first ";" is the header's main value and is never matched as a parameter.
  std::size_t semi = header.find(';');
  while (semi != std::string_view::npos) {
    header = header.substr(semi + 1);
    // The next ";" is found before any `continue`, so skipping a parameter still advances the
    // loop.
    semi = header.find(';');
    std::string_view part = Trim(header.substr(0, semi));
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || !EqualsIgnoreCase(Trim(part.substr(0, eq)), key)) continue;
    std::string_view value = Trim(part.substr(eq + 1));
    // The size check keeps a lone quote as it is; without it, `size() - 2` would wrap around. `""`
    // becomes an empty string, which still counts as present.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

Headers PartHeaders(std::string_view head) {
  Headers headers;
  while (!head.empty()) {
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    // With no line break left, the line is the whole rest and the head becomes empty, which ends
    // the loop.
    head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return headers;
}

}  // namespace

Result<MultipartForm> ParseMultipartForm(const Request& request, std::size_t memory_limit) {
  std::string_view type = request.headers.Get("Content-Type");
  if (!EqualsIgnoreCase(Trim(type.substr(0, type.find(';'))), "multipart/form-data")) {
    return Fail(std::string(kNotMultipart), ErrorKind::kInvalidArgument);
  }
  auto malformed = [] {
    return Fail(std::string(kMalformedMultipart), ErrorKind::kInvalidArgument);
  };
  auto boundary = HeaderParam(type, "boundary");
  if (!boundary || boundary->empty()) return malformed();
  const std::string delimiter = "--" + *boundary;
  // The line break before a delimiter belongs to the delimiter, so "abc\r\n--b" gives the content
  // "abc".
  const std::string next_delimiter = "\r\n" + delimiter;
  std::string_view body = request.body;

  std::size_t at = body.find(delimiter);
  if (at == std::string_view::npos) return malformed();
  body = body.substr(at + delimiter.size());
  MultipartForm form;
  std::size_t held = 0;
  while (true) {
    // Each round starts just past a delimiter: "--" ends the form and whatever follows is ignored,
    // while a line break opens another part.
    if (body.starts_with("--")) return form;  // closing delimiter
    if (!body.starts_with("\r\n")) return malformed();
    body.remove_prefix(2);
    std::size_t head_end = body.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return malformed();
    Headers headers = PartHeaders(body.substr(0, head_end));
    body = body.substr(head_end + 4);
    std::size_t next = body.find(next_delimiter);
    if (next == std::string_view::npos) return malformed();
    std::string_view content = body.substr(0, next);
    body = body.substr(next + next_delimiter.size());

    // Every part counts, even one skipped below for having no name; a total equal to the limit
    // still passes.
    held += content.size();
    if (held > memory_limit)
      return Fail(std::string(kMultipartTooLarge), ErrorKind::kInvalidArgument);
    std::string_view disposition = headers.Get("Content-Disposition");
    auto name = HeaderParam(disposition, "name");
    if (!name) continue;  // not a form field
    if (auto filename = HeaderParam(disposition, "filename")) {
      // HeaderParam returned copies, so the name and file name stay valid when the headers that
      // `disposition` points into are moved away.
      form.files[*name].push_back({.field = *name,
                                   .filename = std::move(*filename),
                                   .headers = std::move(headers),
                                   .content = std::string(content)});
    } else {
      form.values[*name].emplace_back(content);
    }
  }
}

std::optional<Values> MultipartFormValues(const Request& request) {
  // The default memory limit applies here, and a form over it also gives nullopt.
  auto form = ParseMultipartForm(request);
  if (!form) return std::nullopt;
  return std::move(form->values);
}

Result<std::string> OneMultipartFile(const Request& request, std::size_t memory_limit) {
  auto form = ParseMultipartForm(request, memory_limit);
  if (!form) return std::unexpected(form.error());
  if (!form->values.empty())
    return Fail(std::string(kMultipartTextValues), ErrorKind::kInvalidArgument);
  if (form->files.empty()) return Fail(std::string(kNoMultipartFile), ErrorKind::kInvalidArgument);
  // The map has one entry per field name, so this catches files under different fields; the check
  // below catches several under one field.
  if (form->files.size() > 1)
    return Fail(std::string(kTooManyMultipartFiles), ErrorKind::kInvalidArgument);
  auto& files = form->files.begin()->second;
  if (files.size() > 1)
    return Fail(std::string(kDuplicateMultipartFiles), ErrorKind::kInvalidArgument);
  return std::move(files.front().content);
}

}  // namespace orv::platform::http
