#include "platform/markdown/markdown.hpp"

#include <md4c-html.h>

namespace orv::platform::markdown {
namespace {

void Append(const MD_CHAR* text, MD_SIZE size, void* out) {
  static_cast<std::string*>(out)->append(text, size);
}

}  // namespace

std::string ToHtml(std::string_view text) {
  std::string html;
  // md_html fails only when it runs out of memory; what it wrote until then is returned.
  (void)md_html(text.data(), static_cast<MD_SIZE>(text.size()), Append, &html, MD_DIALECT_GITHUB, 0);
  return html;
}

}  // namespace orv::platform::markdown
