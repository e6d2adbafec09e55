/*
 * Turns template text into syntax trees, one for the text itself and one for each named template
 * defined inside it. ParseTemplate lexes the whole text first, then hands the tokens to a Parser
 * that descends recursively: lists hold text and actions, actions hold pipelines, pipelines hold
 * commands, commands hold operands. The parsing methods share one token cursor, the list of
 * visible variable names, two nesting counters and the first error. A failing method records the
 * error and returns null, false or an unfinished item, so its caller has to stop before using the
 * result. Finished trees gather in one list, which Run hands over at the end.
 */
#include "platform/gotemplate/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "lib/percent/percent.hpp"
#include "lib/quote/quote.hpp"
#include "lib/utf8/utf8.hpp"
#include "platform/gotemplate/html_context.hpp"
#include "platform/gotemplate/lexer.hpp"

namespace orv::platform::gotemplate {

// The node owns what html_step points to. Deleting null does nothing, so an unfilled slot needs no
// check. The acquire load makes the contents visible here if another thread published them with a
// release store.
TextNode::~TextNode() { delete html_step.load(std::memory_order_acquire); }

namespace {

// Control structures and parentheses nest at most this deep; deeper text is refused
// rather than risking the stack.
constexpr int kMaxNesting = 200;

bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Decodes the inside of a quoted string or character constant (escapes as in Go).
std::optional<std::string> Unescape(std::string_view body, char quote) {
  // Returns nullopt for an unknown or cut-off escape. Only the quote that encloses the constant
  // may be escaped: \' is refused inside a double-quoted string, as \" is in a character constant.
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    char e = body[i];
    switch (e) {
      case 'a': out.push_back('\a'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'v': out.push_back('\v'); continue;
      case '\\': out.push_back('\\'); continue;
      default: break;
    }
    if (e == quote) {
      out.push_back(e);
      continue;
    }
    int digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits > 0) {
      std::uint32_t v = 0;
      for (int k = 1; k <= digits; ++k) {
        if (i + k >= body.size()) return std::nullopt;
        int h = percent::HexValue(body[i + k]);
        if (h < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      // i stands on the letter, so adding the digit count puts it on the last digit, and the
      // loop's own ++i moves past the escape.
      i += digits;
      if (e == 'x') out.push_back(static_cast<char>(v));
      else utf8::Append(out, v);
      continue;
    }
    // An octal escape takes exactly three digits and must fit a byte: \101 is 1*64 + 0*8 + 1 = 65,
    // 'A', and \377 is 255, while \400 would be 256 and is refused. Here i is already on the first
    // digit, hence the step of 2 below instead of 3.
    if (e >= '0' && e <= '7') {
      std::uint32_t v = 0;
      for (int k = 0; k < 3; ++k) {
        if (i + k >= body.size() || body[i + k] < '0' || body[i + k] > '7') return std::nullopt;
        v = v * 8 + static_cast<std::uint32_t>(body[i + k] - '0');
      }
      if (v > 255) return std::nullopt;
      i += 2;
      out.push_back(static_cast<char>(v));
      continue;
    }
    return std::nullopt;
  }
  return out;
}

// Decodes one UTF-8 character; false when `s` is not exactly one.
bool SingleCodePoint(std::string_view s, std::uint32_t& cp) {
  if (s.empty()) return false;
  auto b0 = static_cast<unsigned char>(s[0]);
  // The high bits of the first byte give the length; 0 marks a byte that cannot start a character,
  // such as a continuation byte or FF. For the bytes E2 82 AC the length is 3, and cp grows from 2
  // to 0x82 to 0x20AC.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || s.size() != len) return false;
  cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b >> 6) != 2) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  return true;
}

// Gives a signed 64-bit integer where the value fits, an unsigned one for larger positive values,
// and a double when a decimal number has a point or an exponent. Text left over after the digits,
// or an integer beyond 64 bits, gives nullopt.
std::optional<Json> ParseNumber(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '_') clean.push_back(c);
  }
  std::string_view s = clean;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') base = 16;
    else if (p == 'o' || p == 'O') base = 8;
    else if (p == 'b' || p == 'B') base = 2;
    // from_chars does not accept a base prefix, so it is cut here: "0x1F" goes on as "1F" in base
    // 16 and yields 31. A bare "0x" leaves nothing and is refused further down.
    if (base != 10) s.remove_prefix(2);
  }
  // Limited to base 10 because 'e' is also a hex digit: 0x1e is the integer 30, not a float.
  bool is_float = base == 10 && s.find_first_of(".eE") != std::string_view::npos;
  if (is_float) {
    std::string tmp(s);
    char* end = nullptr;
    double d = std::strtod(tmp.c_str(), &end);
    if (end != tmp.c_str() + tmp.size()) return std::nullopt;
    return Json(negative ? -d : d);
  }
  // "017" becomes 1*8 + 7 = 15, and "08" fails because 8 is no octal digit. A lone "0" stays
  // decimal. This must follow the float test, or "0.5" would be read as octal.
  if (base == 10 && s.size() > 1 && s[0] == '0') base = 8;  // legacy octal "017"
  if (s.empty()) return std::nullopt;
  std::uint64_t u = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), u, base);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  if (!negative) {
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Json(static_cast<std::int64_t>(u));
    return Json(u);
  }
  // The negative range reaches one further than the positive one, so a magnitude of 2^63 is still
  // accepted. Subtracting from 0 in unsigned arithmetic avoids the signed overflow that negating
  // that magnitude would cause.
  if (u > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
  return Json(static_cast<std::int64_t>(0 - u));
}

