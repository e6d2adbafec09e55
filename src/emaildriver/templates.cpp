#include "emaildriver/templates.hpp"

#include <mutex>

namespace orv::emaildriver {
namespace {

struct Sets {
  std::mutex mu;
  std::shared_ptr<const TemplateSet> html;
  std::shared_ptr<const TemplateSet> txt;
};

Sets& Global() {
  static Sets sets;
  return sets;
}

Result<std::string> Run(const std::shared_ptr<const TemplateSet>& set, std::string_view name,
                        const nlohmann::json& data) {
  if (!set) return Fail("e-mail templates are not loaded");
  return set->Execute(name, data);
}

}  // namespace

void SetPortalEmailTemplates(std::shared_ptr<const TemplateSet> html, std::shared_ptr<const TemplateSet> txt) {
  std::lock_guard lock(Global().mu);
  Global().html = std::move(html);
  Global().txt = std::move(txt);
}

std::shared_ptr<const TemplateSet> PortalEmailTemplatesHTML() {
  std::lock_guard lock(Global().mu);
  return Global().html;
}

std::shared_ptr<const TemplateSet> PortalEmailTemplatesTXT() {
  std::lock_guard lock(Global().mu);
  return Global().txt;
}

Result<std::string> RenderHtmlBody(std::string_view name, const nlohmann::json& data, std::string_view styles) {
  nlohmann::json root = {{"Data", data}, {"Styles", std::string(styles)}};
  return Run(PortalEmailTemplatesHTML(), name, root);
}

Result<std::string> RenderTextBody(std::string_view name, const nlohmann::json& data) {
  return Run(PortalEmailTemplatesTXT(), name, data);
}

}  // namespace orv::emaildriver
