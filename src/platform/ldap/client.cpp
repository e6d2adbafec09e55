/*
 * Opens, authenticates and searches directory sessions through libldap and turns its result codes
 * into this project's errors. Dial has two paths: an unencrypted connection is made by DialPlain
 * and handed to libldap, while for LDAPS and StartTLS libldap connects by itself. On both paths
 * the session sits in a Handle whose destructor unbinds, so a failed dial or a dropped Connection
 * ends it. Bind and Search work through that Handle and report kClosed once Close has reset it.
 * The trusted authorities are a process-wide libldap setting, to be made before the dial that
 * needs them.
 */
#include "platform/ldap/client.hpp"

#include <ldap.h>
#include <openldap.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/ldap/plain_dial.hpp"

namespace orv::platform::ldap {
namespace {

// Splits into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us. For a
// duration that is not negative the rest stays below one million, as timeval requires.
timeval ToTimeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

// Takes both the codes libldap raises itself and those the directory sends. A wait that ran out
// here and a time limit reached at the server both become kTimeout. A code not listed, such as an
// exceeded size limit, becomes kRemote; Failure still passes on the number.
ErrorKind KindOf(int rc) {
  switch (rc) {
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
      return ErrorKind::kUnavailable;
    case LDAP_TIMEOUT:
    case LDAP_TIMELIMIT_EXCEEDED:
      return ErrorKind::kTimeout;
    case LDAP_INVALID_CREDENTIALS:
    case LDAP_INAPPROPRIATE_AUTH:
    case LDAP_INSUFFICIENT_ACCESS:
      return ErrorKind::kPermissionDenied;
    case LDAP_NO_SUCH_OBJECT:
      return ErrorKind::kNotFound;
    case LDAP_FILTER_ERROR:
    case LDAP_INVALID_DN_SYNTAX:
    case LDAP_PARAM_ERROR:
      return ErrorKind::kInvalidArgument;
    default:
      return ErrorKind::kRemote;
  }
}

// An IPv6 address needs brackets in a URI, or its colons would run into the one before the port:
// "::1" becomes "[::1]". The host is therefore given without brackets.
std::string HostPart(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

// Sole owner of the libldap session. `ld` is null until the session is created, and the unbind
// also frees it, so nothing may use `ld` afterwards.
struct Connection::Handle {
  LDAP* ld = nullptr;
  ~Handle() {
    if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
  // "<operation>: <libldap's text> (<code>)[: <server's diagnostic>]"
  Error Failure(std::string_view operation, int rc) const {
    // A wrong password gives "ldap bind: Invalid credentials (49)", followed by the server's own
    // words if it sent some.
    std::string text = fmt::format("ldap {}: {} ({})", operation, ldap_err2string(rc), rc);
    char* diagnostic = nullptr;
    // `ld` is still null when creating the session failed. The text libldap returns is a copy that
    // has to be freed, even when it is empty and adds nothing to the message.
    if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
        diagnostic) {
      if (*diagnostic) text += fmt::format(": {}", diagnostic);
      ldap_memfree(diagnostic);
    }
    return Error(std::move(text), KindOf(rc), rc);
  }
};

Connection::Connection(std::unique_ptr<Handle> handle, std::chrono::milliseconds op_timeout)
    : handle_(std::move(handle)), operation_timeout_(op_timeout) {}

// Defined here because destroying the unique_ptr needs the complete Handle, which the header only
// declares.
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::Dial(const DialOptions& options) {
  // The port is pasted into the URI, so anything but digits is refused before it could change the
  // URI's meaning.
  if (options.host.empty() || options.port.empty() ||
      options.port.find_first_not_of("0123456789") != std::string::npos) {
    return Fail(fmt::format("ldap dial: bad address {}:{}", options.host, options.port),
                ErrorKind::kInvalidArgument);
  }
  const std::string uri = fmt::format("{}://{}:{}", options.tls ? "ldaps" : "ldap",
                                      HostPart(options.host), options.port);
  // Created before any session exists, so each early return below also releases whatever libldap
  // has set up by then.
  auto handle = std::make_unique<Handle>();
  const int version = LDAP_VERSION3;
  timeval operation = ToTimeval(options.operation_timeout);
  if (!options.tls && !options.start_tls) {
    // A plain connection is made here (see plain_dial.hpp) and handed to libldap.
    auto fd = DialPlain(options.host, options.port, options.dial_timeout);
    // The kind found by DialPlain is kept, so a caller can still tell a refused connection from
    // one that timed out.
    if (!fd) {
      return Fail(fmt::format("ldap dial {}: {}", uri, fd.error().message), fd.error().kind);
    }
    // On success the descriptor belongs to the libldap session and ends with it; only the failure
    // branch closes it here.
    if (const int rc = ldap_init_fd(*fd, LDAP_PROTO_TCP, uri.c_str(), &handle->ld);
        rc != LDAP_SUCCESS) {
      ::close(*fd);
      return std::unexpected(handle->Failure("dial " + uri, rc));
    }
    // Each reply read whole where it can be: libldap otherwise reads a message's header and
    // its body with a system call each.
    Sockbuf* sb = nullptr;
    // The layer sits directly on the socket. It only saves system calls, so the dial goes on
    // without it when the socket buffer cannot be had.
    if (ldap_get_option(handle->ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb) {
      ber_sockbuf_add_io(sb, &ber_sockbuf_io_readahead, LBER_SBIOD_LEVEL_PROVIDER, nullptr);
    }
    ldap_set_option(handle->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(handle->ld, LDAP_OPT_TIMEOUT, &operation);
    // Otherwise libldap would answer a referral by connecting to another server on its own, away
    // from the address dialed here.
    ldap_set_option(handle->ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    return std::unique_ptr<Connection>(
        new Connection(std::move(handle), options.operation_timeout));
  }
  // This only parses the URI and creates the session. No connection exists before ldap_connect,
  // which leaves room to set the options that govern it.
  int rc = ldap_initialize(&handle->ld, uri.c_str());
  if (rc != LDAP_SUCCESS) return std::unexpected(handle->Failure("dial " + uri, rc));

  timeval network = ToTimeval(options.dial_timeout);
  // StartTLS is an extended operation, which exists only in version 3 of the protocol.
  ldap_set_option(handle->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(handle->ld, LDAP_OPT_NETWORK_TIMEOUT, &network);
  ldap_set_option(handle->ld, LDAP_OPT_TIMEOUT, &operation);
  ldap_set_option(handle->ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // Has to precede ldap_connect, where the LDAPS handshake takes place. With it, a certificate
  // that cannot be verified fails the dial.
  if (options.tls || options.start_tls) {
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(handle->ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  }
  // Connects now instead of at the first operation, so an unreachable directory is reported by
  // Dial and not by Bind.
  rc = ldap_connect(handle->ld);
  if (rc != LDAP_SUCCESS) return std::unexpected(handle->Failure("dial " + uri, rc));
  // With both flags set, LDAPS wins, as the connection is encrypted already. A refused StartTLS
  // fails the dial; it does not fall back to plain text.
  if (options.start_tls && !options.tls) {
    rc = ldap_start_tls_s(handle->ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return std::unexpected(handle->Failure("start tls " + uri, rc));
  }
  return std::unique_ptr<Connection>(new Connection(std::move(handle), options.operation_timeout));
}

Status Connection::Bind(std::string_view dn, std::string_view password) {
  if (!handle_) return Fail("ldap bind: connection closed", ErrorKind::kClosed);
  if (password.empty()) {
    return Fail("ldap bind: empty password refused", ErrorKind::kPermissionDenied);
  }
  // libldap wants the name null-terminated, which a string_view does not promise. The password
  // needs no copy, since berval carries its length.
  const std::string who(dn);
  berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
  const int rc = ldap_sasl_bind_s(handle_->ld, who.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr,
                                  nullptr, nullptr);
  if (rc != LDAP_SUCCESS) return std::unexpected(handle_->Failure("bind", rc));
  return Ok();
}

Result<std::vector<Entry>> Connection::Search(const SearchRequest& request) {
  if (!handle_) return Fail("ldap search: connection closed", ErrorKind::kClosed);
  LDAP* ld = handle_->ld;
  // The alias rule is an option of the session and not an argument of the search, so it is set
  // each time; otherwise the previous search's rule would stay. The cast relies on Deref being
  // numbered like libldap's constants.
  const int deref = static_cast<int>(request.deref);
  ldap_set_option(ld, LDAP_OPT_DEREF, &deref);
  ldap_set_option(ld, LDAP_OPT_TIMELIMIT, &request.time_limit);

  // Pointers into the request's strings, ended by a null as libldap expects. They need to last
  // only for the synchronous call below.
  std::vector<char*> attrs;
  for (const auto& a : request.attributes) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);
  timeval timeout = ToTimeval(operation_timeout_);
  LDAPMessage* result = nullptr;
  const int rc = ldap_search_ext_s(
      ld, request.base.c_str(), static_cast<int>(request.scope), request.filter.c_str(),
      request.attributes.empty() ? nullptr : attrs.data(), request.types_only ? 1 : 0, nullptr,
      nullptr, &timeout, request.size_limit, &result);
  // Taken over before the code is checked, because a failed search can still leave a message to
  // free.
  std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> owned(result, ldap_msgfree);
  // A search cut short, for example by the size limit, is an error as a whole: entries that did
  // arrive are not returned.
  if (rc != LDAP_SUCCESS) return std::unexpected(handle_->Failure("search", rc));

  // Each entry read in one pass, names and values straight from the message.
  std::vector<Entry> entries;
  // Steps over the messages that are not entries, such as the final result.
  for (LDAPMessage* e = ldap_first_entry(ld, result); e; e = ldap_next_entry(ld, e)) {
    Entry entry;
    BerElement* ber = nullptr;
    berval dn{};
    if (ldap_get_dn_ber(ld, e, &ber, &dn) != LDAP_SUCCESS) {
      if (ber) ber_free(ber, 0);
      return Fail("ldap search: an entry could not be decoded", ErrorKind::kRemote);
    }
    // The 0 keeps the buffer: it belongs to the message, which `owned` frees.
    std::unique_ptr<BerElement, void (*)(BerElement*)> owned_ber(
        ber, [](BerElement* b) { ber_free(b, 0); });
    entry.dn.assign(dn.bv_val, dn.bv_len);
    for (;;) {
      berval name{};
      berval* values = nullptr;
      // `values` is one allocated array whose elements point into the message, so a single free
      // releases it and the bytes must be copied first.
      if (ldap_get_attribute_ber(ld, e, ber, &name, &values) != LDAP_SUCCESS) {
        if (values) ldap_memfree(values);
        return Fail("ldap search: an entry could not be decoded", ErrorKind::kRemote);
      }
      // Success without a name marks the end of the entry's attributes.
      if (!name.bv_val) break;
      Attribute attribute{std::string(name.bv_val, name.bv_len), {}};
      // An attribute may come without values, as with types_only, and is then kept with an empty
      // list. Copying by length preserves zero bytes inside a value.
      if (values) {
        for (const berval* v = values; v->bv_val; ++v) attribute.values.emplace_back(v->bv_val, v->bv_len);
        ldap_memfree(values);
      }
      entry.attributes.push_back(std::move(attribute));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Resetting the handle runs its destructor, which sends the unbind. A second call finds nothing
// left to end.
void Connection::Close() { handle_.reset(); }

// A null session addresses libldap's global options, so this affects the whole process.
Status SetTrustedCAFile(const std::string& path) {
  const char* file = path.empty() ? nullptr : path.c_str();
  int rc = ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, file);
  if (rc == LDAP_OPT_SUCCESS) {
    // Zero asks for a client context. The new context is what brings the file into use, so a file
    // that cannot be loaded is reported here and not at a later dial.
    const int server = 0;
    rc = ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &server);
  }
  if (rc != LDAP_OPT_SUCCESS) {
    return Fail(fmt::format("ldap: cannot trust {}: {}", path, ldap_err2string(rc)),
                ErrorKind::kInvalidArgument);
  }
  return Ok();
}

}  // namespace orv::platform::ldap
