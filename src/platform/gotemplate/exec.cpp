/*
 * Walks a parsed template tree node by node and appends the result to one output string.
 * ExecuteTree builds an Executor for a single run, and Run makes the data both the dot and the
 * variable "$" before it walks the root list. Actions and control structures get their values from
 * pipelines, which are evaluated command by command down to field lookups and function calls. The
 * variable stack, nesting depth and current tree are shared by these recursive calls, so branches,
 * ranges and template calls restore them after their body, while the HTML context runs on with the
 * output. An error travels up as an unexpected result and the text written so far is dropped.
 */
#include "platform/gotemplate/exec.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/quote/quote.hpp"
#include "platform/gotemplate/html_context.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::platform::gotemplate {
namespace {

// Template calls and control structures may nest this deep while executing.
constexpr int kMaxDepth = 1000;
// A step is one CheckLimits call while a time limit is set. Walk makes two calls per node, so 128
// plain text nodes bring one clock read.
constexpr std::uint64_t kStepsPerClockRead = 256;

// How a walk ended. kBreak and kContinue pass up through WalkList and IfOrWith until a Range takes
// them.
enum class Flow { kNormal, kBreak, kContinue };

// Good for one run: the output, step count and context are not reset, and Run moves the output
// out. The lookup and the trust index are held by reference and must outlive the object.
class Executor {
 public:
  Executor(Mode mode, const TreeLookup& lookup, const TrustIndex& trusted, ExecuteLimits limits)
      : mode_(mode), lookup_(lookup), trusted_(trusted), limits_(limits) {
    // Time counts from construction, not from the first node. With a max_time of zero deadline_ is
    // not set, and CheckLimits tests max_time before it looks at it.
    if (limits_.max_time.count() > 0)
      deadline_ = std::chrono::steady_clock::now() + limits_.max_time;
  }

  Result<std::string> Run(const Tree& tree, const Json& data) {
    // Must be set before any walking, because Fail takes the template names from tree_.
    tree_ = &tree;
    Value dot = Ref(data);
    // Sits at the bottom of the stack. Branches cut the stack back only to the size they found, so
    // "$" stays for the whole template.
    vars_.push_back({"$", dot});
    auto flow = WalkList(dot, *tree.root);
    if (!flow) return std::unexpected(flow.error());
    return std::move(out_);
  }

 private:
  // One entry of the variable stack. The same name may occur several times; the later entry hides
  // the earlier ones.
  struct Variable {
    std::string name;
    Value value;
  };

  // ---- errors ------------------------------------------------------------------------

  std::unexpected<Error> Fail(const Node& at, std::string_view message) const {
    return Fail(at.pos, at.source, message);
  }
  std::unexpected<Error> Fail(Pos pos, std::string_view source, std::string_view message,
                              ErrorKind kind = ErrorKind::kInvalidArgument) const {
    return std::unexpected(
        Error(fmt::format("template: {}:{}:{}: executing {} at <{}>: {}", tree_->parse_name,
                          pos.line, pos.col, quote::Quoted(tree_->name), source, message),
              kind));
  }

  // ---- limits ------------------------------------------------------------------------

  // Called for every node walked and every pass of a range: whether the output or the time
  // has run past its bound. The clock is read once every kStepsPerClockRead steps.
  Status CheckLimits(const Node& at) {
    // Zero means no bound, and output of exactly max_output bytes still passes. The text is
    // checked after it was appended, so out_ can be over the bound by one write before the run
    // stops.
    if (limits_.max_output > 0 && out_.size() > limits_.max_output) {
      return Fail(at.pos, at.source, fmt::format("output longer than {} bytes", limits_.max_output),
                  ErrorKind::kExhausted);
    }
    // The order of the tests matters: steps_ counts only when there is a time limit, and the clock
    // is read only when the count is a multiple of kStepsPerClockRead.
    if (limits_.max_time.count() > 0 && ++steps_ % kStepsPerClockRead == 0 &&
        std::chrono::steady_clock::now() > deadline_) {
      return Fail(at.pos, at.source,
                  fmt::format("took longer than {} ms", limits_.max_time.count()),
                  ErrorKind::kTimeout);
    }
    return {};
  }

