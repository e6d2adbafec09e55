#pragma once
// A list of upstream hosts shared between the gateway's tasks. Set replaces the list as a
// whole; readers see either the old or the new list, never a mix, and a list handed out by
// All stays as it was.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::apidef {

class HostList {
 public:
  HostList() : hosts_(std::make_shared<const std::vector<std::string>>()) {}
  explicit HostList(std::vector<std::string> hosts)
      : hosts_(std::make_shared<const std::vector<std::string>>(std::move(hosts))) {}
  HostList(const HostList&) = delete;
  HostList& operator=(const HostList&) = delete;

  void Set(std::vector<std::string> hosts) {
    hosts_.store(std::make_shared<const std::vector<std::string>>(std::move(hosts)));
  }
  std::vector<std::string> All() const { return *hosts_.load(); }
  // "index must be positive int" below 0, "index out of range" past the last host.
  Result<std::string> GetIndex(int i) const;
  int Len() const { return static_cast<int>(hosts_.load()->size()); }

 private:
  // Readers take a snapshot instead of a lock: the list is replaced, never changed in place.
  std::atomic<std::shared_ptr<const std::vector<std::string>>> hosts_;
};

std::shared_ptr<HostList> NewHostListFromList(std::vector<std::string> hosts);

}  // namespace orv::gatewaylib::apidef