// Turns byte offsets into line and column, both counted from 1; columns count bytes, not
// characters. The line starts are collected once, so each lookup is a binary search.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }
  Pos At(std::size_t offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    auto line = static_cast<int>(it - starts_.begin());
    return Pos{line, static_cast<int>(offset - starts_[static_cast<std::size_t>(line - 1)]) + 1};
  }

 private:
  std::vector<std::size_t> starts_;
};

// What an item of a list turned out to be.
struct Item {
  // kEnd and kElse carry no node. They tell the caller that its list has ended and how, and offset
  // lets it report a terminator it does not accept.
  enum Kind { kNode, kEnd, kElse } kind = kNode;
  NodePtr node;
  Tok chained = Tok::kEOF;  // "else if" / "else with"
  std::size_t offset = 0;
};

// Meant for a single Run, which moves the trees out. Text and name are held as views, so both must
// outlive the parser; what the nodes keep of them is copied into strings.
class Parser {
 public:
  Parser(std::string_view name, std::string_view text, std::vector<Token> tokens,
         std::shared_ptr<const FuncMap> functions)
      : name_(name), text_(text), tokens_(std::move(tokens)), functions_(std::move(functions)),
        lines_(text) {}

  Result<ParsedTemplates> Run() {
    auto root = std::make_unique<ListNode>(Pos{});
    vars_ = {"$"};
    while (Peek().type != Tok::kEOF && !err_) {
      if (Peek().type == Tok::kLeftDelim) {
        // Telling a define from other actions means looking past the delimiter and any spaces. If
        // it is no define, the cursor goes back so that TextOrAction meets the left delimiter
        // itself.
        std::size_t save = i_;
        Next();
        if (PeekNonSpace().type == Tok::kDefine) {
          NextNonSpace();
          Define();
          continue;
        }
        i_ = save;
      }
      Item item = TextOrAction();
      if (err_) break;
      if (item.kind != Item::kNode) {
        Fail(item.offset, item.kind == Item::kEnd ? "unexpected {{end}}" : "unexpected {{else}}");
        break;
      }
      root->nodes.push_back(std::move(item.node));
    }
    // The text's own tree is added only after the whole text is parsed, so it meets the defines
    // already in trees_. If the text named "page" holds {{define "page"}} and otherwise only
    // blanks, the define wins under AddTree's rule.
    if (err_) return std::unexpected(*err_);
    auto top = std::make_shared<Tree>();
    top->name = std::string(name_);
    top->root = std::move(root);
    top->functions = functions_;
    top->parse_name = std::string(name_);
    if (!AddTree(top, 0)) return std::unexpected(*err_);
    // The named text first, then the defines in order.
    std::stable_partition(trees_.begin(), trees_.end(),
                          [&](const auto& t) { return t->name == name_; });
    return ParsedTemplates{std::move(trees_)};
  }

 private:
  // ---- errors and tokens -------------------------------------------------------------