  // ---- values ------------------------------------------------------------------------

  Value Ref(const Json& in) const {
    // The trust index is keyed by node address, so the node has to be resolved first; looking up
    // the address of an unresolved one could miss its entry.
    const Json& node = Resolve(in);
    if (!trusted_.empty()) {
      if (auto it = trusted_.find(&node); it != trusted_.end()) return Value::Ref(node, it->second);
    }
    return Value::Ref(node);
  }
  Value Child(const Value& parent, const Json& in) const {
    const Json& node = Resolve(in);
    if (!trusted_.empty()) {
      if (auto it = trusted_.find(&node); it != trusted_.end())
        return parent.Child(node, it->second);
    }
    return parent.Child(node);
  }

  Value* FindVar(std::string_view name) {
    // Searches from the newest entry so that an inner declaration hides an outer one. The pointer
    // goes into vars_ and is void after the next push or resize, so callers use it at once.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->name == name) return &it->value;
    }
    return nullptr;
  }

  // ---- output ------------------------------------------------------------------------

  void WriteText(const TextNode& node) {
    out_ += node.text;
    if (mode_ == Mode::kHtml) AdvanceOver(node);
  }
  // Moves the context over the node's text as the node's kept step says when the context
  // comes in as it did then; else reads the text (and keeps the step when none is kept).
  void AdvanceOver(const TextNode& node) {
    // The acquire load pairs with the exchange below: whoever sees the pointer also sees the
    // finished in and out contexts, even when another thread executes the same tree.
    const html::Step* kept = node.html_step.load(std::memory_order_acquire);
    if (kept && kept->in == context_) {
      context_ = kept->out;
      return;
    }
    // The first step stored is left in place, since another execution may be reading it. A text
    // reached in a second context, such as a template called from two places, is read again each
    // time.
    if (kept) {
      html::Advance(context_, node.text);
      return;
    }
    auto step = std::make_unique<html::Step>();
    step->in = context_;
    html::Advance(context_, node.text);
    step->out = context_;
    const html::Step* none = nullptr;
    // Only one thread can replace the null. The winner gives the step up to the node with
    // release(); a loser still owns its copy, which is freed on return, and its context_ is
    // already advanced.
    if (node.html_step.compare_exchange_strong(none, step.get(), std::memory_order_acq_rel))
      step.release();
  }
  void Print(const Value& v) {
    // In the HTML mode the way a value is written depends on where the preceding text left the
    // context, so text and values must reach this point in output order.
    if (mode_ == Mode::kHtml) {
      html::WriteValue(context_, v, out_);
    } else {
      out_ += ToText(v);
    }
  }

  // ---- walking -----------------------------------------------------------------------

  Result<Flow> WalkList(const Value& dot, const ListNode& list) {
    for (const auto& node : list.nodes) {
      auto flow = Walk(dot, *node);
      if (!flow) return flow;
      // Break and continue skip the rest of this list and are handed to the caller unchanged.
      if (*flow != Flow::kNormal) return flow;
    }
    return Flow::kNormal;
  }

  Result<Flow> Walk(const Value& dot, const Node& node) {
    // Checked before the node so that a run already past its bounds starts no more work, and again
    // after it so that the output of the very last node is measured too.
    if (auto within = CheckLimits(node); !within) return std::unexpected(within.error());
    auto flow = WalkNode(dot, node);
    if (!flow) return flow;
    if (auto within = CheckLimits(node); !within) return std::unexpected(within.error());
    return flow;
  }

