#pragma once
// Steps the key handlers share: the key options of a request, reading a key with the
// organisation check (and the three-way guess of what its id is), the checks a key passes
// before it is previewed, created or updated, and the body checks.
#include <optional>
#include <string_view>
#include <vector>

#include "dashboard/keys/key_data.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/web/context.hpp"

namespace orv::dashboard::keys::api {

using web::APIContext;

inline constexpr std::string_view kKeyDataSchema = "./schemas/key_data.json";
inline constexpr std::string_view kBasicAuthSchema = "./schemas/basic_auth.json";
inline constexpr std::string_view kNonOwnedKey = "Attempted access to non-owned key";

// Error kinds of GetKeyDetailsWithOwnerCheck.
inline constexpr ErrorKind kOrgMismatch = ErrorKind::kPermissionDenied;
inline constexpr ErrorKind kKeyNotFound = ErrorKind::kNotFound;

// The signed-in user (the chain has authenticated the request).
const users::User& Caller(const APIContext& ctx);

// "keyId", "apiId", the caller's organisation, and "hashed" (any value), "username" and
// "auto_guess" (exactly "true") of the query.
KeyOptions KeyOptionsFromRequest(const APIContext& ctx);

// Reads the key (by the three readings when the options ask to guess, which then name the key
// as the reading that found it). A key of another organisation than the user's comes back with
// the error kind kOrgMismatch, a key that cannot be read with kKeyNotFound.
Status GetKeyDetailsWithOwnerCheck(const users::User& user, KeyOptions& options, KeyData& key);

// The key read as a plain key, by its hash and as a basic-auth user name at once; the first of
// these that found it wins and its options replace `options`.
std::optional<KeyData> GetKeyDetailGuess(KeyOptions& options);

// The policies the session applies, each one of the user's organisation (any, for a user
// without one). Answers 400 "can't find policy with given ID: <id>" and gives nothing when
// one is not.
std::optional<std::vector<Policy>> LoadKeyPolicies(APIContext& ctx, const users::User& user,
                                                   const SessionState& session);

// The key's access rights name only APIs registered with the user's organisation, by their
// keys and their ids, and the user owns one of them; otherwise answers 403 and gives false.
bool CheckAccessRights(APIContext& ctx, const KeyData& key);

// Checks the body against the schema file; answers 400 and gives false when it fails.
bool ValidateKeyObject(APIContext& ctx, std::string_view body, std::string_view schema_path);

// The request body as a session; answers 403 "Request body malformed" and gives nothing when it
// is not one.
std::optional<SessionState> DecodeKeyBody(APIContext& ctx);

}  // namespace orv::dashboard::keys::api
