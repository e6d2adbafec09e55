#include "dashboard/pages/page_templates.hpp"

#include <atomic>
#include <filesystem>

#include "dashboard/assets/assets.hpp"
#include "dashboard/web/context.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::pages {

namespace http = platform::http;
using web::PlainTextError;

namespace {

namespace gt = platform::gotemplate;

log::Entry PageTemplatesLog() { return log::Shared().WithField("prefix", "dashboard"); }

constexpr TemplateDefinition kDefinitions[] = {
    {"_index.html", "webclient/app/_index.html", "webclient/dist/_index.html"},
    {"_login.html", "webclient/app/_login.html", "webclient/dist/_login.html"},
    {"_bootstrap.html", "webclient/app/_bootstrap.html", "webclient/dist/_bootstrap.html"},
    {"_nav.html", "webclient/app/_nav.html", "webclient/dist/_nav.html"},
    {"_maintenance.html", "webclient/app/_maintenance.html", "webclient/dist/_maintenance.html"},
    {"_password_reset.html", "webclient/app/_password_reset.html",
     "webclient/dist/_password_reset.html"},
};

std::atomic<std::shared_ptr<const gt::TemplateSet>>& Current() {
  static std::atomic<std::shared_ptr<const gt::TemplateSet>> current;
  return current;
}

}  // namespace

std::span<const TemplateDefinition> TemplateDefinitions() { return kDefinitions; }

Result<gt::TemplateSet> LoadPageTemplates(bool dev, std::string_view home_dir) {
  gt::TemplateSet set(gt::Mode::kHtml);
  for (const auto& def : kDefinitions) {
    if (dev) {
      // Each file becomes the template named after its last path element.
      if (auto st = set.ParseFile(std::filesystem::path(home_dir) / def.DevPath); !st)
        return std::unexpected(st.error());
      continue;
    }
    auto text = assets::Asset(def.ProdPath);
    if (!text) PageTemplatesLog().Errorf("Failed to get Asset for {}", def.Name);
    if (auto st = set.Parse(def.Name, text.value_or(std::string())); !st)
      return std::unexpected(st.error());
  }
  return set;
}

void SetPageTemplates(gt::TemplateSet set) {
  Current().store(std::make_shared<const gt::TemplateSet>(std::move(set)));
}

std::shared_ptr<const gt::TemplateSet> PageTemplates() { return Current().load(); }

void HtmlRender(http::Response& response, const gt::TemplateSet& set, std::string_view name,
                const Json& data) {
  response.Header().Set("Content-Language", "en-GB, en-US, ch, ko, fr");
  response.Header().Set("Content-Type", "text/html; charset=utf-8");
  auto page = set.Execute(name, data);
  if (!page) {
    PageTemplatesLog().Error("Template error: " + page.error().message);
    PlainTextError(response, page.error().message, 500);
    return;
  }
  response.Write(*page);
}

void RenderPage(http::Response& response, std::string_view name, const Json& data) {
  auto set = PageTemplates();
  if (!set) {
    PageTemplatesLog().Error("Template error: page templates are not loaded");
    PlainTextError(response, "page templates are not loaded", 500);
    return;
  }
  HtmlRender(response, *set, name, data);
}

}  // namespace orv::dashboard::pages
