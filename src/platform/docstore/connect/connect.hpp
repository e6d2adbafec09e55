#pragma once
// Choosing and opening an engine from a store URL:
//   mongodb://host[:port][,host...]/database?options   a MongoDB deployment (libmongoc, in a
//                                                       module opened on the first such URL)
//   mongodb+srv://cluster.example.com/database          the same, hosts from DNS SRV records
//   embedded:<directory>                                the embedded engine: one SQLite file
//                                                       per database in <directory>
// The embedded URL names no database; its default database is "orv" (<directory>/orv.db).
#include <memory>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/docstore/connect_options.hpp"
#include "platform/docstore/store.hpp"

namespace orv::platform::docstore {

// Parses without connecting; a bad URL gives the parser's error text.
Result<ParsedUrl> ParseUrl(std::string_view url);

// Opens the engine the URL names and checks that it answers (a MongoDB deployment within
// the connect time-out). Errors of unreachable servers are connection errors.
Result<std::shared_ptr<Client>> Connect(std::string_view url, const ConnectOptions& options);

}  // namespace orv::platform::docstore