  std::nullptr_t Fail(std::size_t offset, std::string message) {
    // Only the first error is kept, since later ones may merely follow from it. The null return
    // lets functions that yield a node write "return Fail(...)".
    if (!err_) {
      Pos p = lines_.At(offset);
      err_ = Error(fmt::format("template: {}:{}:{}: {}", name_, p.line, p.col, message),
                   ErrorKind::kInvalidArgument);
    }
    return nullptr;
  }
  std::nullptr_t Unexpected(const Token& t, std::string_view context) {
    std::string what = std::string(TokName(t.type));
    if (t.type != Tok::kEOF && t.type != Tok::kSpace) what += " " + quote::Quoted(t.val);
    return Fail(t.offset, fmt::format("unexpected {} in {}", what, context));
  }

  const Token& Peek() const { return tokens_[i_]; }
  // kEOF is not stepped over, so the cursor stays within the tokens. The returned reference
  // remains valid as the cursor moves on, because tokens_ does not change during parsing.
  const Token& Next() {
    const Token& t = tokens_[i_];
    if (t.type != Tok::kEOF) ++i_;
    return t;
  }
  // Fits only directly after a Next that moved the cursor.
  void Backup() { --i_; }
  const Token& NextNonSpace() {
    while (tokens_[i_].type == Tok::kSpace) ++i_;
    return Next();
  }
  // Leaves the token it returns unread but does consume the spaces before it. Code that needs
  // those spaces again must save i_ first.
  const Token& PeekNonSpace() {
    while (tokens_[i_].type == Tok::kSpace) ++i_;
    return tokens_[i_];
  }
  bool Expect(Tok type, std::string_view context) {
    const Token& t = NextNonSpace();
    if (t.type != type) {
      Unexpected(t, context);
      return false;
    }
    return true;
  }
  Pos PosOf(std::size_t offset) const { return lines_.At(offset); }
  // Source text from token `first` up to (not including) the current token.
  std::string SourceFrom(std::size_t first) const {
    std::size_t start = tokens_[first].offset;
    // The span ends with the last token consumed, so a closing delimiter that has already been
    // read belongs to it. With nothing consumed since `first` the result is empty.
    std::size_t end = i_ > first ? tokens_[i_ - 1].offset + tokens_[i_ - 1].val.size() : start;
    std::string s(text_.substr(start, end - start));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
    return s;
  }

  // Counts one level for a control structure, block or parenthesis; the caller lowers depth_ again
  // when that construct is done. After an error the count no longer matters, because parsing
  // stops. Each "else if" is parsed inside the structure before it, so an if with 199 of them uses
  // all 200 levels.
  bool Deeper(std::size_t offset) {
    if (++depth_ > kMaxNesting) {
      Fail(offset, "template nesting too deep");
      return false;
    }
    return true;
  }

  // ---- trees -------------------------------------------------------------------------

  bool AddTree(std::shared_ptr<Tree> tree, std::size_t offset) {
    // Keeps names unique in trees_. A blank tree gives way to a later one of the same name, which
    // takes over its slot, and a blank newcomer is dropped in favour of a tree with content. Two
    // trees with content under one name are an error.
    for (auto& existing : trees_) {
      if (existing->name != tree->name) continue;
      if (existing->IsEmpty()) {
        existing = std::move(tree);
      } else if (!tree->IsEmpty()) {
        Fail(offset, fmt::format("multiple definition of template {}", quote::Quoted(tree->name)));
        return false;
      }
      return true;
    }
    trees_.push_back(std::move(tree));
    return true;
  }

  // Accepts only a string constant, quoted or raw, never an expression, so names are fixed while
  // parsing. `context` serves the error message alone.
  std::optional<std::string> TemplateName(std::string_view context) {
    const Token& t = NextNonSpace();
    if (t.type != Tok::kString && t.type != Tok::kRawString) {
      Unexpected(t, context);
      return std::nullopt;
    }
    auto s = StringValue(t);
    if (!s) return std::nullopt;
    return s;
  }

