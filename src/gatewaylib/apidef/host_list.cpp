/*
 * Holds the parts of HostList that live outside its header: the checked index lookup and the
 * factory for a shared list.
 */
#include "gatewaylib/apidef/host_list.hpp"

namespace orv::gatewaylib::apidef {

Result<std::string> HostList::GetIndex(int i) const {
  if (i < 0) return Fail("index must be positive int", ErrorKind::kInvalidArgument);
  // Loaded once, so the size check and the read below use the same list even if Set runs in
  // between.
  auto hosts = hosts_.load();
  if (static_cast<std::size_t>(i) >= hosts->size()) {
    return Fail("index out of range", ErrorKind::kInvalidArgument);
  }
  return (*hosts)[i];
}

std::shared_ptr<HostList> NewHostListFromList(std::vector<std::string> hosts) {
  return std::make_shared<HostList>(std::move(hosts));
}

}  // namespace orv::gatewaylib::apidef
