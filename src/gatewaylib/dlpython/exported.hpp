#pragma once
// The functions plug-in code calls back into the gateway with (C names, reached from Python
// through ctypes): plug-in data in the key store ("coprocess-data:" + key), gateway events and
// the gateway log. They take no lock of the dispatcher: a hook calls them while it runs.
//
//   dlpython::SetPluginDataStore(store);   // the start does it, over the shared Redis slots
#include <memory>

#include "gatewaylib/storage/handler.hpp"

extern "C" {
void OrvStoreData(const char* key, const char* value, int ttl);
// A new C string the caller frees (free); empty when nothing is stored or the store fails.
char* OrvGetData(const char* key);
void OrvTriggerEvent(const char* name, const char* payload);
void CoProcessLog(const char* message, const char* level);
}

namespace orv::gatewaylib::dlpython {

// The store behind OrvStoreData and OrvGetData (its key prefix "coprocess-data:", no hashing).
void SetPluginDataStore(std::shared_ptr<storage::Handler> store);

}  // namespace orv::gatewaylib::dlpython