  // {{define "name"}} ... {{end}}
  void Define() {
    std::size_t at = PeekNonSpace().offset;
    auto name = TemplateName("define clause");
    if (!name || !Expect(Tok::kRightDelim, "define clause")) return;
    // The body starts afresh with only "$" visible and no enclosing range. Variables declared
    // earlier in the text cannot be used in it, and the outer state returns once the body is read.
    auto saved_vars = std::exchange(vars_, {"$"});
    int saved_range = std::exchange(range_depth_, 0);
    auto [list, end] = ItemList();
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
    if (err_) return;
    if (end.kind != Item::kEnd) {
      Fail(end.offset, "unexpected {{else}} in define clause");
      return;
    }
    auto tree = std::make_shared<Tree>();
    tree->name = *name;
    tree->root = std::move(list);
    tree->functions = functions_;
    tree->parse_name = std::string(name_);
    AddTree(std::move(tree), at);
  }

  // ---- lists and actions -------------------------------------------------------------

  std::pair<std::unique_ptr<ListNode>, Item> ItemList() {
    // Reads up to and including the {{end}} or {{else}} that closes the list and returns that
    // terminator unjudged, since only the caller knows whether an else is allowed. Running out of
    // text is an error here, because some structure is still open.
    auto list = std::make_unique<ListNode>(PosOf(Peek().offset));
    while (true) {
      if (Peek().type == Tok::kEOF) {
        Fail(Peek().offset, "unexpected EOF");
        return {nullptr, Item{}};
      }
      Item item = TextOrAction();
      if (err_) return {nullptr, Item{}};
      if (item.kind != Item::kNode) return {std::move(list), std::move(item)};
      list->nodes.push_back(std::move(item.node));
    }
  }

  // After an error the item may still say kNode with a null node, so callers test err_ before they
  // touch it.
  Item TextOrAction() {
    const Token& t = Next();
    Item item;
    item.offset = t.offset;
    if (t.type == Tok::kText) {
      item.node = std::make_unique<TextNode>(PosOf(t.offset), std::string(t.val));
      return item;
    }
    if (t.type == Tok::kLeftDelim) return Action(t.offset);
    Unexpected(t, "input");
    return item;
  }

  // Expects the left delimiter to be consumed already; `delim` is its offset and serves as the
  // position of the node and of errors about the action as a whole.
  Item Action(std::size_t delim) {
    Item item;
    item.offset = delim;
    const Token& t = PeekNonSpace();
    switch (t.type) {
      case Tok::kBlock:
        NextNonSpace();
        item.node = Block(delim);
        return item;
      case Tok::kBreak:
      case Tok::kContinue: {
        bool is_break = t.type == Tok::kBreak;
        NextNonSpace();
        const char* word = is_break ? "{{break}}" : "{{continue}}";
        if (!Expect(Tok::kRightDelim, word)) return item;
        if (range_depth_ == 0) {
          Fail(delim, fmt::format("{} outside {{{{range}}}}", word));
          return item;
        }
        item.node = std::make_unique<Node>(is_break ? NodeKind::kBreak : NodeKind::kContinue,
                                           PosOf(delim));
        return item;
      }
      case Tok::kElse: {
        NextNonSpace();
        item.kind = Item::kElse;
        const Token& after = PeekNonSpace();
        // Only the keyword is consumed here. The condition and its right delimiter stay for the
        // enclosing Control, which parses them as a nested structure.
        if (after.type == Tok::kIf || after.type == Tok::kWith) {
          item.chained = after.type;
          NextNonSpace();
          return item;
        }
        Expect(Tok::kRightDelim, "else");
        return item;
      }
      case Tok::kEnd:
        NextNonSpace();
        item.kind = Item::kEnd;
        Expect(Tok::kRightDelim, "end");
        return item;
      case Tok::kIf:
        NextNonSpace();
        item.node = Control(NodeKind::kIf, "if", delim);
        return item;
      case Tok::kRange:
        NextNonSpace();
        item.node = Control(NodeKind::kRange, "range", delim);
        return item;
      case Tok::kWith:
        NextNonSpace();
        item.node = Control(NodeKind::kWith, "with", delim);
        return item;
      case Tok::kTemplate:
        NextNonSpace();
        item.node = TemplateCall(delim);
        return item;
      case Tok::kDefine:
        Unexpected(t, "command (define is allowed at the top level only)");
        return item;
      default:
        break;
    }
    std::size_t first = i_;
    auto pipe = Pipeline("command", Tok::kRightDelim);
    if (!pipe) return item;
    auto action = std::make_unique<ActionNode>(PosOf(delim), std::move(pipe));
    // Pipeline has consumed the right delimiter by now, so the source text runs through it: "{{
    // .Name }}" is kept as "{{.Name }}", without the space after the opening braces.
    action->source = "{{" + SourceFrom(first);
    item.node = std::move(action);
    return item;
  }

