/*
 * Parses the portal's three template sets and installs them only after all three have parsed. The
 * page set is kept in a process-wide holder behind a mutex, while the two mail sets are passed on
 * to the e-mail driver. Readers get a shared pointer to a const set, so a rendering under way
 * keeps its set alive even if another set-up replaces it.
 */
#include "dashboard/portal/templates.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

#include "dashboard/portal/template_functions.hpp"
#include "emaildriver/templates.hpp"

namespace orv::dashboard::portal {
namespace {

namespace gt = platform::gotemplate;

// Takes the set by value, fills it from the matching files and then shares it as const; on failure
// the partly filled set is simply dropped.
Result<std::shared_ptr<const gt::TemplateSet>> ParseSet(gt::TemplateSet set,
                                                        const std::filesystem::path& dir,
                                                        std::string_view pattern) {
  if (auto st = set.ParseGlob(dir, pattern); !st) return std::unexpected(st.error());
  return std::make_shared<const gt::TemplateSet>(std::move(set));
}

// `mu` guards the pointer, not the set behind it. The pointer starts at an empty set rather than
// null, so a caller may dereference it before the set-up has run.
struct PageTemplates {
  std::mutex mu;
  std::shared_ptr<const gt::TemplateSet> set =
      std::make_shared<const gt::TemplateSet>(gt::Mode::kHtml, PortalTemplateFunctions());
};

// Built on first use; C++ guarantees that a function-local static is initialised once even under
// concurrent calls.
PageTemplates& Pages() {
  static PageTemplates pages;
  return pages;
}

}  // namespace

Status SetupPortalTemplates(std::string_view home_dir) {
  const auto portal = std::filesystem::path(home_dir) / "portal";

  auto pages = ParseSet(gt::TemplateSet(gt::Mode::kHtml, PortalTemplateFunctions()),
                        portal / "templates", "*.html");
  if (!pages) return Fail("Could not load the portal page templates: " + pages.error().message);

  const auto mail_dir = portal / "email_templates";
  // The shipped HTML mails define "main", the frame each of them opens with.
  auto html =
      ParseSet(gt::TemplateSet(gt::Mode::kHtml, PortalTemplateFunctions()), mail_dir, "*.html");
  if (!html) return Fail("Could not load the HTML e-mail templates: " + html.error().message);
  // Plain-text mails go through the HTML engine too, so inserted values are escaped alike.
  auto txt = ParseSet(gt::TemplateSet(gt::Mode::kHtml), mail_dir, "*.txt");
  if (!txt) return Fail("Could not load the text e-mail templates: " + txt.error().message);

  {
    // Every early return lies above this point, so a failed set-up leaves the earlier pages and
    // mails installed. The lock covers just the pointer change, not the slow parsing.
    std::lock_guard lock(Pages().mu);
    Pages().set = std::move(*pages);
  }
  emaildriver::SetPortalEmailTemplates(std::move(*html), std::move(*txt));
  return Ok();
}

std::shared_ptr<const platform::gotemplate::TemplateSet> PortalTemplates() {
  std::lock_guard lock(Pages().mu);
  return Pages().set;
}

}  // namespace orv::dashboard::portal
