// Build step: renders the GraphQL schema's source files into the one text the server embeds.
//
//   orv_schema_render OUT_FILE INDEX_FILE SHOWN_DIR
//
// SHOWN_DIR is the directory name the "#file: " lines show for the index file's directory.
#include <fstream>
#include <iostream>

#include "platform/graphql/schema.hpp"
#include "platform/graphql/schema_files.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " OUT_FILE INDEX_FILE SHOWN_DIR\n";
    return 2;
  }
  auto text = orv::platform::graphql::RenderSchemaFiles(argv[2], argv[3]);
  if (!text) {
    std::cerr << "schema render: " << text.error().message << "\n";
    return 1;
  }
  // A schema the engine cannot build must not reach the binary.
  if (auto schema = orv::platform::graphql::Schema::Parse(*text); !schema) {
    std::cerr << "schema render: " << schema.error().message << "\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << *text;
  if (!out.flush()) {
    std::cerr << "schema render: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
