/*
 * Takes a bearer token out of a header value and decides whether it is a valid ID token of one of
 * the given providers. The token's claims first select a provider and are checked against it; the
 * provider's issuer and the token's kid then select a key from the shared key store, and the
 * signature and times are checked last. Results are nested: the outer optional is empty when a key
 * fetch is needed but not allowed, and the inner value holds the token or the error.
 */
#include "platform/oauthclient/id_token_validation.hpp"

#include <utility>

#include "lib/record/json_text.hpp"
#include "platform/oauthclient/issuer_keys.hpp"

namespace orv::platform::oauthclient {
namespace {

// Shared by malformed tokens (400) and by failed signatures and times (401), so the text does not
// tell which check failed.
constexpr std::string_view kTokenFailed = "Jwt token validation failed.";

// An absent claim gives "<nil>", while a claim that is present with a JSON null gives "null".
std::string TypeOf(const nlohmann::json* value) {
  return value ? value->type_name() : "<nil>";
}

// The pointer leads into the token's own claims, so it is good only while the token lives
// unchanged; null means the claim is absent.
const nlohmann::json* Claim(const CompactToken& token, const char* name) {
  auto it = token.claims.find(name);
  return it == token.claims.end() ? nullptr : &*it;
}

// A failure of the checks made before the key is looked up, with the text that reaches the
// caller as the message of code 3.
std::unexpected<ValidationError> KeyLookupFailed(std::string text) {
  return Invalid(ValidationCode::kTokenInvalid, std::move(text));
}

// Returns the first fault found, or an empty string when there is none. The whole list is checked,
// so one incomplete provider refuses tokens of the others too.
std::string ProvidersSetupError(std::span<const OpenIDProvider> providers) {
  if (providers.empty()) return "The collection of providers must contain at least one element.";
  for (const auto& p : providers) {
    if (p.issuer.empty()) return "Empty string issuer not allowed.";
    if (p.client_ids.empty()) return "At leat one client id must be provided.";
  }
  return "";
}

bool IssuerMatches(const std::string& configured, const std::string& claim) {
  return configured == claim ||
         (claim == kSchemelessIssuerHost && configured == "https://" + claim);
}

Validated<const OpenIDProvider*> FindIssuer(const CompactToken& token,
                                            std::span<const OpenIDProvider> providers) {
  const auto* iss = Claim(token, "iss");
  if (!iss || !iss->is_string()) {
    return Invalid(ValidationCode::kIssuerType, "Invalid Issuer type: " + TypeOf(iss));
  }
  const std::string claim = iss->get<std::string>();
  if (claim.empty()) {
    return Invalid(ValidationCode::kIssuerEmpty, "The token 'iss' claim was not found or was empty.");
  }
  // The first match wins, so of two providers with the same issuer only the client ids of the
  // first count. The pointer returned leads into the caller's list.
  for (const auto& p : providers) {
    if (IssuerMatches(p.issuer, claim)) return &p;
  }
  return Invalid(ValidationCode::kIssuerUnknown, "No provider was registered with issuer: " + claim);
}

Validated<void> CheckAudience(const CompactToken& token, const OpenIDProvider& provider) {
  const auto* aud = Claim(token, "aud");
  nlohmann::json list;
  if (aud && aud->is_string()) {
    list = nlohmann::json::array({*aud});
  } else if (aud && aud->is_array()) {
    list = *aud;
  } else {
    return Invalid(ValidationCode::kAudienceType, "Invalid Audiences type: " + TypeOf(aud));
  }
  // Entries are judged as they are reached, so order matters. With client "client-1", the list [7,
  // "client-1"] fails at the 7, while ["client-1", 7] matches before reaching it. An empty list
  // reaches no entry and ends as unmatched.
  for (const auto& client : provider.client_ids) {
    for (const auto& a : list) {
      if (!a.is_string()) {
        return Invalid(ValidationCode::kAudienceType, "Invalid Audiences type: " + TypeOf(aud));
      }
      if (a.get_ref<const std::string&>().empty()) {
        return Invalid(ValidationCode::kAudienceEmpty,
                       "The token 'aud' claim was not found or was empty.");
      }
      if (a == client) return {};
    }
  }
  return Invalid(ValidationCode::kAudienceUnmatched,
                 "The provider " + provider.issuer +
                     " does not have a client id matching any of the token audiences " +
                     record::DumpJson(list));
}

Validated<void> CheckSubject(const CompactToken& token) {
  const auto* sub = Claim(token, "sub");
  if (!sub || !sub->is_string()) {
    return Invalid(ValidationCode::kSubjectType, "Invalid subject type: " + TypeOf(sub));
  }
  if (sub->get_ref<const std::string&>().empty()) {
    return Invalid(ValidationCode::kSubjectEmpty, "The token 'sub' claim was not found or was empty.");
  }
  return {};
}

// The key type that verifies an algorithm family; empty for HMAC and others, which no key of
// a key set verifies.
std::string_view KeyTypeFor(AlgFamily family) {
  if (family == AlgFamily::kRsa) return "RSA";
  if (family == AlgFamily::kEcdsa) return "EC";
  return "";
}

// A missing kid and one that is not a string both become "", which the key lookup answers with the
// first key of the issuer's set.
std::string KidOf(const CompactToken& token) {
  auto kid = token.header.find("kid");
  return kid != token.header.end() && kid->is_string() ? kid->get<std::string>() : "";
}

// The issuer whose key signs the token: the provider's configured issuer, after the checks of
// the providers, the issuer, the audience and the subject. Failures carry their final text.
Validated<std::string> SigningIssuer(const CompactToken& token,
                                     std::span<const OpenIDProvider> providers) {
  if (auto setup = ProvidersSetupError(providers); !setup.empty()) {
    return KeyLookupFailed("Setup error. " + setup);
  }
  // The signature has not been checked yet: the claims read here only choose whose key is tried.
  auto provider = FindIssuer(token, providers);
  if (!provider) return KeyLookupFailed(provider.error().Text());
  if (auto ok = CheckAudience(token, **provider); !ok) return KeyLookupFailed(ok.error().Text());
  if (auto ok = CheckSubject(token); !ok) return KeyLookupFailed(ok.error().Text());
  // The configured spelling is returned, not the claim, so a token that leaves out the scheme uses
  // the same key entry as one that has it.
  return (*provider)->issuer;
}

// The comparison is strict, here and in NumberBefore: a time equal to now passes both. An absent
// claim or one that is not a number gives false.
bool NumberAfter(const nlohmann::json* claim, std::int64_t now) {
  return claim && claim->is_number() && claim->get<double>() > static_cast<double>(now);
}

bool NumberBefore(const nlohmann::json* claim, std::int64_t now) {
  return claim && claim->is_number() && claim->get<double>() < static_cast<double>(now);
}

}  // namespace

std::expected<OpenIDProvider, std::string> NewOpenIDProvider(std::string issuer,
                                                             std::vector<std::string> client_ids) {
  OpenIDProvider provider{std::move(issuer), std::move(client_ids)};
  auto setup = ProvidersSetupError(std::span(&provider, 1));
  if (!setup.empty()) return std::unexpected("Setup error. " + setup);
  return provider;
}

Validated<std::string> CheckAndSplitHeader(std::string_view value) {
  if (value.empty()) {
    return Invalid(ValidationCode::kHeaderMissing,
                   "The 'Authorization' header was not found or was empty.", 400);
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto blank = value.find(' ', start);
    // After a trailing blank, start equals the length of the value; substr accepts that and gives
    // an empty last part.
    parts.push_back(value.substr(start, blank == std::string_view::npos ? blank : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  // Two blanks in a row make an empty middle part: "Bearer  tok" splits into "Bearer", "" and
  // "tok", three parts, and is refused.
  if (parts.size() != 2) {
    return Invalid(ValidationCode::kHeaderFormat,
                   "The 'Authorization' header did not have the correct format.", 400);
  }
  if (parts[0] != "Bearer") {
    return Invalid(ValidationCode::kHeaderScheme,
                   "The 'Authorization' header scheme name was not 'Bearer'", 400);
  }
  return std::string(parts[1]);
}

std::optional<Validated<CompactToken>> ValidateIDToken(std::string_view text,
                                                       std::span<const OpenIDProvider> providers,
                                                       std::int64_t now, bool may_fetch) {
  auto token = ParseCompactToken(text);
  if (!token) return Invalid(ValidationCode::kTokenInvalid, std::string(kTokenFailed), 400);
  if (FamilyOf(token->alg) == AlgFamily::kOther) {
    return KeyLookupFailed("signing method (alg) is unavailable.");
  }
  auto issuer = SigningIssuer(*token, providers);
  if (!issuer) return std::unexpected(issuer.error());
  const std::string kid = KidOf(*token);
  auto key = IssuerSigningKey(*issuer, kid, may_fetch);
  // No answer here means that the key must be fetched and this caller may not wait; it is not a
  // verdict on the token.
  if (!key) return std::nullopt;
  if (!*key) return KeyLookupFailed(key->error().Text());
  bool signed_ok = static_cast<bool>(VerifySignature(*token, ***key));
  // The key type must fit the algorithm before a renewal is tried, since a new set would not
  // explain a mismatch. For an HMAC token KeyTypeFor gives "", so it cannot cause a fetch here.
  if (!signed_ok && KeyType(***key) == KeyTypeFor(FamilyOf(token->alg))) {
    // The provider may have rolled a key under a kid it kept, or a token without a kid may
    // be signed by a key the kept set lacks: fetch the keys again, once.
    auto renewed = RenewIssuerKeys(*issuer, may_fetch);
    if (!renewed) return std::nullopt;
    if (*renewed) {
      // The lookup is repeated because the old reference still names the replaced key, and the new
      // set may no longer hold this kid.
      auto fresh = IssuerSigningKey(*issuer, kid, may_fetch);
      if (!fresh) return std::nullopt;
      if (!*fresh) return KeyLookupFailed(fresh->error().Text());
      signed_ok = static_cast<bool>(VerifySignature(*token, ***fresh));
    }
  }
  const bool expired = NumberBefore(Claim(*token, "exp"), now);
  const bool not_yet = NumberAfter(Claim(*token, "nbf"), now);
  const bool issued_later = NumberAfter(Claim(*token, "iat"), now);
  // These faults come before a later "iat": a token that is both expired and issued in the future
  // gets 401, not 500.
  if (!signed_ok || expired || not_yet) {
    return Invalid(ValidationCode::kTokenInvalid, std::string(kTokenFailed), 401);
  }
  if (issued_later) {
    return Invalid(ValidationCode::kTokenUnknownFailure,
                   "Jwt token validation failed with unknown error.", 500);
  }
  return std::move(*token);
}

}  // namespace orv::platform::oauthclient
