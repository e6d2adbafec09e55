/*
 * Keeps the named errors in one process-wide table that is swapped whole. BuildOrvErrors makes a
 * table without installing it, InstallOrvErrors publishes it, and FailWithOrvError turns an id
 * into a step's outcome.
 */
#include "gatewaylib/middleware/orv_errors.hpp"

#include <atomic>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware {
namespace {

// Starts with an empty table rather than a null pointer, so a lookup before the first install
// finds no row instead of dereferencing null.
std::atomic<std::shared_ptr<const OrvErrorTable>>& Installed() {
  static std::atomic<std::shared_ptr<const OrvErrorTable>> table{
      std::make_shared<const OrvErrorTable>()};
  return table;
}

}  // namespace

OrvErrorTable BuildOrvErrors(const std::map<std::string, config::OrvError>& overrides) {
  OrvErrorTable table = {
      // The auth token step.
      {"auth.auth_field_missing", {"Authorization field missing", 401}},
      {"auth.key_not_found", {"Access to this API has been disallowed", 403}},
      // The OAuth step.
      {"oauth.auth_field_missing", {"Authorization field missing", 400}},
      {"oauth.auth_field_malformed", {"Bearer token malformed", 400}},
      {"oauth.key_not_found", {"Key not authorised", 403}},
      {"oauth.client_deleted", {"Key not authorised. OAuth client access was revoked", 403}},
  };
  for (const auto& [id, replacement] : overrides) {
    auto row = table.find(id);
    if (row == table.end()) {
      log::Get().WithField("prefix", "main").Warning("override_messages: unknown error id " + id);
      continue;
    }
    // Replaces message and status together: an override of "Go away" with 401 also drops the
    // built-in 403.
    row->second = replacement;
  }
  return table;
}

std::shared_ptr<const OrvErrorTable> OrvErrors() { return Installed().load(); }

void InstallOrvErrors(OrvErrorTable table) {
  Installed().store(std::make_shared<const OrvErrorTable>(std::move(table)));
}

Outcome FailWithOrvError(std::string_view id) {
  // This shared pointer keeps the table alive while the row is read, even if another table is
  // installed meanwhile.
  auto table = OrvErrors();
  auto row = table->find(std::string(id));
  if (row == table->end()) {
    log::Get().Error("no gateway error named " + std::string(id));
    return Outcome::Failed("Internal Server Error", 500);
  }
  return Outcome::Failed(row->second.Message, row->second.Code);
}

}  // namespace orv::gatewaylib::middleware
