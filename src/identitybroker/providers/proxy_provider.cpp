/*
 * Decides a sign-in by forwarding the request to an upstream and judging the answer. Handle runs
 * the checks in a fixed order, status, OKCode, OKResponse, then OKRegex, and stops at the first
 * that fails with a log entry and a 401. Only after all of them does it choose a user name and
 * token and pass the user to the identity handler, which writes the response. Init must have run
 * before, since it supplies the handler and the configuration.
 */
#include "identitybroker/providers/proxy_provider.hpp"

#include <re2/re2.h>

#include "identitybroker/providers/broker_utils.hpp"
#include "identitybroker/providers/provider_common.hpp"
#include "identitybroker/providers/proxy_upstream.hpp"
#include "identitybroker/quelp/provider_user.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"

namespace orv::identitybroker::providers {
namespace {

constexpr std::size_t kRandomUserNameLength = 12;
// A Base64 text longer than this is logged as its first kShownBase64Prefix characters and "...".
constexpr std::size_t kShownBase64Whole = 21;
constexpr std::size_t kShownBase64Prefix = 20;

orv::log::Entry ProxyLog() { return ProviderLog(proxyLogTag); }

}  // namespace

Status ProxyProvider::Init(std::shared_ptr<quelp::IdentityHandler> handler,
                           const quelp::Profile& profile, std::string_view config_json) {
  handler_ = std::move(handler);
  profile_ = profile;
  return record::FromJson(config_json, config_);
}

// Every refusal gives the browser the same answer; the reason goes only to the log.
void ProxyProvider::respondFailure(platform::http::Response& w) {
  w.WriteHeader(401);
  w.Write(kAuthenticationFailed);
}

void ProxyProvider::Handle(platform::http::Response& w, const platform::http::Request& r,
                           const quelp::PathParams&) {
  // The target is parsed on each request, so a bad TargetHost shows up at sign-in and not in Init.
  auto target = ParseTargetURL(config_.TargetHost);
  if (!target) {
    ProxyLog().WithError(target.error().message).Error("Failed to parse target URL");
    respondFailure(w);
    return;
  }
  // An upstream that cannot be reached arrives here as status 502 and is refused by the next
  // check.
  const RecordedAnswer answer = ForwardToUpstream(r, *target);
  if (answer.status > 399) {
    ProxyLog().Error("Code was: " + std::to_string(answer.status));
    respondFailure(w);
    return;
  }
  // OKCode 0 accepts any status up to 399, so a 302 passes; with OKCode 200 it is refused.
  if (config_.OKCode != 0 && answer.status != config_.OKCode) {
    ProxyLog().Error("Code was: " + std::to_string(answer.status) +
                     " expected: " + std::to_string(config_.OKCode));
    respondFailure(w);
    return;
  }
  if (!config_.OKResponse.empty()) {
    const std::string encoded = base64::StdEncode(answer.body);
    // The comparison is on the encoded text, so the body must match byte for byte; a trailing line
    // break is enough to fail.
    if (encoded != config_.OKResponse) {
      const std::string shown = encoded.size() <= kShownBase64Whole
                                    ? encoded
                                    : encoded.substr(0, kShownBase64Prefix) + "...";
      ProxyLog().Error("Response was: '" + shown + "' expected: '" + config_.OKResponse + "'");
      respondFailure(w);
      return;
    }
  }
  if (!config_.OKRegex.empty()) {
    RE2::Options options;
    // RE2's own error logging is off because a bad pattern is reported through ProxyLog below.
    options.set_log_errors(false);
    RE2 pattern(config_.OKRegex, options);
    if (!pattern.ok()) {
      ProxyLog().WithError(pattern.error()).Error("Regex failure");
      respondFailure(w);
      return;
    }
    // The pattern may match anywhere in the body unless it carries its own anchors.
    if (!RE2::PartialMatch(answer.body, pattern)) {
      ProxyLog().Error("Regex not found");
      respondFailure(w);
      return;
    }
  }

  // The user name is settled in rising priority: random letters, then the Basic header's name if
  // there is one, then a string found in the JSON body.
  std::string username = RandStringRunes(kRandomUserNameLength);
  if (config_.ExrtactUserNameFromBasicAuthHeader) {
    auto [from_header, unused_password] = ExtractBAUsernameAndPasswordFromRequest(r);
    if (!from_header.empty()) username = std::move(from_header);
  }
  std::string access_token;
  if (config_.ResponseIsJson) {
    auto body = record::ParseJsonOrDiscarded(answer.body);
    // A body that is not JSON does not undo the sign-in; the token stays empty and the name chosen
    // so far is kept.
    if (body.is_discarded()) {
      ProxyLog().Warning("Parsing for access token field failed");
    } else {
      if (!config_.AccessTokenField.empty()) {
        const auto* token = JsonAtPath(body, config_.AccessTokenField);
        // A value of another type counts as missing: a number at the path leaves the token empty.
        if (token && token->is_string()) access_token = token->get<std::string>();
      }
      if (!config_.UsernameField.empty()) {
        const auto* name = JsonAtPath(body, config_.UsernameField);
        if (name && name->is_string()) username = name->get<std::string>();
      }
    }
  }

  quelp::ProviderUser user;
  user.UserID = username;
  user.Provider = std::string(kProxyProviderName);
  user.AccessToken = std::move(access_token);
  ProxyLog().Info("Username: " + username);
  handler_->CompleteIdentityAction(w, r, std::any(std::move(user)), profile_);
}

void ProxyProvider::HandleMetadata(platform::http::Response&, const platform::http::Request&) {
  ProxyLog().Warning(kMetadataNotImplemented);
}

}  // namespace orv::identitybroker::providers
