/*
 * Looks up session JSON in an LDAP directory and answers the rest of the store interface with
 * fixed results. LoadConfFromMeta reads the settings through a MetaReader, which gathers all
 * problems before any field is changed; Connect then dials with those fields, and GetKey builds a
 * filter from them and searches. The connection is the state shared between threads: mu_ guards
 * its replacement and its use. Settings must be loaded before connecting, and without a connection
 * GetKey returns an error. The remaining operations log one line and touch neither the connection
 * nor the lock.
 */
#include "gatewaylib/storage/ldap/ldap_storage_handler.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "gatewaylib/config/key_logging.hpp"
#include "lib/log/logger.hpp"
#include "platform/ldap/escape.hpp"

namespace orv::gatewaylib::storage::ldap {
namespace {

constexpr std::string_view kReadOnly = "LDAP storage is READ ONLY";
constexpr std::string_view kNotImplemented = "Not implemented";
// The store's own wording for the operations it skips with a warning.
constexpr std::string_view kNotImplementedWarning = "Not implementated";
constexpr std::string_view kNoRollingWindow = "Not Implemented!";

log::Entry Log() { return log::Get().Base(); }

// Reads the meta entries; each problem is added to `problems`.
class MetaReader {
 public:
  // Keeps a reference, so the meta must outlive the reader.
  explicit MetaReader(const record::Json& meta) : meta_(meta) {}

  // A missing or mistyped entry yields empty text and a recorded problem. An entry that really is
  // "" looks the same to the caller, so only problems() tells whether the value may be used.
  std::string Text(const char* name) {
    const record::Json* value = Find(name, "text");
    if (!value) return {};
    // The comma operator records the problem first and then returns the empty string.
    if (!value->is_string()) return Mistyped(name, *value, "text"), std::string();
    return value->get<std::string>();
  }

  std::uint16_t Port(const char* name) {
    const record::Json* value = Find(name, "number");
    if (!value) return 0;
    if (!value->is_number()) return Mistyped(name, *value, "number"), 0;
    // The cut comes before the range check: 65535.9 becomes 65535 and passes, while 0.5 becomes 0
    // and is refused.
    const double cut = std::trunc(value->get<double>());
    // Written as a negation so that a NaN, which fails both comparisons, is refused too. The cast
    // below needs this check, because converting a double outside the target's range is undefined
    // behaviour.
    if (!(cut >= 1 && cut <= 65535)) {
      problems_.push_back(fmt::format("\"{}\" must be a port number, 1 to 65535", name));
      return 0;
    }
    return static_cast<std::uint16_t>(cut);
  }

  std::vector<std::string> Texts(const char* name) {
    const record::Json* value = Find(name, "list of texts");
    if (!value) return {};
    std::vector<std::string> texts;
    if (value->is_array()) {
      for (const auto& item : *value) {
        // Stopping at the first item that is not text leaves `texts` shorter than the array, which
        // the size check below turns into a problem: ["uid", 7] gives 1 of 2. An empty list passes
        // as 0 of 0.
        if (!item.is_string()) break;
        texts.push_back(item.get<std::string>());
      }
      if (texts.size() == value->size()) return texts;
    }
    Mistyped(name, *value, "list of texts");
    return {};
  }

  // An entry that may be left out (false then).
  bool OptionalFlag(const char* name) {
    // A meta that is not an object simply has no flag here; the required entries report it through
    // Find.
    if (!meta_.is_object()) return false;
    auto found = meta_.find(name);
    if (found == meta_.end()) return false;
    if (!found->is_boolean()) return Mistyped(name, *found, "true or false"), false;
    return found->get<bool>();
  }

  // Callable only on an rvalue, as it moves the list out of the reader. It has to be the last
  // call, after every entry has been read.
  std::vector<std::string> problems() && { return std::move(problems_); }

 private:
  // The pointer leads into the meta itself. A null return means that the problem is already
  // recorded, so callers just return their empty value.
  const record::Json* Find(const char* name, std::string_view type) {
    if (meta_.is_object()) {
      auto found = meta_.find(name);
      if (found != meta_.end()) return &*found;
    }
    problems_.push_back(std::string("\"") + name + "\" (" + std::string(type) + ") is missing");
    return nullptr;
  }
  void Mistyped(const char* name, const record::Json& value, std::string_view type) {
    problems_.push_back(std::string("\"") + name + "\" must be " + std::string(type) + ", not " +
                        record::JsonKindName(value));
  }