  NodePtr Control(NodeKind kind, std::string_view context, std::size_t delim) {
    if (!Deeper(delim)) return nullptr;
    // Variables declared in the condition or the body end with the structure, when vars_ is cut
    // back to this size. After {{if $x := .A}}...{{end}}, a use of $x is undefined unless an outer
    // $x exists.
    std::size_t mark = vars_.size();
    auto node = std::make_unique<BranchNode>(kind, PosOf(delim));
    std::size_t first = i_;
    node->pipe = Pipeline(context, Tok::kRightDelim);
    if (!node->pipe) return nullptr;
    node->source = fmt::format("{{{{{} {}", context, SourceFrom(first));
    // Raised around the main list only. A {{break}} in the else part of a range belongs to an
    // outer range, or is refused if there is none.
    if (kind == NodeKind::kRange) ++range_depth_;
    auto [list, end] = ItemList();
    if (kind == NodeKind::kRange) --range_depth_;
    if (err_) return nullptr;
    node->list = std::move(list);
    if (end.kind == Item::kElse) {
      // An if continues only with "else if" and a with only with "else with"; a range accepts
      // neither. The inner Control consumes the single {{end}} that closes the whole chain, so the
      // outer one must not look for another.
      if (end.chained != Tok::kEOF) {
        bool fits = (kind == NodeKind::kIf && end.chained == Tok::kIf) ||
                    (kind == NodeKind::kWith && end.chained == Tok::kWith);
        if (!fits) return Fail(end.offset, fmt::format("unexpected {} after else in {}",
                                                       TokName(end.chained), context));
        // "{{else if b}}...{{end}}" stands for "{{else}}{{if b}}...{{end}}{{end}}".
        auto inner = Control(kind, context, end.offset);
        if (!inner) return nullptr;
        node->else_list = std::make_unique<ListNode>(PosOf(end.offset));
        node->else_list->nodes.push_back(std::move(inner));
      } else {
        auto [else_list, else_end] = ItemList();
        if (err_) return nullptr;
        if (else_end.kind != Item::kEnd) return Fail(else_end.offset, "expected end; found {{else}}");
        node->else_list = std::move(else_list);
      }
    }
    vars_.resize(mark);
    --depth_;
    return node;
  }

  // {{template "name" pipeline}}
  NodePtr TemplateCall(std::size_t delim) {
    auto name = TemplateName("template clause");
    if (!name) return nullptr;
    auto node = std::make_unique<TemplateNode>(PosOf(delim));
    node->name = *name;
    node->source = fmt::format("{{{{template {}", quote::Quoted(*name));
    // A right delimiter at this point means the call has no argument, and pipe stays null. Any
    // other token is put back, as Pipeline has to read it as its first.
    if (NextNonSpace().type != Tok::kRightDelim) {
      Backup();
      node->pipe = Pipeline("template clause", Tok::kRightDelim);
      if (!node->pipe) return nullptr;
    }
    return node;
  }

  // {{block "name" pipeline}} default body {{end}}
  NodePtr Block(std::size_t delim) {
    // Defines a template and calls it in the same place: the body goes into trees_ as its own
    // tree, and the returned node is an ordinary call by that name.
    auto name = TemplateName("block clause");
    if (!name) return nullptr;
    auto node = std::make_unique<TemplateNode>(PosOf(delim));
    node->name = *name;
    node->source = fmt::format("{{{{block {}", quote::Quoted(*name));
    // Parsed before the scope is replaced, so the argument can use the variables around the block
    // while the body sees only "$". A block inside a range likewise cannot break out of that range
    // from its body.
    node->pipe = Pipeline("block clause", Tok::kRightDelim);
    if (!node->pipe) return nullptr;
    if (!Deeper(delim)) return nullptr;
    auto saved_vars = std::exchange(vars_, {"$"});
    int saved_range = std::exchange(range_depth_, 0);
    auto [list, end] = ItemList();
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
    --depth_;
    if (err_) return nullptr;
    if (end.kind != Item::kEnd) return Fail(end.offset, "unexpected {{else}} in block clause");
    auto tree = std::make_shared<Tree>();
    tree->name = *name;
    tree->root = std::move(list);
    tree->functions = functions_;
    tree->parse_name = std::string(name_);
    if (!AddTree(std::move(tree), delim)) return nullptr;
    return node;
  }

