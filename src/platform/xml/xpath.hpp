#pragma once
// XPath over documents that come from outside (request bodies): no network, no external DTD
// and no entity substitution; a document with a document type declaration is refused, so that
// no entity can expand.
//
//   auto path = xml::XPath::Compile("//user/id");
//   auto text = path->FirstText(body);   // Result<std::optional<std::string>>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::xml {

class XPath {
 public:
  // The error says why the expression does not compile (or why libxml2 is missing).
  static Result<XPath> Compile(const std::string& expression);

  // The text of the first node the path selects; null when it selects nothing. An error when
  // the document does not parse or declares a document type.
  Result<std::optional<std::string>> FirstText(std::string_view document) const;

 private:
  struct Compiled;
  explicit XPath(std::shared_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<Compiled> compiled_;
};

}  // namespace orv::platform::xml
