#pragma once
// Parse trees of templates (internal to the engine).
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/gotemplate/functions.hpp"
#include "platform/gotemplate/value.hpp"

namespace orv::platform::gotemplate {

namespace html {
struct Step;
}  // namespace html

struct Pos {
  int line = 1;
  int col = 1;
};

enum class NodeKind {
  kList,
  kText,
  kAction,
  kIf,
  kRange,
  kWith,
  kTemplate,
  kBreak,
  kContinue,
  kPipe,
  kField,
  kVariable,
  kChain,
  kIdentifier,
  kDot,
  kNil,
  kBool,
  kNumber,
  kString,
};

struct Node {
  Node(NodeKind k, Pos p) : kind(k), pos(p) {}
  virtual ~Node() = default;
  NodeKind kind;
  Pos pos;
  std::string source;  // the node's text in the template, for error messages
};
using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  explicit ListNode(Pos p) : Node(NodeKind::kList, p) {}
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(Pos p, std::string t) : Node(NodeKind::kText, p), text(std::move(t)) {}
  ~TextNode() override;
  std::string text;
  // The HTML mode's first move of the context over the text (html_context.hpp): set once by
  // the execution that makes it, then only read, by any thread.
  mutable std::atomic<const html::Step*> html_step{nullptr};
};

struct CommandNode {
  Pos pos;
  std::vector<NodePtr> args;
};

struct PipeNode : Node {
  explicit PipeNode(Pos p) : Node(NodeKind::kPipe, p) {}
  bool is_assign = false;          // "=" rather than ":="
  std::vector<std::string> decl;   // declared or assigned variables ("$x")
  std::vector<CommandNode> cmds;
};

struct ActionNode : Node {
  ActionNode(Pos p, std::unique_ptr<PipeNode> pp) : Node(NodeKind::kAction, p), pipe(std::move(pp)) {}
  std::unique_ptr<PipeNode> pipe;
};

// if, range and with.
struct BranchNode : Node {
  BranchNode(NodeKind k, Pos p) : Node(k, p) {}
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct TemplateNode : Node {
  explicit TemplateNode(Pos p) : Node(NodeKind::kTemplate, p) {}
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null: dot is then no value
};

struct FieldNode : Node {  // .A.B
  explicit FieldNode(Pos p) : Node(NodeKind::kField, p) {}
  std::vector<std::string> idents;
};

struct VariableNode : Node {  // $x.A.B; idents[0] is the variable
  explicit VariableNode(Pos p) : Node(NodeKind::kVariable, p) {}
  std::vector<std::string> idents;
};

struct ChainNode : Node {  // (pipeline).A.B
  explicit ChainNode(Pos p) : Node(NodeKind::kChain, p) {}
  NodePtr node;
  std::vector<std::string> fields;
};

struct IdentifierNode : Node {  // a function name
  IdentifierNode(Pos p, std::string n) : Node(NodeKind::kIdentifier, p), name(std::move(n)) {}
  std::string name;
  const Function* function = nullptr;  // null for the lazy built-ins "and" and "or"
};

struct LiteralNode : Node {  // dot, nil, bool, number, string
  LiteralNode(NodeKind k, Pos p) : Node(k, p) {}
  Json value;
};

struct Tree {
  std::string name;
  std::string parse_name;  // the template whose text held this one (for positions)
  std::unique_ptr<ListNode> root;
  std::shared_ptr<const FuncMap> functions;  // keeps the resolved functions alive
  bool IsEmpty() const;                       // only blanks
};

struct ParsedTemplates {
  std::vector<std::shared_ptr<Tree>> trees;  // the named text first, then its defines
};

// Parses `text` as template `name`. Function names are resolved against `functions`
// and the built-ins; an unknown one is a parse error.
Result<ParsedTemplates> ParseTemplate(std::string_view name, std::string_view text,
                                      std::shared_ptr<const FuncMap> functions);

}  // namespace orv::platform::gotemplate
