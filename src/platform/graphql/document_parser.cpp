/*
 * Parses an executable document by recursive descent. ParseDocument checks the size, then Parse
 * reads definitions until the input ends; Definition looks at the first token and passes control
 * to Operation or Fragment, and these end in ParseSelectionSet. Selection sets and selections call
 * each other through NestedSet, which counts the depth. All methods advance the same token stream,
 * so each must consume exactly its own part. The first error ends the parse, and no partial
 * document is returned.
 */
#include "platform/graphql/document_parser.hpp"

#include <fmt/format.h>

#include "platform/graphql/limits.hpp"
#include "platform/graphql/token_stream.hpp"

namespace orv::platform::graphql {
namespace {

class DocumentParser {
 public:
  explicit DocumentParser(std::string_view source) : in_(source) {}

  Result<Document> Parse() {
    if (auto st = in_.Start(); !st) return std::unexpected(st.error());
    Document doc;
    // A document needs at least one definition, so empty input is an error and not an empty
    // Document.
    if (in_.AtEnd()) return std::unexpected(in_.Unexpected());
    while (!in_.AtEnd()) {
      if (auto st = Definition(doc); !st) return std::unexpected(st.error());
    }
    return doc;
  }

 private:
  Status Definition(Document& doc) {
    // The short form "{ a }" is an anonymous query: type and name keep their defaults, and there
    // are no variables or directives.
    if (in_.PeekPunct("{")) {
      OperationDefinition op;
      op.location = in_.Here();
      auto set = ParseSelectionSet(1);
      if (!set) return std::unexpected(set.error());
      op.selection_set = std::move(*set);
      doc.operations.push_back(std::move(op));
      return {};
    }
    if (in_.Peek().kind != TokenKind::kName) return std::unexpected(in_.Unexpected());
    // The keyword is only looked at here. Operation and Fragment consume it themselves, so their
    // locations point at the keyword.
    const std::string& word = in_.Peek().text;
    if (word == "query" || word == "mutation" || word == "subscription") return Operation(doc);
    if (word == "fragment") return Fragment(doc);
    // Type-system definitions and anything else cannot be executed.
    return std::unexpected(in_.Unexpected());
  }

  Status Operation(Document& doc) {
    OperationDefinition op;
    op.location = in_.Here();
    auto kind = in_.ExpectName();
    if (!kind) return std::unexpected(kind.error());
    // Definition lets only three words through, so the last branch can only be "subscription".
    op.type = *kind == "query"      ? OperationType::kQuery
              : *kind == "mutation" ? OperationType::kMutation
                                    : OperationType::kSubscription;
    if (in_.Peek().kind == TokenKind::kName) {
      auto name = in_.ExpectName();
      if (!name) return std::unexpected(name.error());
      op.name = std::move(*name);
    }
    if (in_.PeekPunct("(")) {
      if (auto st = in_.ExpectPunct("("); !st) return st;
      // The body runs before the first test for ")", so an empty "()" fails at the expected "$".
      // Input that ends early fails there too and does not loop on.
      do {
        VariableDefinition var;
        var.location = in_.Here();
        if (auto st = in_.ExpectPunct("$"); !st) return st;
        auto name = in_.ExpectName();
        if (!name) return std::unexpected(name.error());
        var.name = std::move(*name);
        if (auto st = in_.ExpectPunct(":"); !st) return st;
        auto type = in_.ParseTypeRef();
        if (!type) return std::unexpected(type.error());
        var.type = std::move(*type);
        // The result has two layers: an error, or a flag that tells whether the "=" was there.
        auto eq = in_.SkipPunct("=");
        if (!eq) return std::unexpected(eq.error());
        if (*eq) {
          // GraphQL allows no variables in a default value or in the directives of a variable
          // definition; these are the two places where this parser passes true.
          auto value = in_.ParseValue(true);
          if (!value) return std::unexpected(value.error());
          var.default_value = std::move(*value);
        }
        auto dirs = in_.ParseDirectives(true);
        if (!dirs) return std::unexpected(dirs.error());
        var.directives = std::move(*dirs);
        op.variables.push_back(std::move(var));
      } while (!in_.PeekPunct(")"));
      if (auto st = in_.ExpectPunct(")"); !st) return st;
    }
    auto dirs = in_.ParseDirectives(false);
    if (!dirs) return std::unexpected(dirs.error());
    op.directives = std::move(*dirs);
    auto set = ParseSelectionSet(1);
    if (!set) return std::unexpected(set.error());
    op.selection_set = std::move(*set);
    doc.operations.push_back(std::move(op));
    return {};
  }

  Status Fragment(Document& doc) {
    FragmentDefinition frag;
    frag.location = in_.Here();
    if (auto st = in_.ExpectKeyword("fragment"); !st) return st;
    // A fragment cannot be called "on", because "... on" starts a type condition in a selection.
    // Without this test ExpectName would accept the word as the name.
    if (in_.PeekName("on")) return std::unexpected(in_.Unexpected());
    auto name = in_.ExpectName();
    if (!name) return std::unexpected(name.error());
    frag.name = std::move(*name);
    if (auto st = in_.ExpectKeyword("on"); !st) return st;
    auto cond = in_.ExpectName();
    if (!cond) return std::unexpected(cond.error());
    frag.type_condition = std::move(*cond);
    auto dirs = in_.ParseDirectives(false);
    if (!dirs) return std::unexpected(dirs.error());
    frag.directives = std::move(*dirs);
    auto set = ParseSelectionSet(1);
    if (!set) return std::unexpected(set.error());
    frag.selection_set = std::move(*set);
    doc.fragments.push_back(std::move(frag));
    return {};
  }