  const record::Json& meta_;
  std::vector<std::string> problems_;
};

// `text` goes in as it is, so whoever builds a real filter must escape it first. The placeholder
// is looked for before the insertion, so a key that contains the placeholder text is not expanded
// again. A template without one comes back unchanged.
std::string ReplacePlaceholder(std::string_view search_string, std::string_view text) {
  std::string filter(search_string);
  const auto at = filter.find(kKeyPlaceholder);
  if (at != std::string::npos) filter.replace(at, kKeyPlaceholder.size(), text);
  return filter;
}

}  // namespace

// The key is escaped before it enters the template. A key such as "a)(uid=*" would otherwise close
// its own term and open a second one.
std::string KeySearchFilter(std::string_view search_string, std::string_view key) {
  return ReplacePlaceholder(search_string, platform::ldap::EscapeFilterValue(key));
}

// Reads everything into locals first, so one error can list all the problems and a bad meta cannot
// leave a half-changed handler. The fields are written without mu_, so this call belongs before
// Connect and before other threads search.
Status LDAPStorageHandler::LoadConfFromMeta(const record::Json& meta) {
  MetaReader read(meta);
  std::string server = read.Text("ldap_server");
  std::uint16_t port = read.Port("ldap_port");
  std::string base_dn = read.Text("base_dn");
  std::vector<std::string> attributes = read.Texts("attributes");
  std::string session_attribute = read.Text("session_attribute_name");
  std::string search_string = read.Text("search_string");
  const bool use_ssl = read.OptionalFlag("ldap_use_ssl");
  const bool start_tls = read.OptionalFlag("ldap_start_tls");
  std::vector<std::string> problems = std::move(read).problems();
  if (!problems.empty()) {
    std::string message = "LDAP storage settings in auth_provider.meta: ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (i > 0) message += "; ";
      message += problems[i];
    }
    return Fail(std::move(message), ErrorKind::kInvalidArgument);
  }
  LDAPServer = std::move(server);
  LDAPPort = port;
  BaseDN = std::move(base_dn);
  Attributes = std::move(attributes);
  SessionAttributeName = std::move(session_attribute);
  SearchString = std::move(search_string);
  UseSSL = use_ssl;
  StartTLS = start_tls;
  return Ok();
}

bool LDAPStorageHandler::Connect() {
  // Dialling happens outside the lock, so searches can go on over the present connection while the
  // new one is being opened.
  auto dialed =
      platform::ldap::Connection::Dial({.host = LDAPServer,
                                        .port = std::to_string(LDAPPort),
                                        .tls = UseSSL,
                                        .start_tls = StartTLS});
  std::lock_guard lock(mu_);
  if (!dialed) {
    // A failed dial also drops an earlier connection: from here on GetKey answers kUnavailable
    // until a later Connect succeeds.
    store_.reset();
    Log().Error("LDAP server connection failed: " + dialed.error().message);
    return false;
  }
  // Swapped under the lock, so the old connection is not destroyed while a search is running on
  // it.
  store_ = std::move(*dialed);
  Log().Info("LDAP: Connection established");
  return true;
}

Result<std::string> LDAPStorageHandler::GetKey(const std::string& key) {
  const std::string filter = KeySearchFilter(SearchString, key);
  // The log shows the masked key (unless key logging is on) in place of the escaped one.
  const std::string shown_key = config::ObfuscateKey(key);
  Log().Debug("Searching for filter: " + shown_key);
  // An unmasked key means the true filter may be shown. Otherwise a second filter is built for the
  // log alone: "key-alpha" appears as "(uid=****lpha)", while the search still uses the full key.
  Log().Warning("Search filter is: " +
                (shown_key == key ? filter : ReplacePlaceholder(SearchString, shown_key)));

  // Declared outside the block so that the lock covers the search alone; the entries are examined
  // after it is released.
  Result<std::vector<platform::ldap::Entry>> found;
  {
    std::lock_guard lock(mu_);
    if (store_) {
      found = store_->Search({.base = BaseDN,
                              .scope = platform::ldap::Scope::kSubtree,
                              .deref = platform::ldap::Deref::kAlways,
                              .filter = filter,
                              .attributes = Attributes});
    } else {
      found = Fail("LDAP: not connected", ErrorKind::kUnavailable);
    }
  }
  if (!found) {
    Log().Debug("LDAP Key search failed: " + found.error().message);
    return std::unexpected(found.error());
  }
  // No match is a success with empty text, which lets callers tell an unknown key from a search
  // that failed.
  if (found->empty()) return std::string();

  const platform::ldap::Entry& entry = found->front();
  Log().Debug("Found Key: " + shown_key);
  // The entry matched but brought back none of the requested attributes, which is an error. An
  // entry that has others and merely lacks the session attribute ends in the empty text at the
  // bottom instead.
  if (entry.attributes.empty()) {
    Log().Error("LDAP: No attributes found to check for session state. Failing");
    return Fail("Attributes for entry are empty", ErrorKind::kNotFound);
  }
  for (const auto& attribute : entry.attributes) {
    // The name must match in case as well, so "Description" does not find "description". A
    // matching attribute without values is passed over, which keeps front() below valid.
    if (attribute.name != SessionAttributeName || attribute.values.empty()) continue;
    // The session record itself stays out of the log.
    Log().Debug("Found session data: " + std::to_string(attribute.values.front().size()) +
                " bytes");
    return attribute.values.front();
  }
  return std::string();
}

// The operations from here to the end only log, and their arguments are ignored.
void LDAPStorageHandler::AddToSet(const std::string&, const std::string&) {
  Log().Error(kNotImplemented);
}

