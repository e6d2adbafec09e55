/*
 * Builds the set of page templates from one fixed table, either from source files or from the
 * embedded assets. Both ways must give the same template names, since the handlers ask for pages
 * by name. The first parse failure ends the load and no partial set is returned.
 */
#include "dashboard/pages/page_templates.hpp"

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

// Keep the last element of each developer path equal to the name, because that is the name a
// parsed file gets.
constexpr TemplateDefinition kDefinitions[] = {
    {"_index.html", "webclient/app/_index.html", "webclient/dist/_index.html"},
    {"_login.html", "webclient/app/_login.html", "webclient/dist/_login.html"},
    {"_bootstrap.html", "webclient/app/_bootstrap.html", "webclient/dist/_bootstrap.html"},
    {"_nav.html", "webclient/app/_nav.html", "webclient/dist/_nav.html"},
    {"_maintenance.html", "webclient/app/_maintenance.html", "webclient/dist/_maintenance.html"},
    {"_password_reset.html", "webclient/app/_password_reset.html",
     "webclient/dist/_password_reset.html"},
};

}  // namespace

// The span points at a constant array with static lifetime, so callers may keep it.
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
    // Parsing empty text for a missing asset still registers the name.
    if (auto st = set.Parse(def.Name, text.value_or(std::string())); !st)
      return std::unexpected(st.error());
  }
  return set;
}

}  // namespace orv::dashboard::pages
