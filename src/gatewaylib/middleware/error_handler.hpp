#pragma once
// Error replies of the gateway from templates chosen by status and content type:
// "error_<code>.<json|xml>", then "error.<json|xml>", then "error.json". The message is
// escaped for the template's output type (a JSON string escape, or XML escaping) and never
// inserted as markup.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "gatewaylib/middleware/middleware.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::gatewaylib::middleware {

// A reply body already written by a plug-in: only the bookkeeping is done.
inline constexpr std::string_view kErrCustomBodyResponse = "errCustomBodyResponse";
inline constexpr std::string_view kGeneratorHeaderValue = "Orv API Gateway";

class ErrorTemplates {
 public:
  // Every "*.json" and "*.xml" file of the folder; it must hold "error.json".
  static Result<std::shared_ptr<const ErrorTemplates>> Load(const std::filesystem::path& dir);
  // For tests and embedded defaults.
  static Result<std::shared_ptr<const ErrorTemplates>> FromTexts(
      const std::map<std::string, std::string>& templates);

  // The rendered reply for the status and extension, and the content type it goes out with.
  struct Rendered {
    std::string body;
    std::string content_type;
  };
  Rendered Render(int code, std::string_view extension, std::string_view message) const;

 private:
  platform::gotemplate::TemplateSet set_{platform::gotemplate::Mode::kText};
};

// The message as the inside of a JSON (script) string: \ ' " escaped, < and > as \x3C and
// \x3E, control characters as \u00XX.
std::string EscapeForJsonString(std::string_view message);
// The message with & < > " ' as XML entities.
std::string EscapeForXml(std::string_view message);

// Writes the error reply (unless `write_reply` is off or the message is
// kErrCustomBodyResponse); for an API that tracks, queues a failure record (analytics on, the
// client not ignored) and counts a "BlockedRequest" health value (health checks on).
void HandleError(Exchange& exchange, const ErrorTemplates& templates, std::string_view message,
                 int code, bool write_reply);

}  // namespace orv::gatewaylib::middleware
