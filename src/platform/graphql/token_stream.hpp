#pragma once
// The parsing steps that the schema language and executable documents share: one token of
// look-ahead, value literals, type references, arguments and directives, with the nesting of
// values and types bounded by kMaxNestingDepth.
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/graphql/ast.hpp"
#include "platform/graphql/lexer.hpp"

namespace orv::platform::graphql {

class TokenStream {
 public:
  explicit TokenStream(std::string_view source) : lexer_(source) {}
  // Reads the first token; call once before anything else.
  Status Start();

  const Token& Peek() const { return current_; }
  bool AtEnd() const { return current_.kind == TokenKind::kEnd; }
  bool PeekPunct(std::string_view p) const {
    return current_.kind == TokenKind::kPunctuator && current_.text == p;
  }
  bool PeekName(std::string_view name) const {
    return current_.kind == TokenKind::kName && current_.text == name;
  }
  bool PeekString() const {
    return current_.kind == TokenKind::kString || current_.kind == TokenKind::kBlockString;
  }
  Location Here() const { return {current_.line, current_.column}; }

  Result<Token> Take();
  Status ExpectPunct(std::string_view p);
  // Takes the punctuator when it is next; false (and no error) otherwise.
  Result<bool> SkipPunct(std::string_view p);
  Result<std::string> ExpectName();
  Status ExpectKeyword(std::string_view word);
  Error Unexpected() const;
  Error Fail(std::string_view message) const;

  // const_only: no variables (schema defaults and directive arguments in the schema).
  Result<ValueLiteral> ParseValue(bool const_only, int depth = 0);
  Result<TypeRefPtr> ParseTypeRef(int depth = 0);
  Result<std::vector<Argument>> ParseArguments(bool const_only);
  Result<std::vector<Directive>> ParseDirectives(bool const_only);

 private:
  Lexer lexer_;
  Token current_;
};

}  // namespace orv::platform::graphql
