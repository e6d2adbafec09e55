#include "gatewaylib/proxy/api_runtime.hpp"

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::proxy {

const Director* ApiRuntime::DirectorFor(const platform::http::Request& request,
                                        ctx::RequestContext& context) const {
  if (!version_directors.empty()) {
    apispec::VersionChoice version = spec->Version(request, context);
    if (version.version) {
      auto found = version_directors.find(version.version->Name);
      if (found != version_directors.end()) return found->second.get();
    }
    // A version whose name is not its key in the definition is not in the table.
    log::Get().Warning("No proxy found, using default");
  }
  return director.get();
}

}  // namespace orv::gatewaylib::proxy
