/*
 * Shortens a 36-character UUID to 32 by erasing its four dashes.
 */
#include "dashboard/users/access_key.hpp"

#include <algorithm>

#include "lib/uuid/uuid.hpp"

namespace orv::dashboard::users {

std::string NewAccessKey() {
  std::string key = uuid::NewV4();
  std::erase(key, '-');
  return key;
}

}  // namespace orv::dashboard::users
