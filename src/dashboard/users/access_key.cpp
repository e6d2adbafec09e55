#include "dashboard/users/access_key.hpp"

#include <uuid/uuid.h>

namespace orv::dashboard::users {

std::string NewAccessKey() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  std::string key;
  key.reserve(32);
  for (const char* p = text; *p; ++p) {
    if (*p != '-') key.push_back(*p);
  }
  return key;
}

}  // namespace orv::dashboard::users
