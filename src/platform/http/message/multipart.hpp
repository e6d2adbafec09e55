#pragma once
// "multipart/form-data" bodies: text fields and file parts.
//
//   auto form = ParseMultipartForm(request);      // Result<MultipartForm>
//   form->values["name"]                           // text fields, values in body order
//   form->files["upload"][0].content               // file parts of a field, in body order
//   auto bytes = OneMultipartFile(request);        // an upload of exactly one file
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::platform::http {

// Bytes of part content a form may hold in all; the whole body is in memory already, so a
// larger form is refused rather than spilled anywhere.
inline constexpr std::size_t kMultipartMemoryLimit = 32u << 20;  // 32 MiB

// A part that names a file name (an empty one included).
struct MultipartFile {
  std::string field;     // the form field's name
  std::string filename;  // as sent; never used as a path
  Headers headers;       // the part's own headers ("Content-Type", ...)
  std::string content;
};

struct MultipartForm {
  Values values;                                            // text fields
  std::map<std::string, std::vector<MultipartFile>> files;  // file fields
};

// Error texts of ParseMultipartForm.
inline constexpr std::string_view kNotMultipart = "request Content-Type isn't multipart/form-data";
inline constexpr std::string_view kMalformedMultipart = "multipart: malformed body";
inline constexpr std::string_view kMultipartTooLarge = "multipart: message too large";

// The fields and files of a multipart form. Errors: the request is no multipart form, its
// body is malformed, or its parts hold more than `memory_limit` bytes.
Result<MultipartForm> ParseMultipartForm(const Request& request,
                                         std::size_t memory_limit = kMultipartMemoryLimit);

// The text fields of a multipart form, each with its values in body order; nullopt when the
// request is no multipart form or its body is malformed.
std::optional<Values> MultipartFormValues(const Request& request);

// Error texts of OneMultipartFile, besides those of ParseMultipartForm.
inline constexpr std::string_view kMultipartTextValues =
    "unexpected multipart values (no filenames)";
inline constexpr std::string_view kNoMultipartFile = "no multipart file";
inline constexpr std::string_view kTooManyMultipartFiles = "too many multipart files";
inline constexpr std::string_view kDuplicateMultipartFiles = "found duplicate filenames";

// The content of the single file of a form that holds one file and nothing else. The field's
// name and the file's name are not looked at.
Result<std::string> OneMultipartFile(const Request& request,
                                     std::size_t memory_limit = kMultipartMemoryLimit);

}  // namespace orv::platform::http
