/*
 * Parses the grammar shared by schema and executable documents on top of one look-ahead token.
 * Start fills current_, the Peek methods test it, and Take hands it out and lexes its successor;
 * the other parsing steps are built from these. Errors travel back as values: once Take has
 * failed, current_ has been moved from, so the parse has to be given up. A failed Expect check, by
 * contrast, consumes nothing.
 */
#include "platform/graphql/token_stream.hpp"

#include <fmt/format.h>

#include "platform/graphql/limits.hpp"

namespace orv::platform::graphql {

Status TokenStream::Start() {
  auto tok = lexer_.Next();
  if (!tok) return std::unexpected(tok.error());
  current_ = std::move(*tok);
  return {};
}

// Lexes one token ahead, so a malformed token is reported when the one before it is taken, and
// that earlier token is then lost.
Result<Token> TokenStream::Take() {
  Token out = std::move(current_);
  auto next = lexer_.Next();
  if (!next) return std::unexpected(next.error());
  current_ = std::move(*next);
  return out;
}

// The position is that of the look-ahead token, so a caller has to build the error before taking
// the token it complains about.
Error TokenStream::Fail(std::string_view message) const {
  return Error(fmt::format("Syntax Error: {} ({}:{})", message, current_.line, current_.column),
               ErrorKind::kInvalidArgument);
}

Error TokenStream::Unexpected() const {
  switch (current_.kind) {
    case TokenKind::kEnd:
      return Fail("Unexpected <EOF>");
    case TokenKind::kString:
    case TokenKind::kBlockString:
      return Fail("Unexpected string");
    default:
      return Fail(fmt::format("Unexpected \"{}\"", current_.text));
  }
}

Status TokenStream::ExpectPunct(std::string_view p) {
  if (!PeekPunct(p)) return std::unexpected(Fail(fmt::format("Expected \"{}\"", p)));
  auto t = Take();
  if (!t) return std::unexpected(t.error());
  return {};
}

// Callers test the Result for a lexer error first and only then the bool inside it.
Result<bool> TokenStream::SkipPunct(std::string_view p) {
  if (!PeekPunct(p)) return false;
  auto t = Take();
  if (!t) return std::unexpected(t.error());
  return true;
}

Result<std::string> TokenStream::ExpectName() {
  if (current_.kind != TokenKind::kName) return std::unexpected(Unexpected());
  auto t = Take();
  if (!t) return std::unexpected(t.error());
  return std::move(t->text);
}

Status TokenStream::ExpectKeyword(std::string_view word) {
  if (!PeekName(word)) return std::unexpected(Fail(fmt::format("Expected \"{}\"", word)));
  auto t = Take();
  if (!t) return std::unexpected(t.error());
  return {};
}

Result<ValueLiteral> TokenStream::ParseValue(bool const_only, int depth) {
  // Checked before recursing, so the limit also bounds the call stack. The outermost value has
  // depth 0: with a limit of 2, depths 0 to 2 would pass and depth 3 would fail.
  if (depth > kMaxNestingDepth) return std::unexpected(Fail("Value nested too deeply"));
  ValueLiteral v;
  v.location = Here();
  // An alias of the look-ahead, not a copy: after a Take it shows the next token, so each branch
  // reads kind and text before it consumes anything.
  const Token& tok = current_;
  if (tok.kind == TokenKind::kPunctuator) {
    if (tok.text == "[") {
      if (auto st = ExpectPunct("["); !st) return std::unexpected(st.error());
      v.kind = ValueLiteral::Kind::kList;
      // "[]" skips the loop and gives an empty list; "[1" stops at the end of input with
      // "Unexpected <EOF>".
      while (!PeekPunct("]")) {
        if (AtEnd()) return std::unexpected(Unexpected());
        auto item = ParseValue(const_only, depth + 1);
        if (!item) return item;
        v.items.push_back(std::move(*item));
      }
      if (auto st = ExpectPunct("]"); !st) return std::unexpected(st.error());
      return v;
    }
    if (tok.text == "{") {
      if (auto st = ExpectPunct("{"); !st) return std::unexpected(st.error());
      v.kind = ValueLiteral::Kind::kObject;
      while (!PeekPunct("}")) {
        auto name = ExpectName();
        if (!name) return std::unexpected(name.error());
        if (auto st = ExpectPunct(":"); !st) return std::unexpected(st.error());
        auto member = ParseValue(const_only, depth + 1);
        if (!member) return member;
        v.fields.emplace_back(std::move(*name), std::move(*member));
      }
      if (auto st = ExpectPunct("}"); !st) return std::unexpected(st.error());
      return v;
    }
    // With const_only the "$" falls through to the Unexpected below, so a variable in a constant
    // value is a syntax error.
    if (tok.text == "$" && !const_only) {
      if (auto st = ExpectPunct("$"); !st) return std::unexpected(st.error());
      auto name = ExpectName();
      if (!name) return std::unexpected(name.error());
      v.kind = ValueLiteral::Kind::kVariable;
      v.text = std::move(*name);
      return v;
    }
    return std::unexpected(Unexpected());
  }
  switch (tok.kind) {
    case TokenKind::kInt:
      v.kind = ValueLiteral::Kind::kInt;
      break;
    case TokenKind::kFloat:
      v.kind = ValueLiteral::Kind::kFloat;
      break;
    case TokenKind::kString:
      v.kind = ValueLiteral::Kind::kString;
      break;
    case TokenKind::kBlockString:
      v.kind = ValueLiteral::Kind::kString;
      v.block_string = true;
      break;
    case TokenKind::kName:
      if (tok.text == "true" || tok.text == "false") {
        v.kind = ValueLiteral::Kind::kBoolean;
      } else if (tok.text == "null") {
        v.kind = ValueLiteral::Kind::kNull;
      } else {
        // Any other name is taken as an enum value at this stage; whether the enum has it cannot
        // be told without a schema.
        v.kind = ValueLiteral::Kind::kEnum;
      }
      break;
    default:
      return std::unexpected(Unexpected());
  }
  auto taken = Take();
  if (!taken) return std::unexpected(taken.error());
  v.text = std::move(taken->text);
  return v;
}

// Takes at most one "!" per level. For "[Int!]!" the inner call returns non-null Int, this level
// wraps it in a list after "]", and the last "!" makes the list non-null; the second "!" of
// "Int!!" would be left to the caller.
Result<TypeRefPtr> TokenStream::ParseTypeRef(int depth) {
  if (depth > kMaxNestingDepth) return std::unexpected(Fail("Type nested too deeply"));
  TypeRefPtr type;
  if (PeekPunct("[")) {
    if (auto st = ExpectPunct("["); !st) return std::unexpected(st.error());
    auto inner = ParseTypeRef(depth + 1);
    if (!inner) return inner;
    if (auto st = ExpectPunct("]"); !st) return std::unexpected(st.error());
    type = TypeRef::ListOf(std::move(*inner));
  } else {
    auto name = ExpectName();
    if (!name) return std::unexpected(name.error());
    type = TypeRef::Named(std::move(*name));
  }
  auto bang = SkipPunct("!");
  if (!bang) return std::unexpected(bang.error());
  if (*bang) type = TypeRef::NonNullOf(std::move(type));
  return type;
}

Result<std::vector<Argument>> TokenStream::ParseArguments(bool const_only) {
  std::vector<Argument> args;
  auto open = SkipPunct("(");
  if (!open) return std::unexpected(open.error());
  if (!*open) return args;
  // The body runs before the test because an opened list needs at least one argument: "()" fails
  // in ExpectName with Unexpected ")".
  do {
    Argument arg;
    arg.location = Here();
    auto name = ExpectName();
    if (!name) return std::unexpected(name.error());
    arg.name = std::move(*name);
    if (auto st = ExpectPunct(":"); !st) return std::unexpected(st.error());
    auto value = ParseValue(const_only);
    if (!value) return std::unexpected(value.error());
    arg.value = std::move(*value);
    args.push_back(std::move(arg));
  } while (!PeekPunct(")"));
  if (auto st = ExpectPunct(")"); !st) return std::unexpected(st.error());
  return args;
}

Result<std::vector<Directive>> TokenStream::ParseDirectives(bool const_only) {
  std::vector<Directive> out;
  while (PeekPunct("@")) {
    Directive d;
    d.location = Here();
    if (auto st = ExpectPunct("@"); !st) return std::unexpected(st.error());
    auto name = ExpectName();
    if (!name) return std::unexpected(name.error());
    d.name = std::move(*name);
    auto args = ParseArguments(const_only);
    if (!args) return std::unexpected(args.error());
    d.arguments = std::move(*args);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace orv::platform::graphql