  // ---- pipelines ---------------------------------------------------------------------

  std::unique_ptr<PipeNode> Pipeline(std::string_view context, Tok end) {
    // Consumes everything through the `end` token. Besides wording the errors, `context` decides
    // whether two variables may be declared, which only "range" allows.
    std::size_t start_offset = PeekNonSpace().offset;
    auto pipe = std::make_unique<PipeNode>(PosOf(start_offset));
    std::size_t first = i_;
    if (!Declarations(*pipe, context)) return nullptr;
    while (true) {
      const Token& t = NextNonSpace();
      if (t.type == end) {
        if (pipe->cmds.empty()) {
          Fail(t.offset, fmt::format("missing value for {}", context));
          return nullptr;
        }
        // A later stage receives the value of the one before it, so it cannot begin with a
        // constant or the bare dot. {{.A | 5}} fails at k = 1, reported as stage 2. Fields,
        // variables, functions and parentheses may stand there.
        for (std::size_t k = 1; k < pipe->cmds.size(); ++k) {
          switch (pipe->cmds[k].args.front()->kind) {
            case NodeKind::kBool:
            case NodeKind::kDot:
            case NodeKind::kNil:
            case NodeKind::kNumber:
            case NodeKind::kString:
              Fail(t.offset, fmt::format("non executable command in pipeline stage {}", k + 1));
              return nullptr;
            default:
              break;
          }
        }
        pipe->source = SourceFrom(first);
        return pipe;
      }
      switch (t.type) {
        case Tok::kBool:
        case Tok::kChar:
        case Tok::kDot:
        case Tok::kField:
        case Tok::kIdentifier:
        case Tok::kNumber:
        case Tok::kNil:
        case Tok::kRawString:
        case Tok::kString:
        case Tok::kVariable:
        case Tok::kLeftParen: {
          // Command reads its operands from the beginning, so the token just inspected is put
          // back. It returns nullopt only with err_ set, which makes the check below enough before
          // dereferencing.
          Backup();
          auto cmd = Command();
          if (err_) return nullptr;
          pipe->cmds.push_back(std::move(*cmd));
          continue;
        }
        default:
          Unexpected(t, context);
          return nullptr;
      }
    }
  }

  bool Declarations(PipeNode& pipe, std::string_view context) {
    while (PeekNonSpace().type == Tok::kVariable) {
      // Looking beyond the variable skips spaces that Command needs to tell operands apart. In
      // {{$x .y}} the cursor therefore returns to $x when no declaration follows.
      std::size_t var_at = i_;
      const Token& var = Next();
      const Token& after = PeekNonSpace();
      if (after.type == Tok::kDeclare || after.type == Tok::kAssign) {
        pipe.is_assign = after.type == Tok::kAssign;
        NextNonSpace();
        // "=" needs a name that is already visible and adds none, while ":=" adds a name and may
        // shadow an earlier one.
        if (pipe.is_assign && !Declared(var.val)) {
          Fail(var.offset, fmt::format("undefined variable {}", quote::Quoted(var.val)));
          return false;
        }
        pipe.decl.emplace_back(var.val);
        if (!pipe.is_assign) vars_.emplace_back(var.val);
        return true;
      }
      if (after.type == Tok::kComma) {
        NextNonSpace();
        pipe.decl.emplace_back(var.val);
        vars_.emplace_back(var.val);
        // With {{range $i, $v := .L}} the comma is met with one name in decl and passes. A second
        // comma finds two names and fails, and outside a range the first comma already does.
        if (context != "range" || pipe.decl.size() >= 2) {
          Fail(after.offset, fmt::format("too many declarations in {}", context));
          return false;
        }
        if (PeekNonSpace().type != Tok::kVariable) {
          Fail(Peek().offset, "range can only initialize variables");
          return false;
        }
        continue;
      }
      if (!pipe.decl.empty()) {
        Fail(after.offset, fmt::format("missing := after variables in {}", context));
        return false;
      }
      i_ = var_at;  // the variable is an operand
      return true;
    }
    return true;
  }

