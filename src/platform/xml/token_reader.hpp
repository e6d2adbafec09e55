#pragma once
// A streaming XML reader that hands out a document as tokens (start and end tags with their
// namespaces resolved, text, comments), for readers that walk a document element by element.
//
//   TokenReader reader(text);
//   while (true) {
//     auto token = reader.Next();          // Result<std::optional<Token>>
//     if (!token) return token.error();    // malformed XML or a limit passed
//     if (!*token) break;                  // end of the document
//     if ((*token)->kind == TokenKind::kStart && (*token)->name.local == "skipme")
//       if (auto st = reader.Skip(); !st) return st;   // the rest of that element
//   }
//
// Outside input is read defensively: no entity expansion, no DTD loading, no network access;
// a document type declaration or an entity reference is refused; documents larger than
// Limits::max_bytes or nested deeper than Limits::max_depth are refused. The text is read as
// UTF-8 whatever encoding the document declares (callers convert other encodings first).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::xml {

struct Name {
  std::string space;   // the namespace name the prefix stands for; "" when none
  std::string local;   // the name without its prefix
  std::string prefix;  // as written; "" when none
  // prefix:local as written in the document.
  std::string Qualified() const { return prefix.empty() ? local : prefix + ":" + local; }
};

struct Attr {
  Name name;
  std::string value;
  bool namespace_declaration = false;  // xmlns or xmlns:prefix
};

enum class TokenKind { kStart, kEnd, kText, kComment, kOther };

struct Token {
  TokenKind kind = TokenKind::kOther;
  Name name;                // start and end tags
  std::vector<Attr> attrs;  // start tags
  std::string text;         // text and comments

  // The value of the first attribute (not a namespace declaration) with this local name,
  // whatever its namespace.
  std::optional<std::string> AttrValue(std::string_view local) const;
};

struct Limits {
  std::size_t max_bytes = 16 * 1024 * 1024;
  int max_depth = 200;
};

class TokenReader {
 public:
  explicit TokenReader(std::string_view document, Limits limits = {});
  ~TokenReader();
  TokenReader(const TokenReader&) = delete;
  TokenReader& operator=(const TokenReader&) = delete;

  // The next token, nothing at the end of the document, or the error that stopped reading
  // (every later call gives the same error).
  Result<std::optional<Token>> Next();
  // Reads on up to and including the end tag of the element whose start tag was read last.
  Status Skip();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orv::platform::xml
