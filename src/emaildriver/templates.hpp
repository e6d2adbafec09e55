#pragma once
// The process-wide e-mail template sets, filled once at start (before any message is sent)
// and only read afterwards. Both are HTML-mode sets: values inserted into plain-text mails
// are escaped as in HTML too.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/errors/error.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::emaildriver {

using platform::gotemplate::TemplateSet;

void SetPortalEmailTemplates(std::shared_ptr<const TemplateSet> html, std::shared_ptr<const TemplateSet> txt);
std::shared_ptr<const TemplateSet> PortalEmailTemplatesHTML();
std::shared_ptr<const TemplateSet> PortalEmailTemplatesTXT();

// The HTML body: the template run with {"Data": data, "Styles": styles}.
Result<std::string> RenderHtmlBody(std::string_view name, const nlohmann::json& data, std::string_view styles);
// The plain-text body: the template run with the data itself.
Result<std::string> RenderTextBody(std::string_view name, const nlohmann::json& data);

}  // namespace orv::emaildriver