  bool Declared(std::string_view var) const {
    return std::find(vars_.rbegin(), vars_.rend(), var) != vars_.rend();
  }

  // Collects operands separated by spaces. A pipe sign is consumed, as the next command starts
  // after it, but a right delimiter or parenthesis is left for Pipeline to match against its own
  // end token.
  std::optional<CommandNode> Command() {
    CommandNode cmd;
    std::size_t first_token = (PeekNonSpace(), i_);
    cmd.pos = PosOf(Peek().offset);
    while (true) {
      PeekNonSpace();
      NodePtr operand = Operand();
      if (err_) return std::nullopt;
      // A null operand without an error means that no operand starts here, as with the space
      // before the delimiter in {{.A }}. The token that follows then decides how the command ends.
      if (operand) cmd.args.push_back(std::move(operand));
      const Token& t = Next();
      if (t.type == Tok::kSpace) continue;
      if (t.type == Tok::kRightDelim || t.type == Tok::kRightParen) {
        Backup();
        break;
      }
      if (t.type == Tok::kPipe) break;
      Unexpected(t, "operand");
      return std::nullopt;
    }
    if (cmd.args.empty()) {
      Fail(tokens_[first_token].offset, "empty command");
      return std::nullopt;
    }
    return cmd;
  }

  NodePtr Operand() {
    std::size_t first = i_;
    NodePtr term = Term();
    if (!term) return nullptr;
    // Spaces are not skipped here, because they separate operands: ".A.B" is one field path with
    // two names, ".A .B" two operands. Fields after a field or variable are merged into its node,
    // while those after a function name or parenthesis get a ChainNode.
    if (Peek().type != Tok::kField) return term;
    std::vector<std::string> fields;
    while (Peek().type == Tok::kField) fields.emplace_back(Next().val.substr(1));
    std::string source = SourceFrom(first);
    switch (term->kind) {
      case NodeKind::kField: {
        auto& f = static_cast<FieldNode&>(*term);
        f.idents.insert(f.idents.end(), fields.begin(), fields.end());
        f.source = source;
        return term;
      }
      case NodeKind::kVariable: {
        auto& v = static_cast<VariableNode&>(*term);
        v.idents.insert(v.idents.end(), fields.begin(), fields.end());
        v.source = source;
        return term;
      }
      case NodeKind::kBool:
      case NodeKind::kString:
      case NodeKind::kNumber:
      case NodeKind::kNil:
      case NodeKind::kDot:
        return Fail(tokens_[first].offset,
                    fmt::format("unexpected . after term {}", quote::Quoted(term->source)));
      default: {
        auto chain = std::make_unique<ChainNode>(term->pos);
        chain->node = std::move(term);
        chain->fields = std::move(fields);
        chain->source = source;
        return chain;
      }
    }
  }

