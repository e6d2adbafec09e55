/*
 * Gives plug-in code C entry points for stored data, events and log lines. The store sits in one
 * process-wide atomic shared pointer: SetPluginDataStore swaps it, and each data call loads its
 * own reference, so a store replaced during a call lives until that call ends. Null C strings are
 * read as empty ones, and a failed store call is not reported to the plug-in.
 */
#include "gatewaylib/dlpython/exported.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gatewaylib/events/event.hpp"
#include "gatewaylib/events/fire.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::dlpython {
namespace {

// A function-local static is built on first use, so it does not depend on the order in which files
// initialise their globals.
std::atomic<std::shared_ptr<storage::Handler>>& DataStore() {
  static std::atomic<std::shared_ptr<storage::Handler>> store;
  return store;
}

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

void SetPluginDataStore(std::shared_ptr<storage::Handler> store) { DataStore().store(std::move(store)); }

}  // namespace orv::gatewaylib::dlpython

using namespace orv::gatewaylib;

extern "C" void OrvStoreData(const char* key, const char* value, int ttl) {
  auto store = dlpython::DataStore().load();
  // Until a store is set, writes are dropped without a sign to the caller.
  if (!store) return;
  (void)store->SetKey(dlpython::Text(key), dlpython::Text(value), ttl > 0 ? ttl : 0);
}

extern "C" char* OrvGetData(const char* key) {
  std::string value;
  if (auto store = dlpython::DataStore().load()) {
    if (auto found = store->GetKey(dlpython::Text(key))) value = std::move(*found);
  }
  // Allocated with malloc because the caller releases it with free; the extra byte holds the
  // terminator, so a 5-byte value takes 6.
  char* copy = static_cast<char*>(std::malloc(value.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, value.c_str(), value.size() + 1);
  return copy;
}

extern "C" void OrvTriggerEvent(const char* name, const char* payload) {
  events::EventMetaDefault meta;
  meta.Message = dlpython::Text(payload);
  events::FireSystemEvent(dlpython::Text(name), orv::record::ToJsonValue(meta));
}

extern "C" void CoProcessLog(const char* message, const char* level) {
  auto entry = orv::log::Get().WithField("prefix", "python");
  std::string text = dlpython::Text(message);
  std::string_view chosen = level ? level : "";
  if (chosen == "debug") {
    entry.Debug(text);
  } else if (chosen == "error") {
    entry.Error(text);
  } else if (chosen == "warning") {
    entry.Warning(text);
  } else {
    // A null or unknown level also ends up here, so the message is still logged.
    entry.Info(text);
  }
}
