/*
 * Turns a failed request into an error reply and its bookkeeping. ErrorTemplates is filled once by
 * Load or FromTexts and handed out as const; Render then picks a template and escapes the message
 * to suit it. HandleError writes the headers, status and body first, then queues an analytics
 * record and counts the failure for health checks. The two halves are independent: a failure is
 * recorded even when no reply is written here. FailurePath and FailureRecord prepare the record
 * without changing the request.
 */
#include "gatewaylib/middleware/error_handler.hpp"

#include <fmt/format.h>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/request/listen_path.hpp"
#include "platform/xml/escape.hpp"

namespace orv::gatewaylib::middleware {

namespace {

// The path a failure is recorded under: the request's path without the listen path when the
// API strips it, with one leading "/" added unless that makes it begin "//".
std::string FailurePath(const apidef::APIDefinition& definition,
                        const platform::http::Request& request) {
  std::string path = request.path;
  if (definition.Proxy.StripListenPath) {
    path = request::StripListenPathWith(definition.Proxy.ListenPath, path, request.params);
  }
  // The slash goes on first and one is taken off if that doubled it: "users" becomes "/users",
  // "/users" becomes "//users" and then "/users" again, and an empty path becomes "/".
  path.insert(0, "/");
  if (path.size() > 1 && path.starts_with("//")) path.erase(0, 1);
  return path;
}

// No answer came: request time, latencies and the raw answer stay zero and empty.
analytics::AnalyticsRecord FailureRecord(const Exchange& exchange,
                                         const apidef::APIDefinition& definition,
                                         const config::Config& conf, std::string ip, int code) {
  return analytics::BuildRecord(exchange.request, exchange.context, definition, conf,
                                FailurePath(definition, exchange.request), std::move(ip), code);
}

}  // namespace

std::string EscapeForJsonString(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  // Read as unsigned so that bytes from 0x80 up don't count as negative and fall under the control
  // character test; they are copied unchanged, which keeps UTF-8 text whole.
  for (unsigned char c : message) {
    // A JSON string's own escapes: the message stays valid JSON inside the template's quotes,
    // and "<", ">", "&" and "'" are written as \u escapes so that no page that embeds the
    // error reads markup or a quote in it.
    switch (c) {
      case '\\':
      case '"':
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
        break;
      case '\'':
        out += "\\u0027";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u00{:02X}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

std::string EscapeForXml(std::string_view message) {
  std::string out;
  platform::xml::AppendEscaped(out, message, platform::xml::EscapeStyle::kNumericQuotes);
  return out;
}

Result<std::shared_ptr<const ErrorTemplates>> ErrorTemplates::Load(
    const std::filesystem::path& dir) {
  std::map<std::string, std::string> texts;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    auto name = entry.path().filename().string();
    if (!name.ends_with(".json") && !name.ends_with(".xml")) continue;
    std::FILE* f = std::fopen(entry.path().c_str(), "rb");
    // A file that can't be opened is skipped. If it was error.json, FromTexts reports it as
    // missing.
    if (!f) continue;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    texts[name] = std::move(text);
  }
  // When the folder can't be opened the iterator starts at its end, so the loop is passed over and
  // the error is found here.
  if (ec) return Fail("error templates: " + ec.message(), ErrorKind::kNotFound);
  return FromTexts(texts);
}

Result<std::shared_ptr<const ErrorTemplates>> ErrorTemplates::FromTexts(
    const std::map<std::string, std::string>& templates) {
  auto made = std::make_shared<ErrorTemplates>();
  for (const auto& [name, text] : templates) {
    // The first template that doesn't parse fails the whole set, so no partly filled set is handed
    // out.
    if (auto parsed = made->set_.Parse(name, text); !parsed) return std::unexpected(parsed.error());
  }
  // Render falls back on error.json without a further check, so a set lacking it is refused here.
  if (!made->set_.Has("error.json")) {
    return Fail("error templates: error.json is missing", ErrorKind::kNotFound);
  }
  return std::shared_ptr<const ErrorTemplates>(std::move(made));
}

ErrorTemplates::Rendered ErrorTemplates::Render(int code, std::string_view extension,
                                                std::string_view message) const {
  std::string ext(extension);
  std::string content_type = ext == "xml" ? "application/xml" : "application/json";
  std::string name = "error_" + std::to_string(code) + "." + ext;
  // For 403 and "xml" the order is error_403.xml, error.xml, error.json.
  if (!set_.Has(name)) name = "error." + ext;
  if (!set_.Has(name)) {
    name = "error.json";
    // The extension must change along with the name, since it selects the escaping below: a JSON
    // template filled with XML-escaped text would show entities in its message.
    ext = "json";
    content_type = "application/json";
  }
  std::string escaped = ext == "xml" ? EscapeForXml(message) : EscapeForJsonString(message);
  auto body = set_.Execute(name, Json::object({{"Message", escaped}}));
  // A template that fails to execute gives an empty body; the status and content type still go
  // out.
  return {body ? *body : std::string(), content_type};
}

void HandleError(Exchange& exchange, const ErrorTemplates& templates, std::string_view message,
                 int code, bool write_reply) {
  const config::Config& conf = exchange.api.config();
  if (write_reply) {
    std::string_view extension =
        exchange.request.headers.Get("Content-Type") == "application/xml" ? "xml" : "json";
    // Headers have to be set before WriteHeader sends the status line.
    auto& headers = exchange.response.Header();
    if (!conf.HideGeneratorHeader) headers.Set("X-Generator", kGeneratorHeaderValue);
    if (conf.CloseConnections) headers.Set("Connection", "close");
    if (message != kErrCustomBodyResponse) {
      auto rendered = templates.Render(code, extension, message);
      headers.Set("Content-Type", rendered.content_type);
      exchange.response.WriteHeader(code);
      exchange.response.Write(rendered.body);
    } else {
      headers.Set("Content-Type", extension == "xml" ? "application/xml" : "application/json");
    }
  }
  const apidef::APIDefinition* definition = exchange.api.definition();
  // Leaves before the health counter as well, so an untracked API adds neither a record nor a
  // count.
  if (definition && definition->DoNotTrack) return;
  // Without a definition no record can be built, but the health count below is still made.
  if (definition && conf.EnableAnalytics) {
    // The address is worked out once, tested against the ignored list, then moved into the record.
    std::string ip = exchange.context.Facts().ClientAddress(exchange.request);
    if (!analytics::IgnoredIP(conf, ip)) {
      QueueAnalyticsRecord(exchange.api, *definition, conf,
                           FailureRecord(exchange, *definition, conf, std::move(ip), code));
    }
  }
  if (conf.HealthCheck.EnableHealthChecks && exchange.api.health()) {
    exchange.api.health()->StoreCounterVal("BlockedRequest", "-1");
  }
}

}  // namespace orv::gatewaylib::middleware
