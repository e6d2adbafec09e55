/*
 * Derives a session id from one value of the request (a header, a form field or the body), so that
 * a session stored by an earlier check can be used again. An extractor decodes its settings for
 * each request, fetches the source, narrows it by regular expression or XPath where it has one,
 * and ends in CheckCache. There the value becomes an id and a stored session that has not passed
 * its deadline is installed. Bad settings or a missing value are logged and answered with 400. The
 * XPath extractor alone keeps state between requests, behind a mutex.
 */
#include "gatewaylib/coprocess/id_extractor.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/parse_form.hpp"
#include "gatewaylib/middleware/request_services.hpp"
#include "gatewaylib/middleware/whole_body.hpp"
#include "gatewaylib/regexp/regexp.hpp"
#include "gatewaylib/session/key_session.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "lib/secure/secure.hpp"
#include "platform/xml/xpath.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

using middleware::Exchange;
using Value = Result<std::string>;

// The settings an extractor reads from `extractor_config`.
struct ExtractorSettings {
  std::string header_name;
  std::string param_name;
  // Stays unset when the key is absent, which the extractors report differently from an expression
  // that does not compile.
  std::optional<std::string> expression;  // regex_expression or xpath_expression
  std::size_t match_index = 0;
};

// Texts must be texts and the index a whole number not below 0; other keys are ignored.
std::optional<ExtractorSettings> DecodeSettings(const record::Json& config,
                                                const char* expression_key) {
  ExtractorSettings settings;
  if (config.is_null()) return settings;
  if (!config.is_object()) return std::nullopt;
  // Returns false only for a value of the wrong type. An absent or null key returns true and
  // leaves the default, so a missing name is noticed later, when the source is read.
  auto text = [&](const char* key, std::string& into) {
    auto found = config.find(key);
    if (found == config.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    into = found->get<std::string>();
    return true;
  };
  if (!text("header_name", settings.header_name) || !text("param_name", settings.param_name)) {
    return std::nullopt;
  }
  if (expression_key != nullptr) {
    if (auto found = config.find(expression_key); found != config.end()) {
      // Stricter than the names above: a null expression makes the whole configuration
      // undecodable.
      if (!found->is_string()) return std::nullopt;
      settings.expression = found->get<std::string>();
    }
  }
  if (auto found = config.find("regex_match_index"); found != config.end()) {
    if (!found->is_number()) return std::nullopt;
    double index = found->get<double>();
    // Refused before the conversion, because turning a negative double into an unsigned integer is
    // undefined.
    if (index < 0) return std::nullopt;
    settings.match_index = static_cast<std::size_t>(index);
  }
  return settings;
}

class BaseExtractor : public IdExtractor {
 public:
  explicit BaseExtractor(apidef::MiddlewareIdExtractor config) : config_(std::move(config)) {}

  // Fallback for an extractor without its own method: it refuses with 403 and gives no session id.
  // The three extractors below override it.
  Extraction ExtractAndCheck(Exchange&) override {
    log::Get()
        .WithField("prefix", "idextractor")
        .Error("This extractor doesn't implement an extraction method, rejecting.");
    return {"", {403, "Key not authorised"}};
  }

 protected:
  Value ExtractHeader(const Exchange& x, const ExtractorSettings& settings) const {
    std::string_view value = x.request.headers.Get(settings.header_name);
    // An absent header and an empty one fail alike, so requests without a value never end up
    // sharing the id of the empty string.
    if (settings.header_name.empty() || value.empty()) {
      return Fail("Bad header value.", ErrorKind::kInvalidArgument);
    }
    return std::string(value);
  }

  // The first value only: two callers sending the same values in another order or grouping
  // never share a session id.
  Value ExtractForm(Exchange& x, const std::string& name) const {
    if (name.empty()) return Fail("no form param name set", ErrorKind::kInvalidArgument);
    // Has to come first, as the loop below reads the parsed form values.
    if (auto parsed = middleware::parseForm(x.request); !parsed) {
      return std::unexpected(parsed.error());
    }
    // The posted form is searched before the query: with `id=1` in the body and `id=2` in the
    // query the result is "1".
    for (const auto* values : {&x.request.PostForm(), &x.request.QueryValues()}) {
      auto found = values->find(name);
      if (found != values->end() && !found->second.empty()) return found->second.front();
    }
    return Fail("no form value", ErrorKind::kInvalidArgument);
  }

  Value ExtractBody(Exchange& x) const {
    auto body = middleware::ReadWholeBody(x.request);
    if (!body) return std::unexpected(body.error());
    return std::string(*body);
  }

  // The value of a header, form or body source; `body` false refuses the body source.
  Value ExtractFromSource(Exchange& x, const ExtractorSettings& settings, bool body) const {
    // ValueExtractor passes `body` as false, so for it "body" falls through to the unsupported
    // source error. The two extractors that cut a part out of the text allow it.
    const auto& from = config_.ExtractFrom;
    if (from == "header") return ExtractHeader(x, settings);
    if (from == "form") return ExtractForm(x, settings.param_name);
    if (from == "body" && body) return ExtractBody(x);
    return Fail("unsupported source: " + from, ErrorKind::kInvalidArgument);
  }

  // The log line carries the reason, while the client gets the same 400 whatever went wrong.
  // `cause` is null where no underlying error exists.
  Extraction Error(const Exchange& x, const std::string* cause, std::string_view message) const {
    std::string line = "Extractor error: " + std::string(message);
    if (cause != nullptr) line += ", " + *cause;
    middleware::RequestLogEntry(log::Get().Base(), x.request, x.context.Facts().ClientAddress(x.request), "")
        .Info(line);
    return {"", {400, "Authorization field missing"}};
  }

  // Returns code 200 only when a stored session was found, is still within its deadline and could
  // be set on the request. In the other cases the id comes back with a default outcome, so the
  // caller still knows under which id the session belongs.
  Extraction CheckCache(Exchange& x, const std::string& value) const {
    const auto& api = *x.api.definition();
    std::string session_id = GenerateSessionID(value, api);
    if (!x.api.stores || !x.api.stores->keys) return {session_id, {}};
    // The lookup works on its own copy, so `session_id` stays as computed whatever happens to the
    // key.
    std::string key = session_id;
    auto found = session::FindKeySession(key, api, {x.api.stores->keys.get(), nullptr}, true,
                                         &x.context.Facts());
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // Both times are in seconds since the epoch and the deadline itself no longer counts: with a
    // deadline of 1000 the session is used at 999 but not at 1000.
    if (found.outcome == session::KeyLookup::kFound && found.session &&
        now < found.session->IdExtractorDeadline) {
      if (x.context.SetSession(std::move(found.session), session_id, true)) {
        return {session_id, {200}};
      }
    }
    return {session_id, {}};
  }

  const apidef::MiddlewareIdExtractor config_;
};

class ValueExtractor : public BaseExtractor {
 public:
  using BaseExtractor::BaseExtractor;

  Extraction ExtractAndCheck(Exchange& x) override {
    auto settings = DecodeSettings(config_.ExtractorConfig, nullptr);
    if (!settings) return Error(x, nullptr, "Couldn't decode ValueExtractor configuration");
    auto value = ExtractFromSource(x, *settings, false);
    if (!value) return Error(x, &value.error().message, "ValueExtractor error");
    return CheckCache(x, *value);
  }
};

class RegexExtractor : public BaseExtractor {
 public:
  using BaseExtractor::BaseExtractor;

  Extraction ExtractAndCheck(Exchange& x) override {
    auto settings = DecodeSettings(config_.ExtractorConfig, "regex_expression");
    if (!settings) return Error(x, nullptr, "Can't decode RegexExtractor configuration");
    if (!settings->expression) return Error(x, nullptr, "RegexExtractor expects an expression");
    // Compiled before the source is read, so a bad expression fails without touching the body.
    auto expression = regexp::Compile(*settings->expression);  // cached by the wrapper
    if (!expression) {
      return Error(x, &expression.error().message, "RegexExtractor found an invalid expression");
    }
    auto value = ExtractFromSource(x, *settings, true);
    if (!value) return Error(x, &value.error().message, "RegexExtractor error");
    // The -1 asks for all matches, and the configured index counts whole matches from 0, not
    // groups. With matches "ab" and "cd", index 1 gives "cd" and index 2 is an error.
    auto matches = expression->FindAllString(*value, -1);
    if (settings->match_index >= matches.size()) {
      static const std::string kNoMatch = "Can't find regexp match group";
      return Error(x, &kNoMatch, "RegexExtractor error");
    }
    return CheckCache(x, matches[settings->match_index]);
  }
};

class XPathExtractor : public BaseExtractor {
 public:
  using BaseExtractor::BaseExtractor;

  Extraction ExtractAndCheck(Exchange& x) override {
    auto settings = DecodeSettings(config_.ExtractorConfig, "xpath_expression");
    if (!settings) return Error(x, nullptr, "Can't decode XPathExtractor configuration");
    if (!settings->expression) return Error(x, nullptr, "XPathExtractor: no expression set");
    auto path = CompiledPath(*settings->expression);
    if (!path) return Error(x, &path.error().message, "XPathExtractor: bad expression");
    auto value = ExtractFromSource(x, *settings, true);
    if (!value) return Error(x, &value.error().message, "XPathExtractor error");
    auto text = path->FirstText(*value);
    if (!text) return Error(x, &text.error().message, "XPathExtractor: couldn't parse input");
    // The input was parsed but the path selected no text, which is kept apart from input that
    // could not be parsed.
    if (!*text) return Error(x, nullptr, "XPathExtractor: no input");
    return CheckCache(x, **text);
  }

 private:
  // Compiled on first use; a failure is tried again by the next request.
  Result<platform::xml::XPath> CompiledPath(const std::string& expression) {
    // Guards `path_` and `compiled_from_`, which concurrent requests share. The result is a copy,
    // so evaluating it happens outside the lock.
    std::lock_guard lock(compiling_);
    if (!path_ || expression != compiled_from_) {
      auto compiled = platform::xml::XPath::Compile(expression);
      if (!compiled) return std::unexpected(compiled.error());
      // Replaced only after a successful compile, so the path and the text it was compiled from
      // always match.
      path_ = std::move(*compiled);
      compiled_from_ = expression;
    }
    return *path_;
  }

  std::mutex compiling_;
  std::optional<platform::xml::XPath> path_;
  std::string compiled_from_;
};

}  // namespace

// An unknown method gives null, which means no extractor, rather than one that rejects requests.
std::shared_ptr<IdExtractor> MakeIdExtractor(const apidef::MiddlewareIdExtractor& config) {
  if (config.ExtractWith == "value") return std::make_shared<ValueExtractor>(config);
  if (config.ExtractWith == "regex") return std::make_shared<RegexExtractor>(config);
  if (config.ExtractWith == "xpath") return std::make_shared<XPathExtractor>(config);
  return nullptr;
}

// Hashing gives a fixed 32 hex digits, so even a whole request body fits into an id and the raw
// value does not appear in it. Besides the value only the organisation goes in, not the API's own
// id.
std::string GenerateSessionID(const std::string& value, const apidef::APIDefinition& api) {
  return session::GenerateToken(api.OrgID, secure::Md5Hex(value));
}

}  // namespace orv::gatewaylib::coprocess