  Result<Flow> WalkNode(const Value& dot, const Node& node) {
    switch (node.kind) {
      case NodeKind::kText:
        WriteText(static_cast<const TextNode&>(node));
        return Flow::kNormal;
      case NodeKind::kAction: {
        const auto& action = static_cast<const ActionNode&>(node);
        auto v = EvalPipeline(dot, *action.pipe);
        if (!v) return std::unexpected(v.error());
        // A pipeline that declares or assigns variables prints nothing. Its new variable stays on
        // the stack until the enclosing branch, range or template ends.
        if (action.pipe->decl.empty())
          Print(EndsWithHtmlEscaper(*action.pipe) ? Value::Trusted(Trust::kHtml, v->str()) : *v);
        return Flow::kNormal;
      }
      case NodeKind::kIf:
      case NodeKind::kWith:
        return IfOrWith(dot, static_cast<const BranchNode&>(node));
      case NodeKind::kRange:
        return Range(dot, static_cast<const BranchNode&>(node));
      case NodeKind::kTemplate:
        return CallTemplate(dot, static_cast<const TemplateNode&>(node));
      case NodeKind::kBreak:
        return Flow::kBreak;
      case NodeKind::kContinue:
        return Flow::kContinue;
      case NodeKind::kList:
        return WalkList(dot, static_cast<const ListNode&>(node));
      default:
        return Fail(node, "unknown node");
    }
  }

  // "{{... | html}}" in the HTML mode: the value is already escaped for HTML, so it is not
  // escaped a second time.
  bool EndsWithHtmlEscaper(const PipeNode& pipe) const {
    // Looks at the last command only, so both "{{html .X}}" and "{{.X | html}}" qualify.
    if (mode_ != Mode::kHtml || pipe.cmds.empty()) return false;
    const auto& first = *pipe.cmds.back().args.front();
    if (first.kind != NodeKind::kIdentifier) return false;
    const auto& id = static_cast<const IdentifierNode&>(first);
    // The name alone is not enough: a function registered under "html" in place of the built-in
    // one gives no promise about its output, so the function itself is compared too.
    return id.name == "html" && id.function == Builtins().Find("html");
  }

  // Counts one level for the lifetime of a scope, so that depth_ is right again on every return
  // path, errors included.
  class DepthGuard {
   public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    int& depth_;
  };

  Result<Flow> IfOrWith(const Value& dot, const BranchNode& node) {
    DepthGuard guard(depth_);
    // The guard has already counted this level, so level 1000 still runs and level 1001 fails. The
    // bound keeps endless recursion between templates from using up the call stack.
    if (depth_ > kMaxDepth)
      return Fail(node, fmt::format("exceeded maximum template depth ({})", kMaxDepth));
    // Taken before the pipeline runs, so a variable declared in the condition is visible in both
    // lists and gone after the branch.
    std::size_t mark = vars_.size();
    auto v = EvalPipeline(dot, *node.pipe);
    if (!v) return std::unexpected(v.error());
    Result<Flow> flow = Flow::kNormal;
    if (IsTrue(*v)) {
      // "with" makes the tested value the new dot; "if" keeps the old one. The else list keeps the
      // old dot for both.
      flow = WalkList(node.kind == NodeKind::kWith ? *v : dot, *node.list);
    } else if (node.else_list) {
      flow = WalkList(dot, *node.else_list);
    }
    vars_.resize(mark);
    return flow;
  }

