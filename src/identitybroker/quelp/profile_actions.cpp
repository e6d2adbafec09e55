/*
 * Changes stored profiles in a fixed order: check, write, then flush. Each action returns at its
 * first failure, so the flush runs only after a successful write, and a failed flush leaves that
 * write in place. An empty optional means success.
 */
#include "identitybroker/quelp/profile_actions.hpp"

namespace orv::identitybroker::quelp {
namespace {

HttpError Failure(std::string_view message, int code, std::optional<orv::Error> cause) {
  return HttpError{std::string(message), code, std::move(cause)};
}

std::optional<HttpError> Flush(AuthRegisterBackend& store, const FlushFunc& flush) {
  if (auto flushed = flush(store); !flushed) return Failure(kFlushFailed, 400, flushed.error());
  return std::nullopt;
}

}  // namespace

std::optional<HttpError> AddProfile(Profile profile, AuthRegisterBackend& store,
                                    const FlushFunc& flush) {
  // An id names one profile across every organisation: the sign-in routes find it by id alone.
  Profile existing;
  if (store.GetKey(profile.ID, "", existing) && !existing.ID.empty()) {
    // A refusal by rule has no underlying error, so it carries no cause.
    return Failure(kObjectIdExists, 400, std::nullopt);
  }
  if (auto set = store.SetKey(profile.ID, profile.OrgID, profile); !set) {
    return Failure(kUpdateFailed, 500, set.error());
  }
  return Flush(store, flush);
}

std::optional<HttpError> UpdateProfile(std::string_view key, Profile profile,
                                       AuthRegisterBackend& store, const FlushFunc& flush) {
  // Checked before the store is touched: key "other" with ID "p1" ends here with 400.
  if (profile.ID != key) {
    return Failure(kIdMismatch, 400, orv::Error(std::string(kIdMismatchCause)));
  }
  Profile existing;
  // Only the entry's existence matters; without this read, SetKey would create a missing profile.
  if (auto found = store.GetKey(key, profile.OrgID, existing); !found) {
    return Failure(kUpdateNotFound, 404, found.error());
  }
  if (auto set = store.SetKey(key, profile.OrgID, profile); !set) {
    return Failure(kUpdateFailed, 500, set.error());
  }
  return Flush(store, flush);
}

std::optional<HttpError> DeleteProfile(std::string_view key, std::string_view org_id,
                                       AuthRegisterBackend& store, const FlushFunc& flush) {
  Profile existing;
  // Read first so that a missing profile answers 404, distinct from a 500 for a failed removal.
  if (auto found = store.GetKey(key, org_id, existing); !found) {
    return Failure(kDeleteNotFound, 404, found.error());
  }
  if (auto removed = store.DeleteKey(key, org_id); !removed) {
    return Failure(kDeleteFailed, 500, removed.error());
  }
  return Flush(store, flush);
}

}  // namespace orv::identitybroker::quelp
