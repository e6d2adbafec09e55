/*
 * Signs a user in by binding to an LDAP directory. Handle dials, takes the credentials from the
 * form or the Basic header, binds, and has getUserData find the entry and map it to the user that
 * the identity handler receives. Without an administrator account the user binds first and the
 * search runs as that user. With one, the administrator binds and searches, and a second bind as
 * the found entry proves the password. Init must run first, because the rest reads the
 * configuration, profile and handler it stores.
 */
#include "identitybroker/providers/ad_provider.hpp"

#include "identitybroker/providers/broker_utils.hpp"
#include "identitybroker/providers/provider_common.hpp"
#include "platform/ldap/background_close.hpp"
#include "platform/ldap/escape.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace ldap = platform::ldap;

constexpr std::string_view kUserNameMarker = "*USERNAME*";
constexpr std::string_view kDefaultFilter = "(objectclass=*)";

// Copies the text between markers and puts `value` in place of each one:
// "uid=*USERNAME*,ou=people" with "alice" gives "uid=alice,ou=people". The scan goes on behind the
// marker in `pattern`, so a marker inside `value` is not expanded. A pattern without markers comes
// back unchanged.
std::string ReplaceMarker(std::string_view pattern, std::string_view value) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = pattern.find(kUserNameMarker, start)) != std::string_view::npos;
       start = at + kUserNameMarker.size()) {
    out.append(pattern.substr(start, at - start));
    out.append(value);
  }
  out.append(pattern.substr(start));
  return out;
}

std::string OrDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

orv::log::Entry ADLog() { return ProviderLog(ADLogTag); }

}  // namespace

Status ADProvider::Init(std::shared_ptr<quelp::IdentityHandler> handler,
                        const quelp::Profile& profile, std::string_view config_json) {
  handler_ = std::move(handler);
  profile_ = profile;
  // A value of the wrong JSON type, such as a string for LDAPSearchScope, makes this the error
  // that Init returns.
  return record::FromJson(config_json, config_);
}

// Only the name is escaped, not the pattern, whose commas and equals signs are real DN syntax. An
// unescaped comma in a name could otherwise add a component to the DN.
std::string ADProvider::UserDN(std::string_view username) const {
  return ReplaceMarker(config_.LDAPUserDN, ldap::EscapeDNValue(username));
}

// The name "*" in "(uid=*USERNAME*)" gives "(uid=\2a)", which matches a literal star and not every
// entry. The default filter has no marker, so with it the search base alone has to select the
// user.
std::string ADProvider::Filter(std::string_view username) const {
  return ReplaceMarker(OrDefault(config_.LDAPFilter, kDefaultFilter),
                       ldap::EscapeFilterValue(username));
}

std::unique_ptr<ldap::Connection> ADProvider::connect(const orv::log::Entry& log) const {
  const bool debug = log.Enabled(orv::log::Level::Debug);
  if (debug) {
    log.Debug("Connect: starting...");
    log.Debug("--> To: " + config_.LDAPServer + ":" + config_.LDAPPort);
  }
  auto dialed = ldap::Connection::Dial(
      {.host = config_.LDAPServer, .port = config_.LDAPPort, .tls = config_.LDAPUseSSL});
  if (!dialed) {
    log.WithField("path", config_.LDAPServer + ":" + config_.LDAPPort)
        .WithError(dialed.error().message)
        .Error("Failed to dial");
    return nullptr;
  }
  if (debug) log.Debug("Connect: finished...");
  return std::move(*dialed);
}

void ADProvider::Handle(platform::http::Response& w, const platform::http::Request& r,
                        const quelp::PathParams&) {
  // One entry for the attempt: the broker's logger and its level are looked up once.
  const auto log = ADLog();
  // Whatever happens below, the attempt's connection ends with it: closed off this thread,
  // so that the answer does not wait for the unbind and the TCP close.
  struct Closer {
    // The entry is declared before `attempt` and therefore destroyed after it, so this reference
    // is still valid when the destructor logs.
    const orv::log::Entry& log;
    std::unique_ptr<ldap::Connection> connection;
    ~Closer() {
      // Null when dialling failed, which leaves nothing to close.
      if (connection) {
        log.Debug("Closing connection");
        ldap::CloseInBackground(std::move(connection));
      }
    }
  } attempt{log, connect(log)};

  // Credentials travel in the body or the Basic header only: a query string ends up in
  // access logs and browser histories.
  std::string username, password;
  if (config_.GetAuthFromBAHeader) {
    std::tie(username, password) = ExtractBAUsernameAndPasswordFromRequest(r);
  } else {
    const auto& form = r.PostForm();
    // A missing key and a key without values both give an empty string, which the check below
    // refuses.
    auto first = [&](const char* key) {
      auto it = form.find(key);
      return it == form.end() || it->second.empty() ? std::string() : it->second.front();
    };
    username = first("username");
    password = first("password");
  }
  // This must come before any bind: in LDAP a simple bind with a name and an empty password is an
  // unauthenticated bind, which a server may answer with success.
  if (username.empty() || password.empty()) {
    log.Error("Login attempt with empty username or password");
    RedirectPermanently(w, config_.FailureRedirect);
    return;
  }
  // connect has already logged the reason, so only the redirect is left to do.
  if (!attempt.connection) {
    RedirectPermanently(w, config_.FailureRedirect);
    return;
  }
  ldap::Connection& connection = *attempt.connection;

  const std::string user_dn = UserDN(username);
  if (log.Enabled(orv::log::Level::Debug)) log.Debug("DN: " + user_dn);
  // A non-empty LDAPAdminUser alone selects the mode, here and again in getUserData; the two tests
  // must stay the same, or the user's password could go unchecked.
  const bool admin_mode = !config_.LDAPAdminUser.empty();
  auto bound = admin_mode ? connection.Bind(config_.LDAPAdminUser, config_.LDAPAdminPassword)
                          : connection.Bind(user_dn, password);
  if (!bound) {
    // Names the account that was used for the bind, which in admin mode is not the person signing
    // in.
    log.WithField("username", admin_mode ? config_.LDAPAdminUser : username)
        .WithError(bound.error().message)
        .Error("Bind failed for user");
    RedirectPermanently(w, config_.FailureRedirect);
    return;
  }
  // With an administrator, the user's own bind comes after the search (getUserData).
  if (!admin_mode) log.WithField("username", username).Info("User bind successful");

  auto user = getUserData(log, connection, username, password);
  if (!user) {
    log.WithField("username", username)
        .WithError(user.error().message)
        .Error("Lookup failed for user");
    RedirectPermanently(w, config_.FailureRedirect);
    return;
  }
  log.Debug("Constraints for AD must be set in DN");
  // The std::any holds a quelp::ProviderUser by value, so the handler has to cast to exactly that
  // type. From here the handler is responsible for the answer.
  handler_->CompleteIdentityAction(w, r, std::any(std::move(*user)), profile_);
}

