#pragma once

namespace orv::cli {
// The program's entry: builds the command line, runs a maintenance command or starts the server.
int Start(int argc, char** argv);
}  // namespace orv::cli
