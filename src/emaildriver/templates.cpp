/*
 * Keeps the HTML and the text template set together in one process-wide snapshot and renders mail
 * bodies from it. A render loads the current snapshot, takes the one set it needs and executes the
 * named template on the JSON data.
 */
#include "emaildriver/templates.hpp"

#include "lib/snapshot/latest.hpp"

namespace orv::emaildriver {
namespace {

struct Sets {
  std::shared_ptr<const TemplateSet> html;
  std::shared_ptr<const TemplateSet> txt;
};

// Starts with two null pointers, so Load has a Sets to read before anything is stored; Run turns a
// null set into an error.
snapshot::Latest<Sets>& Global() {
  static snapshot::Latest<Sets> sets{std::make_shared<const Sets>()};
  return sets;
}

Result<std::string> Run(const std::shared_ptr<const TemplateSet>& set, std::string_view name,
                        const nlohmann::json& data) {
  if (!set) return Fail("e-mail templates are not loaded");
  return set->Execute(name, data);
}

}  // namespace

void SetPortalEmailTemplates(std::shared_ptr<const TemplateSet> html, std::shared_ptr<const TemplateSet> txt) {
  // One Store swaps both sets, so no snapshot pairs an old set with a new one.
  Global().Store(std::make_shared<const Sets>(Sets{std::move(html), std::move(txt)}));
}

std::shared_ptr<const TemplateSet> PortalEmailTemplatesHTML() { return Global().Load()->html; }

std::shared_ptr<const TemplateSet> PortalEmailTemplatesTXT() { return Global().Load()->txt; }

Result<std::string> RenderHtmlBody(std::string_view name, const nlohmann::json& data, std::string_view styles) {
  nlohmann::json root = {{"Data", data}, {"Styles", std::string(styles)}};
  return Run(PortalEmailTemplatesHTML(), name, root);
}

Result<std::string> RenderTextBody(std::string_view name, const nlohmann::json& data) {
  return Run(PortalEmailTemplatesTXT(), name, data);
}

}  // namespace orv::emaildriver