Result<quelp::ProviderUser> ADProvider::getUserData(const orv::log::Entry& log,
                                                    ldap::Connection& connection,
                                                    const std::string& username,
                                                    const std::string& password) const {
  log.Debug("Search: starting...");
  quelp::ProviderUser user;
  user.UserID = config_.SlugifyUserName ? Slug(username) : username;
  user.Provider = std::string(kADProviderName);

  // Without a base DN the search starts at the user's own DN, so the default scope 0 (base object)
  // reads just that entry.
  const std::string base = config_.LDAPBaseDN.empty() ? UserDN(username) : config_.LDAPBaseDN;
  const std::string filter = Filter(username);
  if (log.Enabled(orv::log::Level::Debug)) {
    log.WithField("DN", base).WithField("Filter", filter).Debug("Running LDAP search");
  }
  // The scope number is passed on unchecked, and one outside LDAP's range, such as 7, surfaces as
  // a failed search. Zero for the size and time limits means that the client asks for none.
  auto found = connection.Search({.base = base,
                                  .scope = static_cast<ldap::Scope>(config_.LDAPSearchScope),
                                  .deref = ldap::Deref::kAlways,
                                  .size_limit = 0,
                                  .time_limit = 0,
                                  .types_only = false,
                                  .filter = filter,
                                  .attributes = config_.LDAPAttributes});
  if (!found) {
    log.WithError(found.error().message).Error("Failure in search");
    return std::unexpected(found.error());
  }
  // Exactly one entry must match, because that entry decides whose password is checked in admin
  // mode and whose identity is passed on.
  if (found->empty()) return Fail("No users match given filter: " + filter, ErrorKind::kNotFound);
  if (found->size() > 1) return Fail("Filter matched multiple users", ErrorKind::kInvalidArgument);
  const ldap::Entry& entry = found->front();

  // So far only the administrator has been authenticated. Binding with the DN the search returned
  // ties the typed password to that very entry. It also changes the connection's identity, so it
  // has to follow the search.
  if (!config_.LDAPAdminUser.empty()) {
    if (auto bound = connection.Bind(entry.dn, password); !bound) {
      log.WithField("username", username)
          .WithError(bound.error().message)
          .Error("Bind failed for user");
      return Fail("Password not matched", ErrorKind::kPermissionDenied);
    }
    log.WithField("username", username).Info("User bind successful");
  }

  const std::string email_attr = OrDefault(config_.LDAPEmailAttribute, "mail");
  const std::string first_attr = OrDefault(config_.LDAPFirstNameAttribute, "givenName");
  const std::string last_attr = OrDefault(config_.LDAPLastNameAttribute, "sn");
  bool email_found = false;
  // The name checks are independent, so one attribute can fill several fields. Names compare
  // exactly, including case. An attribute without values is kept in RawData as empty text but does
  // not count as an e-mail.
  for (const auto& attribute : entry.attributes) {
    const std::string first = attribute.values.empty() ? "" : attribute.values.front();
    if (!attribute.values.empty()) {
      if (attribute.name == email_attr) {
        user.Email = first;
        email_found = true;
      }
      if (attribute.name == first_attr) user.FirstName = first;
      if (attribute.name == last_attr) user.LastName = first;
    }
    user.RawData[attribute.name] = first;
  }
  if (!email_found) {
    log.Warning("User email not found, generating from username");
    user.Email = username.find('@') != std::string::npos
                     ? username
                     : username + "@" + profile_.OrgID + "-" + std::string(kADMadeUpMailDomain);
  }
  return user;
}

// Sign-in finishes within Handle, so there is no second step to serve; the response is left
// untouched.
void ADProvider::HandleCallback(platform::http::Response&, const platform::http::Request&,
                                error::ErrorHandler) {
  ADLog().Warning(kCallbackNotImplemented);
}

void ADProvider::HandleMetadata(platform::http::Response&, const platform::http::Request&) {
  ADLog().Warning(kMetadataNotImplemented);
}

}  // namespace orv::identitybroker::providers
