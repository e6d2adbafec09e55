/*
 * Passes the process arguments to orv::cli::Start and exits with its result.
 */
#include "cli/start.hpp"

int main(int argc, char** argv) { return orv::cli::Start(argc, argv); }
