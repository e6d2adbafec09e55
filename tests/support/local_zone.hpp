#pragma once
// The process's local time zone set for one test (TZ and tzset), the old one back at its end.
#include <cstdlib>
#include <ctime>
#include <string>

namespace orv::test_support {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", old_.c_str(), 1);
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::string old_;
};

}  // namespace orv::test_support
