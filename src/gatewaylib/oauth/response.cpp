/*
 * Builds the outcome of an OAuth request and turns it into a body or a redirect URL. The error
 * setters all end in SetErrorUri, which replaces the output parameters but leaves the response
 * type and URL as they were, so an error on a redirect response travels in the redirect.
 * OutputBody is the last step: it drops an empty state, asks GetRedirectUrl for the target and
 * serialises what the output then holds.
 */
#include "gatewaylib/oauth/response.hpp"

#include <array>
#include <utility>

#include "gatewaylib/request/canonical.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// The array size is part of the type: a new code needs the 10 raised as well, or the initialiser
// does not compile.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kDefaultErrors = {{
    {kInvalidRequest,
     "The request is missing a required parameter, includes an invalid parameter value, "
     "includes a parameter more than once, or is otherwise malformed."},
    {kUnauthorizedClient, "The client is not authorized to request a token using this method."},
    {kAccessDenied, "The resource owner or authorization server denied the request."},
    {kUnsupportedResponseType,
     "The authorization server does not support obtaining a token using this method."},
    {kInvalidScope, "The requested scope is invalid, unknown, or malformed."},
    {kServerError,
     "The authorization server encountered an unexpected condition that prevented it from "
     "fulfilling the request."},
    {kTemporarilyUnavailable,
     "The authorization server is currently unable to handle the request due to a temporary "
     "overloading or maintenance of the server."},
    {kUnsupportedGrantType,
     "The authorization grant type is not supported by the authorization server."},
    {kInvalidGrant,
     "The provided authorization grant (e.g., authorization code, resource owner credentials) "
     "or refresh token is invalid, expired, revoked, does not match the redirection URI used in "
     "the authorization request, or was issued to another client."},
    {kInvalidClient,
     "Client authentication failed (e.g., unknown client, no client authentication included, or "
     "unsupported authentication method)."},
}};

// A parameter's plain text: texts as they are, numbers in decimal.
std::string PlainText(const record::Json& value) {
  // Dumping a text would keep its JSON quotes and escapes, so texts are taken out directly; a
  // number such as 3600 dumps as 3600.
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// What a URL's text form escapes in a fragment: everything but letters, digits and the
// characters a fragment may hold as they are.
std::string EscapeFragment(std::string_view text) {
  static constexpr std::string_view kKept = "-_.~!$&'()*+,;=:@/?";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned because std::isalnum is undefined for negative values and the shift
  // below must give an index from 0 to 15. A space (0x20) becomes "%20", and each byte of a
  // multibyte character is escaped by itself.
  for (unsigned char c : text) {
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string DefaultErrorDescription(std::string_view code) {
  for (const auto& [id, text] : kDefaultErrors) {
    if (id == code) return std::string(text);
  }
  return std::string(code);
}

void Response::SetError(std::string_view id, std::string_view description) {
  SetErrorUri(id, description, {}, {});
}

void Response::SetErrorState(std::string_view id, std::string_view description,
                             std::string_view state) {
  SetErrorUri(id, description, {}, state);
}

// An empty description, URI or state counts as not given: the description falls back to the code's
// default and the other two are left out of the output.
void Response::SetErrorUri(std::string_view id, std::string_view description, std::string_view uri,
                           std::string_view state) {
  std::string text = description.empty() ? DefaultErrorDescription(id) : std::string(description);
  IsError = true;
  StatusCode = ErrorStatusCode;
  // With an error status of 200 the failure shows only in the body, so the status line gets no
  // error text.
  StatusText = ErrorStatusCode == 200 ? std::string() : text;
  // Starting from a fresh object discards parameters set earlier, so a failed request cannot
  // answer with a half-built success.
  Output = record::Json::object();
  Output["error"] = std::string(id);
  Output["error_description"] = text;
  if (!uri.empty()) Output["error_uri"] = std::string(uri);
  if (!state.empty()) Output["state"] = std::string(state);
}

void Response::SetRedirect(std::string url) {
  Type = ResponseType::kRedirect;
  URL = std::move(url);
}

Result<std::string> Response::GetRedirectUrl() const {
  if (Type != ResponseType::kRedirect) {
    return Fail("Not a redirect response", ErrorKind::kFailedPrecondition);
  }
  std::string_view url = URL;
  // The fragment is cut before the query is looked for, so a "?" inside it is not taken as the
  // start of one: "/cb?x=1#y?z" gives "/cb" and "x=1".
  url = url.substr(0, url.find('#'));
  std::string_view query;
  if (auto at = url.find('?'); at != std::string_view::npos) {
    query = url.substr(at + 1);
    url = url.substr(0, at);
  }
  platform::http::Values values = platform::http::ParseQuery(query);
  // Assigning a one-element list replaces the URL's own values of that name: "state=old" in the
  // URL and "new" in the output leave only "new".
  for (const auto& [name, value] : Output.items()) values[name] = {PlainText(value)};
  std::string encoded = request::EncodeQuery(values);
  if (!RedirectInFragment) return std::string(url) + "?" + encoded;
  auto decoded = platform::http::PercentDecode(encoded, true);
  if (!decoded) return Fail("invalid URL escape in the redirect", ErrorKind::kInvalidArgument);
  return std::string(url) + "#" + EscapeFragment(*decoded);
}

std::string OutputBody(Response& response) {
  // The empty state goes before the redirect URL is built, so it is missing from the URL as well
  // as from the body.
  if (auto state = response.Output.find("state");
      state != response.Output.end() && state->is_string() && state->get<std::string>().empty()) {
    response.Output.erase(state);
  }
  // The URL is computed before "redirect_to" is stored, so it does not contain itself. The member
  // stays in the response, so a second call would carry it into the URL as a parameter.
  if (auto redirect = response.GetRedirectUrl()) response.Output["redirect_to"] = *redirect;
  // Replacing invalid UTF-8 keeps dump from throwing on text that came from a request.
  return response.Output.dump(-1, ' ', false, record::Json::error_handler_t::replace) + "\n";
}

}  // namespace orv::gatewaylib::oauth