  // Null has two meanings, told apart by err_: a failure, or a token that starts no operand and
  // has been put back for the caller.
  NodePtr Term() {
    const Token& t = NextNonSpace();
    Pos pos = PosOf(t.offset);
    switch (t.type) {
      case Tok::kIdentifier: {
        auto node = std::make_unique<IdentifierNode>(pos, std::string(t.val));
        node->source = node->name;
        // Functions given by the caller come before builtins, so they can replace one of the same
        // name. A lazy builtin found in neither map is accepted with a null function pointer. The
        // trees also hold functions_, which keeps the caller's map alive as long as they are.
        const Function* fn = functions_ ? functions_->Find(t.val) : nullptr;
        if (!fn) fn = Builtins().Find(t.val);
        if (!fn && !IsLazyBuiltin(t.val)) {
          return Fail(t.offset, fmt::format("function {} not defined", quote::Quoted(t.val)));
        }
        node->function = fn;
        return node;
      }
      case Tok::kDot:
      case Tok::kNil:
      case Tok::kBool: {
        auto kind = t.type == Tok::kDot ? NodeKind::kDot
                    : t.type == Tok::kNil ? NodeKind::kNil
                                          : NodeKind::kBool;
        auto node = std::make_unique<LiteralNode>(kind, pos);
        if (kind == NodeKind::kBool) node->value = t.val == "true";
        node->source = std::string(t.val);
        return node;
      }
      case Tok::kVariable: {
        if (!Declared(t.val)) {
          return Fail(t.offset, fmt::format("undefined variable {}", quote::Quoted(t.val)));
        }
        auto node = std::make_unique<VariableNode>(pos);
        node->idents.emplace_back(t.val);
        node->source = std::string(t.val);
        return node;
      }
      case Tok::kField: {
        auto node = std::make_unique<FieldNode>(pos);
        node->idents.emplace_back(t.val.substr(1));
        node->source = std::string(t.val);
        return node;
      }
      case Tok::kNumber: {
        auto n = ParseNumber(t.val);
        if (!n) return Fail(t.offset, fmt::format("bad number syntax: {}", quote::Quoted(t.val)));
        auto node = std::make_unique<LiteralNode>(NodeKind::kNumber, pos);
        node->value = std::move(*n);
        node->source = std::string(t.val);
        return node;
      }
      case Tok::kChar: {
        auto s = Unescape(t.val.substr(1, t.val.size() - 2), '\'');
        std::uint32_t cp = 0;
        if (!s || !SingleCodePoint(*s, cp)) {
          return Fail(t.offset, fmt::format("malformed character constant: {}", t.val));
        }
        auto node = std::make_unique<LiteralNode>(NodeKind::kNumber, pos);
        // A character constant is a number in the tree: 'a' becomes 97.
        node->value = static_cast<std::int64_t>(cp);
        node->source = std::string(t.val);
        return node;
      }
      case Tok::kString:
      case Tok::kRawString: {
        auto s = StringValue(t);
        if (!s) return nullptr;
        auto node = std::make_unique<LiteralNode>(NodeKind::kString, pos);
        node->value = std::move(*s);
        node->source = std::string(t.val);
        return node;
      }
      case Tok::kLeftParen: {
        if (!Deeper(t.offset)) return nullptr;
        auto pipe = Pipeline("parenthesized pipeline", Tok::kRightParen);
        --depth_;
        if (pipe) pipe->source = "(" + pipe->source + ")";
        return pipe;
      }
      default:
        Backup();
        return nullptr;
    }
  }

  // Relies on the token still having both its quotes. Raw strings are taken as they stand, with
  // backslashes as plain characters.
  std::optional<std::string> StringValue(const Token& t) {
    std::string_view body = t.val.substr(1, t.val.size() - 2);
    if (t.type == Tok::kRawString) return std::string(body);
    auto s = Unescape(body, '"');
    if (!s) {
      Fail(t.offset, fmt::format("invalid syntax in string {}", t.val));
      return std::nullopt;
    }
    return s;
  }

  std::string_view name_;
  std::string_view text_;
  std::vector<Token> tokens_;
  // May be null, in which case only builtins are found.
  std::shared_ptr<const FuncMap> functions_;
  LineIndex lines_;
  std::size_t i_ = 0;
  // Names visible at the cursor, innermost last; shadowing leaves duplicates. Each template body
  // starts with "$" alone.
  std::vector<std::string> vars_;
  // Number of ranges whose main list encloses the cursor within the current template body.
  int range_depth_ = 0;
  int depth_ = 0;
  std::optional<Error> err_;
  std::vector<std::shared_ptr<Tree>> trees_;
};

}  // namespace

// Empty means no root, or nothing but blank text. A single action is content, even if it would
// print nothing. AddTree uses this to decide which of two trees with one name stays.
bool Tree::IsEmpty() const {
  if (!root) return true;
  for (const auto& n : root->nodes) {
    if (n->kind != NodeKind::kText || !IsBlank(static_cast<const TextNode&>(*n).text)) return false;
  }
  return true;
}

Result<ParsedTemplates> ParseTemplate(std::string_view name, std::string_view text,
                                      std::shared_ptr<const FuncMap> functions) {
  std::vector<Token> tokens;
  LexError lex_error;
  if (!Lex(text, tokens, lex_error)) {
    // Lexing fails before a Parser exists, so the position is worked out here and put in the same
    // "template: name:line:col: message" form that the parser's errors have.
    Pos p = LineIndex(text).At(lex_error.offset);
    return Fail(fmt::format("template: {}:{}:{}: {}", name, p.line, p.col, lex_error.message),
                ErrorKind::kInvalidArgument);
  }
  return Parser(name, text, std::move(tokens), std::move(functions)).Run();
}

}  // namespace orv::platform::gotemplate
