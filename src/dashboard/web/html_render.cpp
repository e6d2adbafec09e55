/*
 * Renders page templates and writes them as HTML answers, turning a failed render into a logged
 * 500. A page asked for by name goes from the process-wide set through execution to the page
 * writer, while a page already kept skips rendering and has no failure branch. The set is replaced
 * whole through an atomic shared pointer.
 */
#include "dashboard/web/html_render.hpp"

#include <atomic>

#include "dashboard/web/context.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::web {

namespace gt = platform::gotemplate;

namespace {

log::Entry HtmlRenderLog() { return log::Shared().WithField("prefix", "dashboard"); }

std::atomic<std::shared_ptr<const gt::TemplateSet>>& CurrentPageTemplates() {
  // Created on first use, so it is ready whichever caller comes first; until a set is stored it
  // holds null.
  static std::atomic<std::shared_ptr<const gt::TemplateSet>> current;
  return current;
}

}  // namespace

void HtmlRender(http::Response& response, const gt::TemplateSet& set, std::string_view name,
                const record::Json& data) {
  WriteHtmlPage(response, set.Execute(name, data));
}

namespace {

void SetHtmlPageHeaders(http::Response& response) {
  response.Header().Set("Content-Language", "en-GB, en-US, ch, ko, fr");
  response.Header().Set("Content-Type", "text/html; charset=utf-8");
}

}  // namespace

void WriteHtmlPage(http::Response& response, std::shared_ptr<const std::string> page) {
  SetHtmlPageHeaders(response);
  response.WriteShared(std::move(page));
}

void WriteHtmlPage(http::Response& response, const Result<std::string>& page) {
  SetHtmlPageHeaders(response);
  if (!page) {
    HtmlRenderLog().Error("Template error: " + page.error().message);
    PlainTextError(response, page.error().message, 500);
    // Must leave here: a failed result holds no page to dereference below.
    return;
  }
  response.Write(*page);
}

void SetPageTemplates(gt::TemplateSet set) {
  CurrentPageTemplates().store(std::make_shared<const gt::TemplateSet>(std::move(set)));
}

std::shared_ptr<const gt::TemplateSet> PageTemplates() { return CurrentPageTemplates().load(); }

void RenderPage(http::Response& response, std::string_view name, const record::Json& data) {
  // This local copy keeps the set alive through the render, even if SetPageTemplates replaces it
  // meanwhile.
  auto set = PageTemplates();
  if (!set) {
    HtmlRenderLog().Error("Template error: page templates are not loaded");
    PlainTextError(response, "page templates are not loaded", 500);
    return;
  }
  HtmlRender(response, *set, name, data);
}

}  // namespace orv::dashboard::web
