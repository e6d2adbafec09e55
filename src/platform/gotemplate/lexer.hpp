#pragma once
// Splits template text into tokens (internal to the engine).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::gotemplate {

enum class Tok {
  kText,
  kLeftDelim,
  kRightDelim,
  kSpace,
  kIdentifier,
  kField,     // ".Name"
  kVariable,  // "$" or "$name"
  kDot,
  kBool,
  kNil,
  kNumber,
  kChar,       // 'x'
  kString,     // "..."
  kRawString,  // `...`
  kPipe,
  kLeftParen,
  kRightParen,
  kDeclare,  // :=
  kAssign,   // =
  kComma,
  kEOF,
  // keywords
  kBlock,
  kBreak,
  kContinue,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kRange,
  kTemplate,
  kWith,
};

struct Token {
  Tok type;
  std::string_view val;  // the token's text (for kText: after trimming)
  std::size_t offset;    // where the token starts in the template text
};

struct LexError {
  std::size_t offset;
  std::string message;
};

// Tokens of `text`, ending with kEOF; or the first error.
bool Lex(std::string_view text, std::vector<Token>& out, LexError& error);

std::string_view TokName(Tok t);

}  // namespace orv::platform::gotemplate
