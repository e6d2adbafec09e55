/*
 * Delivers events to a configured web address and suppresses repeats. Init must succeed first: it
 * decodes the configuration, connects the store and settles on a template. HandleEvent then
 * renders the body, builds the request, and looks the checksum of method, target and body up in
 * the store. If the checksum is new, the request is sent and the checksum stored with the
 * configured timeout, whatever the response was.
 */
#include "gatewaylib/events/webhook_handler.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/events/dashboard_report.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::events {
namespace {

constexpr std::string_view kTemplateName = "webhook";

log::Entry WebhookLog() { return log::Get().WithField("prefix", "webhooks"); }

// Host and request target of an absolute address; the whole text as target otherwise.
std::pair<std::string, std::string> HostAndTarget(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return {"", url};
  // The search starts after "://" so that its slashes are not taken for the start of the path.
  // With no later slash the rest of the text is the host and the target becomes "/".
  auto path = url.find('/', scheme + 3);
  std::string host = url.substr(scheme + 3, path == std::string::npos ? path : path - scheme - 3);
  return {host, path == std::string::npos ? "/" : url.substr(path)};
}

Status ParseTemplateFile(platform::gotemplate::TemplateSet& set, const std::string& path) {
  auto text = [&]() -> Result<std::string> {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Fail("open " + path + ": no such file or directory", ErrorKind::kNotFound);
    std::string data;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    std::fclose(f);
    return data;
  }();
  if (!text) return std::unexpected(text.error());
  return set.Parse(kTemplateName, *text);
}

}  // namespace

std::string WebhookRequestMethod(std::string_view method) {
  std::string upper(method);
  // The parameter is unsigned char because std::toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (std::string_view allowed : {"GET", "PUT", "POST", "PATCH", "DELETE"}) {
    if (upper == allowed) return upper;
  }
  WebhookLog().Warning("Method must be one of GET, PUT, POST, DELETE or PATCH, defaulting to GET");
  return "GET";
}

WebHookHandler::WebHookHandler(std::shared_ptr<storage::Handler> store)
    : store_(std::move(store)) {}

Status WebHookHandler::Init(const Json& conf) {
  if (auto decoded = record::FromJsonValue(conf, conf_); !decoded) {
    WebhookLog().Error("Format of webhook configuration is incorrect: " + decoded.error().message);
    WebhookLog().Error("Problem getting configuration, skipping. " + decoded.error().message);
    return decoded;
  }
  // A store given to the constructor is kept, so the Redis one is made only when there is none.
  // From here on store_ is set, which WasHookFired and SetHookFired rely on without checking.
  if (!store_) {
    store_ = std::make_shared<storage::RedisCluster>(storage::RedisSlots::Shared(),
                                                     std::string(kWebhookCachePrefix), false);
  }
  store_->Connect();

  if (!conf_.TemplatePath.empty()) {
    // Parsing goes into a local set that is moved into template_ only on success. A custom
    // template that fails therefore leaves template_ empty, and the default is loaded below.
    platform::gotemplate::TemplateSet set(platform::gotemplate::Mode::kHtml);
    if (auto parsed = ParseTemplateFile(set, conf_.TemplatePath); !parsed) {
      WebhookLog()
          .WithField("target", conf_.TargetPath)
          .Warning("Custom template load failure, using default: " + parsed.error().message);
    } else {
      template_ = std::move(set);
      if (conf_.TemplatePath.ends_with(".json")) content_type_ = "application/json";
    }
  }
  if (!template_) {
    WebhookLog().WithField("target", conf_.TargetPath).Info("Loading default template.");
    platform::gotemplate::TemplateSet set(platform::gotemplate::Mode::kHtml);
    auto path = (std::filesystem::path(config::Global()->TemplatePath) / "default_webhook.json");
    // There is nothing left to fall back on here, so a default template that cannot be loaded
    // makes Init fail, unlike a broken custom one.
    if (auto parsed = ParseTemplateFile(set, path.string()); !parsed) {
      WebhookLog().Error("Could not load the default template: " + parsed.error().message);
      return parsed;
    }
    template_ = std::move(set);
    content_type_ = "application/json";
  }
  WebhookLog().Debug("Timeout set to: " + std::to_string(conf_.EventTimeout));
  WebhookLog().Debug("Checking URL: " + conf_.TargetPath);
  // A bad address is only logged and Init still succeeds. The handler stays registered, and
  // HandleEvent repeats the check and drops each event.
  if (auto checked = platform::curl::CheckWebUrl(conf_.TargetPath); !checked) {
    WebhookLog().Error("Failed to parse URL! " + checked.error().message + conf_.TargetPath);
    WebhookLog().Error("Init failed for this webhook, invalid URL, URL must be absolute");
  }
  return Ok();
}