  Result<Flow> Range(const Value& dot, const BranchNode& node) {
    DepthGuard guard(depth_);
    if (depth_ > kMaxDepth)
      return Fail(node, fmt::format("exceeded maximum template depth ({})", kMaxDepth));
    std::size_t mark = vars_.size();
    // Uses EvalCommands and not EvalPipeline, because the declared names stand for the key and
    // element of each pass and not for the whole collection.
    auto collection = EvalCommands(dot, *node.pipe);
    if (!collection) return std::unexpected(collection.error());
    const auto& decl = node.pipe->decl;
    bool any = false;
    // Runs one pass: binds the variables, walks the body with the element as dot, then drops
    // whatever the pass put on the stack.
    auto one = [&](const Value& key, const Value& elem) -> Result<Flow> {
      // Set before the body runs, so a break in the first pass still counts as a pass and keeps
      // the else list out.
      any = true;
      // A body without nodes never reaches Walk, so without this check a long range over an empty
      // body would not be held to the limits.
      if (auto within = CheckLimits(node); !within) return std::unexpected(within.error());
      // A single variable receives the element; with two, the first is the key or index and the
      // second the element.
      if (decl.size() == 1) {
        vars_.push_back({decl[0], elem});
      } else if (decl.size() == 2) {
        vars_.push_back({decl[0], key});
        vars_.push_back({decl[1], elem});
      }
      auto flow = WalkList(elem, *node.list);
      vars_.resize(mark);
      return flow;
    };
    const Json& j = collection->json();
    Result<Flow> flow = Flow::kNormal;
    if (j.is_array()) {
      for (std::size_t i = 0; i < j.size(); ++i) {
        flow = one(Value::Of(i), Child(*collection, j[i]));
        // An error or a break ends the loop. kContinue has already ended the body, so the loop
        // simply goes on.
        if (!flow || *flow == Flow::kBreak) break;
      }
    } else if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        flow = one(Value::Of(it.key()), Child(*collection, it.value()));
        if (!flow || *flow == Flow::kBreak) break;
      }
    } else if (j.is_number_integer()) {
      if (decl.size() == 2)
        return Fail(node, "can't use two variables when ranging over an integer");
      std::int64_t n = j.is_number_unsigned() ? INT64_MAX : j.get<std::int64_t>();
      for (std::int64_t i = 0; i < n; ++i) {
        flow = one(Value::Of(i), Value::Of(i));
        if (!flow || *flow == Flow::kBreak) break;
      }
    } else if (!collection->IsNil()) {
      return Fail(node, fmt::format("range can't iterate over {}", ToText(*collection)));
    }
    vars_.resize(mark);
    if (!flow) return flow;
    // Reached after a nil collection as well, which counts as empty. The else list gets the outer
    // dot.
    if (!any && node.else_list) return WalkList(dot, *node.else_list);
    return Flow::kNormal;
  }

  Result<Flow> CallTemplate(const Value& dot, const TemplateNode& node) {
    const Tree* tree = lookup_(node.name);
    if (!tree || !tree->root)
      return Fail(node, fmt::format("template {} not defined", quote::Quoted(node.name)));
    Value new_dot;
    if (node.pipe) {
      // Evaluated while the caller's variables are still in place. Without a pipeline the called
      // template gets an empty Value as its dot.
      auto v = EvalPipeline(dot, *node.pipe);
      if (!v) return std::unexpected(v.error());
      new_dot = std::move(*v);
    }
    DepthGuard guard(depth_);
    if (depth_ > kMaxDepth)
      return Fail(node, fmt::format("exceeded maximum template depth ({})", kMaxDepth));
    // The called template sees none of the caller's variables, only "$" bound to its own dot.
    // tree_ is switched as well so that errors name the template they arise in.
    auto saved_vars = std::exchange(vars_, {{"$", new_dot}});
    const Tree* saved_tree = std::exchange(tree_, tree);
    auto flow = WalkList(new_dot, *tree->root);
    tree_ = saved_tree;
    vars_ = std::move(saved_vars);
    if (!flow) return flow;
    // Break and continue end at the template boundary; they do not reach a range in the caller.
    return Flow::kNormal;
  }

  // ---- pipelines ---------------------------------------------------------------------

  Result<Value> EvalCommands(const Value& dot, const PipeNode& pipe) {
    Value value;
    bool have = false;
    for (const auto& cmd : pipe.cmds) {
      // Each result becomes the extra last argument of the next command; the first command gets
      // none.
      auto v = EvalCommand(dot, cmd, have ? &value : nullptr);
      if (!v) return v;
      value = std::move(*v);
      have = true;
    }
    return value;
  }

  Result<Value> EvalPipeline(const Value& dot, const PipeNode& pipe) {
    // The value is computed before any name is bound, so in "$x := $x" the right side still reads
    // the outer variable.
    auto value = EvalCommands(dot, pipe);
    if (!value) return value;
    for (const auto& name : pipe.decl) {
      if (pipe.is_assign) {
        // Assignment changes the nearest existing entry, so the new value outlives the branch it
        // is assigned in, whereas a declaration is cut off with it.
        Value* var = FindVar(name);
        if (!var) return Fail(pipe, fmt::format("undefined variable: {}", name));
        *var = *value;
      } else {
        vars_.push_back({name, *value});
      }
    }
    return value;
  }

  // The kind of the first word decides how the command runs. `final` is the piped value or null;
  // like further words, it is an argument, which only functions accept.
  Result<Value> EvalCommand(const Value& dot, const CommandNode& cmd, const Value* final) {
    const Node& first = *cmd.args.front();
    switch (first.kind) {
      case NodeKind::kField: {
        const auto& f = static_cast<const FieldNode&>(first);
        return FieldChain(dot, f, f.idents, cmd.args.size() > 1 || final);
      }
      case NodeKind::kChain: {
        const auto& chain = static_cast<const ChainNode&>(first);
        auto base = EvalArg(dot, *chain.node);
        if (!base) return base;
        return FieldChain(*base, chain, chain.fields, cmd.args.size() > 1 || final);
      }
      case NodeKind::kVariable: {
        const auto& var = static_cast<const VariableNode&>(first);
        return VariableChain(var, cmd.args.size() > 1 || final);
      }
      case NodeKind::kIdentifier:
        return CallFunction(dot, static_cast<const IdentifierNode&>(first), cmd, final);
      case NodeKind::kPipe:
        if (cmd.args.size() > 1 || final)
          return Fail(first, "can't give argument to non-function " + first.source);
        return EvalPipeline(dot, static_cast<const PipeNode&>(first));
      case NodeKind::kNil:
        return Fail(first, "nil is not a command");
      default:
        if (cmd.args.size() > 1 || final)
          return Fail(first, "can't give argument to non-function " + first.source);
        return EvalArg(dot, first);
    }
  }

  Result<Value> EvalArg(const Value& dot, const Node& node) {
    switch (node.kind) {
      case NodeKind::kDot:
        return dot;
      case NodeKind::kNil:
        return Value::Of(nullptr);
      case NodeKind::kBool:
      case NodeKind::kNumber:
      case NodeKind::kString:
        return Value::Ref(static_cast<const LiteralNode&>(node).value);
      case NodeKind::kField: {
        const auto& f = static_cast<const FieldNode&>(node);
        return FieldChain(dot, f, f.idents, false);
      }
      case NodeKind::kVariable:
        return VariableChain(static_cast<const VariableNode&>(node), false);
      case NodeKind::kPipe:
        return EvalPipeline(dot, static_cast<const PipeNode&>(node));
      case NodeKind::kChain: {
        const auto& chain = static_cast<const ChainNode&>(node);
        auto base = EvalArg(dot, *chain.node);
        if (!base) return base;
        return FieldChain(*base, chain, chain.fields, false);
      }
      case NodeKind::kIdentifier: {
        // A function name standing as an argument is called without arguments. The stand-alone
        // command has no words, so the node is passed along for error positions.
        CommandNode alone;
        alone.pos = node.pos;
        return CallFunction(dot, static_cast<const IdentifierNode&>(node), alone, nullptr, &node);
      }
      default:
        return Fail(node, "can't handle argument");
    }
  }

  Result<Value> VariableChain(const VariableNode& var, bool has_args) {
    Value* v = FindVar(var.idents.front());
    if (!v) return Fail(var, fmt::format("undefined variable: {}", var.idents.front()));
    if (var.idents.size() == 1) {
      if (has_args) return Fail(var, "can't give argument to non-function " + var.source);
      return *v;
    }
    // The variable is passed by value, so the chain does not depend on the stack entry while it
    // walks.
    return FieldChain(*v, var, std::span(var.idents).subspan(1), has_args);
  }

  // Walks .A.B.C from `receiver`. A missing member or a null along the way gives no value.
  Result<Value> FieldChain(Value receiver, const Node& node, std::span<const std::string> idents,
                           bool has_args) {
    for (std::size_t i = 0; i < idents.size(); ++i) {
      const std::string& name = idents[i];
      // With the data {"a":{"b":null}}, .a.b gives the null itself, while .a.b.c and .a.x give an
      // empty Value. Only a field of a non-null value that is not an object is an error.
      if (receiver.IsNil()) return Value();
      const Json& j = receiver.json();
      if (!j.is_object()) {
        return Fail(node,
                    fmt::format("can't evaluate field {} in type {}", name, TypeName(receiver)));
      }
      if (has_args && i + 1 == idents.size()) {
        return Fail(node, fmt::format("{} is not a method but has arguments", name));
      }
      auto it = j.find(name);
      receiver = it == j.end() ? Value() : Child(receiver, *it);
    }
    return receiver;
  }

  Result<Value> CallFunction(const Value& dot, const IdentifierNode& id, const CommandNode& cmd,
                             const Value* final, const Node* alone = nullptr) {
    // cmd.args is empty in the stand-alone case, so its front may be read only when `alone` is
    // null.
    const Node& at = alone ? *alone : *cmd.args.front();
    // The first word is the function name and does not count. In "3 | lt 2" there are two words
    // and a piped value, which makes 2 arguments.
    std::size_t given = (cmd.args.empty() ? 0 : cmd.args.size() - 1) + (final ? 1 : 0);
    if (!id.function) {  // and, or: stop at the first argument that settles the answer
      if (given == 0)
        return Fail(at, fmt::format("wrong number of args for {}: want at least 1 got 0", id.name));
      bool is_and = id.name == "and";
      Value last;
      for (std::size_t k = 1; k < cmd.args.size(); ++k) {
        auto v = EvalArg(dot, *cmd.args[k]);
        if (!v) return v;
        // "and" stops at the first false value, "or" at the first true one, and that value itself
        // is the result. Later arguments are not evaluated, so their errors do not show.
        if (IsTrue(*v) != is_and) return v;
        last = std::move(*v);
      }
      // The piped value is the last operand; when nothing before it settled the answer, it is the
      // answer whatever its truth.
      if (final) return *final;
      return last;
    }
    const Function& fn = *id.function;
    auto want = static_cast<std::size_t>(fn.min_args);
    // A negative max_args means at least min_args; otherwise the count must equal min_args.
    if (fn.max_args < 0 ? given < want : given != want) {
      return Fail(at, fmt::format("wrong number of args for {}: want {}{} got {}", id.name,
                                  fn.max_args < 0 ? "at least " : "", want, given));
    }
    std::vector<Value> args;
    args.reserve(given);
    for (std::size_t k = 1; k < cmd.args.size(); ++k) {
      auto v = EvalArg(dot, *cmd.args[k]);
      if (!v) return v;
      args.push_back(std::move(*v));
    }
    // The piped value goes last, so "3 | lt 2" compares 2 < 3 and gives true.
    if (final) args.push_back(*final);
    auto result = fn.body(args);
    // A function's own error carries no position; Fail adds the template, line and source.
    if (!result)
      return Fail(at, fmt::format("error calling {}: {}", id.name, result.error().message));
    return result;
  }

  Mode mode_;
  const TreeLookup& lookup_;
  const TrustIndex& trusted_;
  const Tree* tree_ = nullptr;
  std::vector<Variable> vars_;
  std::string out_;
  // Carried across template calls, since a called template continues the same page where the
  // caller's text stopped.
  html::Context context_;
  int depth_ = 0;
  ExecuteLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t steps_ = 0;
};

}  // namespace

Result<std::string> ExecuteTree(const Tree& tree, const Json& data, Mode mode,
                                const TreeLookup& lookup, const TrustIndex& trusted,
                                ExecuteLimits limits) {
  // The executor lives only for this expression, which keeps its references to lookup and trusted
  // valid.
  return Executor(mode, lookup, trusted, limits).Run(tree, data);
}

}  // namespace orv::platform::gotemplate
