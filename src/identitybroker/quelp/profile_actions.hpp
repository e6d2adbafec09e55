#pragma once
// Adding, replacing and removing profiles in a store, each followed by the loader's flush.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/profile.hpp"
#include "lib/errors/error.hpp"

namespace orv::identitybroker::quelp {

// A failed profile action: the message and status to answer with, and the cause.
struct HttpError {
  std::string Message;
  int Code = 0;
  std::optional<orv::Error> Error;
};

using FlushFunc = std::function<Status(AuthRegisterBackend&)>;

inline constexpr std::string_view kObjectIdExists = "Object ID already exists";
inline constexpr std::string_view kUpdateFailed = "Update failed";
inline constexpr std::string_view kFlushFailed = "flush failed";
inline constexpr std::string_view kIdMismatch = "Object ID and URI resource ID do not match";
inline constexpr std::string_view kIdMismatchCause = "ID Mismatch";
inline constexpr std::string_view kUpdateNotFound =
    "Object ID does not exist, operation not permitted";
inline constexpr std::string_view kDeleteNotFound = "Object ID does not exist";
inline constexpr std::string_view kDeleteFailed = "Delete failed";

// Refused with kObjectIdExists when a profile of any organisation has the id.
std::optional<HttpError> AddProfile(Profile profile, AuthRegisterBackend& store,
                                    const FlushFunc& flush);
std::optional<HttpError> UpdateProfile(std::string_view key, Profile profile,
                                       AuthRegisterBackend& store, const FlushFunc& flush);
std::optional<HttpError> DeleteProfile(std::string_view key, std::string_view org_id,
                                       AuthRegisterBackend& store, const FlushFunc& flush);

}  // namespace orv::identitybroker::quelp
