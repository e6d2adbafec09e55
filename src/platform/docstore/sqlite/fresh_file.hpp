#pragma once
// A new database file made whole before it takes its name. Switching a new file to WAL and
// committing its first table waits for the disk seven times (the rollback journal, the file,
// their directory, then the log and its directory); nothing can be lost in a file that holds
// nothing yet, so it is written aside without those waits, synced once, and moved to its name,
// which is synced in its directory: two waits.
#include <string>

#include "lib/errors/error.hpp"

namespace orv::platform::docstore::sqlite {

// Makes the database file `path` in WAL mode holding what `schema` (SQL) creates. True when it
// was made; false when a file was at `path` already, or another opener put one there first
// (theirs is kept). A crash on the way leaves no file at `path`: at most one aside, named
// "<path>.new.<pid>.<n>", which nothing opens. An error when the file could not be made or
// moved; the opening that follows then reports what is wrong with the place.
Result<bool> CreateDatabaseFile(const std::string& path, const std::string& schema);

// Removes what creations of `path` cut short by a crash left aside ("<path>.new.<pid>.<n>" and
// its journal, log and shared memory) where process <pid> no longer runs. A running process's
// files stay: it may be making one now. Files that cannot be read or removed are left as they
// are; nothing opens them.
void RemoveLeftoversOfEndedCreations(const std::string& path);

}  // namespace orv::platform::docstore::sqlite
