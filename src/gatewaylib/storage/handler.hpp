#pragma once
// The key-value store interface of the gateway library's stores, and its errors.
//
// Key names are "fixed" by the implementation (a prefix of its own in front, the name hashed
// first when it hashes keys); patterns of DeleteScanMatch are raw. Lifetimes are whole seconds,
// 0 meaning no expiry.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::storage {

inline constexpr std::string_view kErrRedisIsDownText =
    "storage: Redis is either down or ws not configured";
inline constexpr std::string_view kErrKeyNotFoundText = "key not found";

// Error kinds of the two errors above.
inline constexpr ErrorKind kKindUnavailable = ErrorKind::kUnavailable;
inline constexpr ErrorKind kKindNotFound = ErrorKind::kNotFound;

Error ErrRedisIsDown();
Error ErrKeyNotFound();

class Handler {
 public:
  virtual ~Handler() = default;

  // Appends the value to the end of the list at the key (creating it). Failures are logged.
  virtual void AppendToSet(const std::string& key, const std::string& value) = 0;
  // True when the key was removed.
  virtual bool DeleteKey(const std::string& key) = 0;
  // Deletes every key matching the raw glob pattern; false when the keys could not be listed.
  virtual bool DeleteScanMatch(const std::string& pattern) = 0;
  virtual Result<bool> Exists(const std::string& key) = 0;
  // ErrKeyNotFound for a missing key.
  virtual Result<std::string> GetKey(const std::string& key) = 0;
  // Names of the keys matching the filter followed by "*", without the prefix; empty on failure.
  virtual std::vector<std::string> GetKeys(const std::string& filter) = 0;
  // Elements from..to inclusive; (0, -1) is the whole list.
  virtual Result<std::vector<std::string>> GetListRange(const std::string& key, std::int64_t from,
                                                        std::int64_t to) = 0;
  // Removes every occurrence of the value from the list.
  virtual Status RemoveFromList(const std::string& key, const std::string& value) = 0;
  virtual Status SetKey(const std::string& key, const std::string& value,
                        std::int64_t ttl_seconds) = 0;
};

using StorageHandler = Handler;

}  // namespace orv::gatewaylib::storage
