#pragma once
// Personal access keys of dashboard users.
#include <string>

namespace orv::dashboard::users {

// A random (version 4) UUID without its dashes: 32 lower-case hexadecimal digits.
std::string NewAccessKey();

}  // namespace orv::dashboard::users
