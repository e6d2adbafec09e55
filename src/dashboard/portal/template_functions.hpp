#pragma once
// The functions the portal's pages and HTML e-mails call by name:
//   "markDown"  {{markDown .Text}}   Markdown rendered to HTML, inserted unescaped
//   "b64"       {{b64 .Encoded}}     standard padded Base64 decoded, inserted unescaped
//   "safeCSS"   {{safeCSS .Styles}}  the text unchanged, trusted as a style sheet fragment
//
//   TemplateSet set(Mode::kHtml, PortalTemplateFunctions());
#include <string>
#include <string_view>

#include "platform/gotemplate/functions.hpp"
#include "platform/gotemplate/value.hpp"

namespace orv::dashboard::portal {

platform::gotemplate::Value MarkDowner(std::string_view text);
// Decoding stops at the first fault; the bytes decoded before it are kept.
platform::gotemplate::Value B64Decoder(std::string_view text);
platform::gotemplate::Value SafeCSS(std::string_view text);

// Base64 decoding that keeps what it decoded before a fault: whole 4-character groups (line
// breaks skipped); a padded group ends the input.
std::string DecodeBase64Prefix(std::string_view text);

platform::gotemplate::FuncMap PortalTemplateFunctions();

}  // namespace orv::dashboard::portal
