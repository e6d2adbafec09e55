#pragma once
// Tokens of the GraphQL language (schema language and executable documents alike): names,
// numbers, strings and block strings, punctuators; blanks, commas and "#" comments are skipped.
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::graphql {

enum class TokenKind {
  kEnd,
  kPunctuator,  // ! $ & ( ) ... : = @ [ ] { | }
  kName,
  kInt,
  kFloat,
  kString,       // "..." with escapes resolved
  kBlockString,  // """...""" with the common indentation removed
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;  // the punctuator, name, number literal or resolved string value
  int line = 1;
  int column = 1;
};

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}
  // The next token; errors read "Syntax Error: ..." with the position.
  Result<Token> Next();

 private:
  Result<Token> ReadNumber(Token tok);
  Result<Token> ReadString(Token tok);
  Result<Token> ReadBlockString(Token tok);
  Error Fail(std::string_view what) const;
  void Advance(std::size_t n = 1);

  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// The value of a block string's raw text: common indentation and blank first and last lines
// removed, line endings made "\n".
std::string BlockStringValue(std::string_view raw);

}  // namespace orv::platform::graphql