// Without a template, or when rendering fails, the body is empty; HandleEvent does not treat that
// as an error and goes on with it.
std::string WebHookHandler::CreateBody(const EventMessage& message) const {
  if (!template_) return {};
  auto body = template_->Execute(kTemplateName, record::ToJsonValue(message));
  return body ? *body : std::string();
}

platform::curl::HttpRequest WebHookHandler::BuildRequest(const std::string& body) const {
  platform::curl::HttpRequest request;
  request.method = WebhookRequestMethod(conf_.Method);
  request.url = conf_.TargetPath;
  request.body = body;
  // This limits the HTTP exchange and is independent of EventTimeout, which sets how long a
  // checksum is kept.
  request.timeout = std::chrono::seconds(30);
  std::vector<platform::curl::Header> headers{{"User-Agent", std::string(kWebhookUserAgent)}};
  // Replaces a header whose name matches in any letter case, else appends it. A configured
  // "user-agent" thus overrides the default value instead of adding a second header. Names of
  // different length never match, as the four-iterator std::equal compares lengths too.
  auto set = [&headers](const std::string& name, const std::string& value) {
    for (auto& header : headers) {
      if (std::equal(header.first.begin(), header.first.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        header.second = value;
        return;
      }
    }
    headers.emplace_back(name, value);
  };
  bool content_type_given = false;
  for (const auto& [name, value] : conf_.HeaderList) {
    set(name, value);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    content_type_given = content_type_given || lower == "content-type";
  }
  // Runs after the configured headers and only if none of them was a content type, because set
  // would otherwise overwrite the configured value.
  if (!content_type_given) set("Content-Type", content_type_);
  request.headers = std::move(headers);
  return request;
}

// Hashes a minimal request text instead of the real one, so configured headers do not affect
// duplicate detection. A body of "{}" contributes "Content-Length: 2" and the two characters. Any
// varying text the template renders, such as a time, gives a new checksum and so a new delivery.
std::string WebHookHandler::Checksum(const std::string& body) const {
  auto [host, target] = HostAndTarget(conf_.TargetPath);
  std::string wire = WebhookRequestMethod(conf_.Method) + " " + target +
                     " HTTP/1.1\r\nHost: " + host +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return secure::Md5Hex(wire);
}

// Only a value found in the store counts as a duplicate. A lookup that yields none, for whatever
// reason, lets the event be sent.
bool WebHookHandler::WasHookFired(const std::string& checksum) const {
  if (store_->GetKey(checksum)) return true;
  WebhookLog().Debug("Event can fire, no duplicates found");
  return false;
}

// The result of the write is ignored: if it fails, the delivery stands and a later identical event
// is simply not recognised as a repeat.
void WebHookHandler::SetHookFired(const std::string& checksum) const {
  WebhookLog().Debug("Setting Webhook Checksum: " + checksum);
  (void)store_->SetKey(checksum, "1", conf_.EventTimeout);
}

void WebHookHandler::HandleEvent(const EventMessage& message) {
  std::string body = CreateBody(message);
  if (auto checked = platform::curl::CheckWebUrl(conf_.TargetPath); !checked) {
    WebhookLog().Error("Failed to create request object: " + checked.error().message);
    return;
  }
  auto request = BuildRequest(body);
  std::string checksum = Checksum(body);
  // A duplicate ends here, with no request, no trigger report and no new write of the checksum.
  // Repeats therefore do not extend the timeout, which runs from the last attempt.
  if (WasHookFired(checksum)) return;
  auto response = platform::curl::Perform(request);
  if (!response) {
    WebhookLog().Error("Webhook request failed: " + response.error().message);
  } else if (response->status < 200 || response->status > 299) {
    WebhookLog()
        .WithField("responseCode", std::to_string(response->status))
        .Error("Request to webhook failed");
  } else {
    WebhookLog().WithField("responseCode", std::to_string(response->status)).Debug(response->body);
  }
  // The management server hears of a quota trigger whatever became of the webhook.
  if (message.Type == kEventTriggerExceeded) ReportTriggerExceeded(message.Meta);
  // Kept whatever the outcome: a target that fails is not sent the same body again within
  // "event_timeout" either.
  SetHookFired(checksum);
}

}  // namespace orv::gatewaylib::events
