/*
 * Reads the text fields of a multipart form out of a request body already held in memory.
 * MultipartFormValues takes the boundary from the Content-Type header, then walks the body from
 * delimiter to delimiter, using HeaderParam on each part's headers to decide whether its content
 * is kept. A malformed part ends the walk with nullopt, discarding the fields gathered so far.
 */
#include "platform/http/multipart.hpp"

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
  std::size_t semi = header.find(';');
  // What precedes the first ";" (the media type or disposition) is skipped. `semi` is advanced
  // before the test below, so its `continue` moves on to the next parameter.
  while (semi != std::string_view::npos) {
    header = header.substr(semi + 1);
    semi = header.find(';');
    std::string_view part = Trim(header.substr(0, semi));
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || !EqualsIgnoreCase(Trim(part.substr(0, eq)), key)) continue;
    std::string_view value = Trim(part.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Values> MultipartFormValues(const Request& request) {
  std::string_view type = request.headers.Get("Content-Type");
  if (!EqualsIgnoreCase(Trim(type.substr(0, type.find(';'))), "multipart/form-data")) {
    return std::nullopt;
  }
  auto boundary = HeaderParam(type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  std::string_view body = request.body;

  // Text before the first delimiter is ignored.
  std::size_t at = body.find(delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  body = body.substr(at + delimiter.size());
  Values values;
  while (true) {
    // Whatever follows the closing delimiter is not looked at; a form without text fields gives an
    // empty map, not nullopt.
    if (body.starts_with("--")) return values;  // closing delimiter
    if (!body.starts_with("\r\n")) return std::nullopt;
    body.remove_prefix(2);
    std::size_t head_end = body.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return std::nullopt;
    std::string_view head = body.substr(0, head_end);
    body = body.substr(head_end + 4);
    // The line break before a delimiter belongs to the delimiter, so "hi\r\n--X" gives "hi" and
    // breaks inside the content stay. An empty field matches at 0.
    std::size_t next = body.find("\r\n" + delimiter);
    if (next == std::string_view::npos) return std::nullopt;
    std::string_view content = body.substr(0, next);
    body = body.substr(next + 2 + delimiter.size());

    std::optional<std::string> name;
    bool is_file = false;
    while (!head.empty()) {
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (!EqualsIgnoreCase(Trim(line.substr(0, colon)), "Content-Disposition")) continue;
      std::string_view disposition = line.substr(colon + 1);
      name = HeaderParam(disposition, "name");
      is_file = HeaderParam(disposition, "filename").has_value();
    }
    // A part with a filename, even an empty one, counts as a file; a part without a name is
    // dropped without failing the form.
    if (name && !is_file) values[*name].emplace_back(content);
  }
}

}  // namespace orv::platform::http