  // The definition's own set has depth 1 and each nested one adds 1, so "{ a { b } }" reaches 2.
  // Testing the depth before going further bounds the recursion, and with it the stack that a
  // document can use.
  Result<SelectionSet> ParseSelectionSet(int depth) {
    if (depth > kMaxNestingDepth) return std::unexpected(in_.Fail("Selection nested too deeply"));
    if (auto st = in_.ExpectPunct("{"); !st) return std::unexpected(st.error());
    SelectionSet set;
    // At least one selection is required: for "{}" ParseSelection meets "}" where it expects a
    // name and fails.
    do {
      auto sel = ParseSelection(depth);
      if (!sel) return std::unexpected(sel.error());
      set.selections.push_back(std::move(*sel));
    } while (!in_.PeekPunct("}"));
    if (auto st = in_.ExpectPunct("}"); !st) return std::unexpected(st.error());
    return set;
  }

  // Puts the set on the heap because a Selection holds its set by pointer, with null meaning that
  // it has none.
  Result<std::shared_ptr<SelectionSet>> NestedSet(int depth) {
    auto set = ParseSelectionSet(depth + 1);
    if (!set) return std::unexpected(set.error());
    return std::make_shared<SelectionSet>(std::move(*set));
  }

  Result<Selection> ParseSelection(int depth) {
    Selection sel;
    sel.location = in_.Here();
    auto spread = in_.SkipPunct("...");
    if (!spread) return std::unexpected(spread.error());
    if (*spread) {
      // After "...", a name other than "on" makes a spread, as in "...Parts". "... on User {",
      // "... @include(if: $x) {" and "... {" are all inline fragments.
      if (in_.Peek().kind == TokenKind::kName && !in_.PeekName("on")) {
        sel.kind = Selection::Kind::kFragmentSpread;
        auto name = in_.ExpectName();
        if (!name) return std::unexpected(name.error());
        sel.name = std::move(*name);
        auto dirs = in_.ParseDirectives(false);
        if (!dirs) return std::unexpected(dirs.error());
        sel.directives = std::move(*dirs);
        return sel;
      }
      sel.kind = Selection::Kind::kInlineFragment;
      if (in_.PeekName("on")) {
        if (auto st = in_.ExpectKeyword("on"); !st) return std::unexpected(st.error());
        auto cond = in_.ExpectName();
        if (!cond) return std::unexpected(cond.error());
        sel.type_condition = std::move(*cond);
      }
      auto dirs = in_.ParseDirectives(false);
      if (!dirs) return std::unexpected(dirs.error());
      sel.directives = std::move(*dirs);
      // The set is mandatory here, unlike for a field. It counts as a nesting level although an
      // inline fragment adds none to the response.
      auto set = NestedSet(depth);
      if (!set) return std::unexpected(set.error());
      sel.selection_set = std::move(*set);
      return sel;
    }
    // Whether the first name is an alias shows only at the next token: "a: b" gives alias "a" and
    // name "b", while "b" alone leaves the alias empty.
    auto first = in_.ExpectName();
    if (!first) return std::unexpected(first.error());
    auto colon = in_.SkipPunct(":");
    if (!colon) return std::unexpected(colon.error());
    if (*colon) {
      sel.alias = std::move(*first);
      auto name = in_.ExpectName();
      if (!name) return std::unexpected(name.error());
      sel.name = std::move(*name);
    } else {
      sel.name = std::move(*first);
    }
    // The order is fixed: arguments, then directives, then the nested set.
    auto args = in_.ParseArguments(false);
    if (!args) return std::unexpected(args.error());
    sel.arguments = std::move(*args);
    auto dirs = in_.ParseDirectives(false);
    if (!dirs) return std::unexpected(dirs.error());
    sel.directives = std::move(*dirs);
    // Without "{" the pointer stays null. Whether the field's type calls for a nested set is not
    // decided here, since the parser knows no schema.
    if (in_.PeekPunct("{")) {
      auto set = NestedSet(depth);
      if (!set) return std::unexpected(set.error());
      sel.selection_set = std::move(*set);
    }
    return sel;
  }

  TokenStream in_;
};

}  // namespace

Result<Document> ParseDocument(std::string_view source) {
  // The size is checked before any token is read, so an oversized text costs no parsing. A
  // document of exactly the limit is still accepted.
  if (source.size() > kMaxDocumentBytes) {
    return std::unexpected(Error(
        fmt::format("Document is longer than {} bytes", kMaxDocumentBytes), ErrorKind::kInvalidArgument));
  }
  return DocumentParser(source).Parse();
}

}  // namespace orv::platform::graphql
