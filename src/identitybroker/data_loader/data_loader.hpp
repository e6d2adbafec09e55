#pragma once
// Loads profiles into the profile store at start and writes them back after each change.
#include "identitybroker/quelp/interfaces.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::identitybroker::data_loader {

class DataLoader {
 public:
  virtual ~DataLoader() = default;
  virtual Status Flush(quelp::AuthRegisterBackend& store) = 0;
  virtual Status Init(const record::Json& config) = 0;
  virtual Status LoadIntoStore(quelp::AuthRegisterBackend& store) = 0;
};

// For stores that keep their data themselves: every step succeeds and does nothing.
class DumbLoader : public DataLoader {
 public:
  Status Flush(quelp::AuthRegisterBackend&) override { return Ok(); }
  Status Init(const record::Json&) override { return Ok(); }
  Status LoadIntoStore(quelp::AuthRegisterBackend&) override { return Ok(); }
};

}  // namespace orv::identitybroker::data_loader
