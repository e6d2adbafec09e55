#pragma once
// Writing an HTML page into an answer, shared by the server's own pages and the portal's, and
// the process-wide set of the server's own page templates (the start loads it; the dashboard's
// pages and the portal's maintenance answer render from it).
//
//   HtmlRender(ctx.Response(), *PageTemplates(), "_login.html", data);
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "platform/gotemplate/template_set.hpp"
#include "platform/http/message/message.hpp"

namespace orv::dashboard::web {

// Renders template `name` with `data` into the answer as an HTML page ("text/html;
// charset=utf-8" with the pages' Content-Language). A failing template is logged "Template
// error: ..." and answered 500 with the failure text.
void HtmlRender(platform::http::Response& response, const platform::gotemplate::TemplateSet& set,
                std::string_view name, const record::Json& data);

// HtmlRender's answer from a page already rendered (a failure as HtmlRender answers it).
void WriteHtmlPage(platform::http::Response& response, const Result<std::string>& page);
// The same answer from a page kept for many requests, written without copying it.
void WriteHtmlPage(platform::http::Response& response, std::shared_ptr<const std::string> page);

// The process-wide set of the server's own page templates; null until the start sets it.
void SetPageTemplates(platform::gotemplate::TemplateSet set);
std::shared_ptr<const platform::gotemplate::TemplateSet> PageTemplates();

// HtmlRender with the process-wide set (a 500 answer while none is loaded).
void RenderPage(platform::http::Response& response, std::string_view name,
                const record::Json& data);

}  // namespace orv::dashboard::web