void LDAPStorageHandler::AddToSortedSet(const std::string&, const std::string&, double) {
  Log().Error(kNotImplemented);
}

void LDAPStorageHandler::AppendToSet(const std::string&, const std::string&) {
  Log().Error(kNotImplemented);
}

void LDAPStorageHandler::Decrement(const std::string&) { Log().Warning(kReadOnly); }

bool LDAPStorageHandler::DeleteAllKeys() {
  Log().Warning(kNotImplementedWarning);
  return false;
}

bool LDAPStorageHandler::DeleteKey(const std::string&) {
  Log().Warning(kReadOnly);
  return false;
}

bool LDAPStorageHandler::DeleteKeys(const std::vector<std::string>&) {
  Log().Warning(kReadOnly);
  return false;
}

bool LDAPStorageHandler::DeleteRawKey(const std::string&) {
  Log().Warning(kReadOnly);
  return false;
}

bool LDAPStorageHandler::DeleteScanMatch(const std::string&) {
  Log().Error(kNotImplemented);
  return false;
}

// The false is a successful Result, not an error, and is returned without a search. It says
// nothing about whether the directory holds the key.
Result<bool> LDAPStorageHandler::Exists(const std::string&) {
  Log().Error(kNotImplemented);
  return false;
}

std::vector<std::string> LDAPStorageHandler::GetAndDeleteSet(const std::string&) {
  Log().Error(kNotImplemented);
  return {};
}

Result<std::int64_t> LDAPStorageHandler::GetExp(const std::string&) {
  Log().Warning(kNotImplementedWarning);
  return 0;
}

std::string LDAPStorageHandler::GetKeyPrefix() {
  Log().Error(kNotImplemented);
  return {};
}

std::vector<std::string> LDAPStorageHandler::GetKeys(const std::string&) {
  Log().Warning(kNotImplementedWarning);
  return {};
}

std::map<std::string, std::string> LDAPStorageHandler::GetKeysAndValues() {
  Log().Warning(kNotImplementedWarning);
  return {};
}

std::map<std::string, std::string> LDAPStorageHandler::GetKeysAndValuesWithFilter(
    const std::string&) {
  Log().Warning(kNotImplementedWarning);
  return {};
}

Result<std::vector<std::string>> LDAPStorageHandler::GetListRange(const std::string&, std::int64_t,
                                                                  std::int64_t) {
  Log().Error(kNotImplemented);
  return std::vector<std::string>();
}

Result<std::vector<std::string>> LDAPStorageHandler::GetMultiKey(const std::vector<std::string>&) {
  Log().Warning(kNotImplementedWarning);
  return std::vector<std::string>();
}

// Empty text here looks like GetKey's answer for an unknown key, but no search has been made.
Result<std::string> LDAPStorageHandler::GetRawKey(const std::string&) {
  Log().Warning(kNotImplementedWarning);
  return std::string();
}

// The default WindowHits has a count of 0 and no members, so a caller sees an empty window.
WindowHits LDAPStorageHandler::GetRollingWindow(const std::string&, std::int64_t, bool) {
  Log().Warning(kNoRollingWindow);
  return {};
}

Result<std::map<std::string, std::string>> LDAPStorageHandler::GetSet(const std::string&) {
  Log().Error(kNotImplemented);
  return std::map<std::string, std::string>();
}

Result<ScoredMembers> LDAPStorageHandler::GetSortedSetRange(const std::string&, const std::string&,
                                                            const std::string&) {
  Log().Error(kNotImplemented);
  return ScoredMembers{};
}

std::int64_t LDAPStorageHandler::IncrememntWithExpire(const std::string&, std::int64_t) {
  Log().Warning(kReadOnly);
  return 999;
}

Status LDAPStorageHandler::RemoveFromList(const std::string&, const std::string&) {
  Log().Error(kNotImplemented);
  return Ok();
}

void LDAPStorageHandler::RemoveFromSet(const std::string&, const std::string&) {
  Log().Error(kNotImplemented);
}

Status LDAPStorageHandler::RemoveSortedSetRange(const std::string&, const std::string&,
                                                const std::string&) {
  Log().Error(kNotImplemented);
  return Ok();
}

Status LDAPStorageHandler::SetExp(const std::string&, std::int64_t) {
  Log().Warning(kNotImplementedWarning);
  return Ok();
}

// Ok() is returned although the value is dropped, so a caller carries on as after a real write.
// The warning in the log is the only sign that nothing was stored.
Status LDAPStorageHandler::SetKey(const std::string&, const std::string&, std::int64_t) {
  Log().Warning(kReadOnly);
  return Ok();
}

Status LDAPStorageHandler::SetRawKey(const std::string&, const std::string&, std::int64_t) {
  Log().Warning(kReadOnly);
  return Ok();
}

WindowHits LDAPStorageHandler::SetRollingWindow(const std::string&, std::int64_t,
                                                const std::string&, bool) {
  Log().Warning(kNoRollingWindow);
  return {};
}

}  // namespace orv::gatewaylib::storage::ldap
