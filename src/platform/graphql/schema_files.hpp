#pragma once
// A schema kept as several files: an index file that pulls in others with lines
//   #import "types.graphql"        (a file-name pattern, "*" and "?" allowed, relative to the
//                                   importing file's directory)
// rendered depth first into one text: each file's part is "#file: " and its shown path, a
// blank line, and its lines without the import lines; two line breaks come before the part of
// each imported file. A file reached a second time fails with "file forms import cycle: ".
//
// The shown path of a file is `shown_dir` joined with the file's path relative to the index
// file's directory ("../graphql" gives "#file: ../graphql/index.graphql").
#include <filesystem>
#include <string>

#include "lib/errors/error.hpp"

namespace orv::platform::graphql {

Result<std::string> RenderSchemaFiles(const std::filesystem::path& index_file,
                                      const std::string& shown_dir);

}  // namespace orv::platform::graphql
