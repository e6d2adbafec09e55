#pragma once
// The MongoDB engine is a module (a shared object) that connect.cpp opens only when a store URL
// names a MongoDB deployment: libmongoc, the libraries it brings (SASL and its plug-ins,
// compression, client-side encryption) and the set-up it runs when loaded stay out of every
// program that keeps its store embedded. The module takes the rest of the document store from
// the program that opens it, and exports one function, kMongoEngineEntry, that returns these.
#include <memory>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/docstore/connect_options.hpp"
#include "platform/docstore/store.hpp"

namespace orv::platform::docstore::mongo {

struct MongoEngineFunctions {
  Result<ParsedUrl> (*parse_url)(std::string_view url);
  Result<std::shared_ptr<Client>> (*open)(std::string_view url, const ConnectOptions& options);
};

// The exported function's name; its type is `const MongoEngineFunctions* ()`.
inline constexpr const char* kMongoEngineEntry = "orv_docstore_mongo_engine";
// The module's file name, looked for beside the program first.
inline constexpr const char* kMongoModuleFile = "orv_docstore_mongo.so";

}  // namespace orv::platform::docstore::mongo
