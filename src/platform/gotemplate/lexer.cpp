/*
 * Splits the text of a template into tokens: the literal text between actions, and the words,
 * numbers, strings and punctuation inside them. The scan alternates between two modes, searching
 * for the next opening delimiter and then reading the action or comment behind it up to its
 * closing delimiter. Both modes share one position that moves forward through the input, and a
 * flag passed between them says whether the next literal text loses its leading blanks. The first
 * error ends the scan, with its offset and message stored for the caller. Values are not
 * interpreted: strings keep their quotes and escapes, and numbers are checked for shape only.
 */
#include "platform/gotemplate/lexer.hpp"

#include "lib/quote/quote.hpp"
#include "platform/gotemplate/value.hpp"

namespace orv::platform::gotemplate {
namespace {

constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";
// The blank is part of the marker, so skipping its four characters takes the blank, the minus and
// both braces in one step.
constexpr std::string_view kRightTrim = " -}}";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Every byte from 0x80 up counts as part of a word, so names in UTF-8 pass through whole without
// being decoded. The cast is needed because char may be signed, and such bytes would then compare
// as negative.
bool IsAlnum(char c) {
  auto u = static_cast<unsigned char>(c);
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         u >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Compares the whole word and its case, so "range" is a keyword while "ranges" and "Range" are
// identifiers. Whether an identifier names a known function is not checked here.
Tok KeywordOrIdentifier(std::string_view w) {
  if (w == "block") return Tok::kBlock;
  if (w == "break") return Tok::kBreak;
  if (w == "continue") return Tok::kContinue;
  if (w == "define") return Tok::kDefine;
  if (w == "else") return Tok::kElse;
  if (w == "end") return Tok::kEnd;
  if (w == "if") return Tok::kIf;
  if (w == "range") return Tok::kRange;
  if (w == "template") return Tok::kTemplate;
  if (w == "with") return Tok::kWith;
  if (w == "true" || w == "false") return Tok::kBool;
  if (w == "nil") return Tok::kNil;
  return Tok::kIdentifier;
}

class Lexer {
 public:
  Lexer(std::string_view in, std::vector<Token>& out, LexError& err) : in_(in), out_(out), err_(err) {}

  // Traced on "a {{- 1 -}} b": the text before the action is cut to "a", the action yields the
  // number 1 and a closing token, and the flag it sets cuts " b" to "b". No blank next to a trim
  // marker reaches the tokens as text.
  bool Run() {
    bool trim_leading = false;
    while (true) {
      std::size_t d = in_.find(kLeft, pos_);
      std::size_t text_end = d == std::string_view::npos ? in_.size() : d;
      std::string_view text = in_.substr(pos_, text_end - pos_);
      std::size_t text_start = pos_;
      if (trim_leading) {
        auto trimmed = TrimLeft(text);
        // Moves the offset by the number of blanks removed, so the token still points at its first
        // kept character. In the trace above that is 12 instead of 11. Trimming on the right needs
        // no such step.
        text_start += text.size() - trimmed.size();
        text = trimmed;
      }
      if (d == std::string_view::npos) {
        if (!text.empty()) Emit(Tok::kText, text, text_start);
        Emit(Tok::kEOF, {}, in_.size());
        return true;
      }
      std::size_t after = d + kLeft.size();
      // A minus is a trim marker only when a blank follows it. "{{- 3}}" trims and yields 3, while
      // "{{-3}}" leaves the text alone and yields the number -3.
      if (after + 1 < in_.size() && in_[after] == '-' && IsSpace(in_[after + 1])) {
        text = TrimRight(text);
        after += 2;
      }
      if (!text.empty()) Emit(Tok::kText, text, text_start);
      // A comment must start directly after the delimiter or its trim marker. Comments yield no
      // token, so the text on either side becomes two separate text tokens.
      if (in_.substr(after).starts_with("/*")) {
        if (!Comment(d, after, trim_leading)) return false;
        continue;
      }
      Emit(Tok::kLeftDelim, in_.substr(d, 2), d);
      pos_ = after;
      if (!InsideAction(trim_leading)) return false;
    }
  }

 private:
  bool Fail(std::size_t at, std::string message) {
    err_ = {at, std::move(message)};
    return false;
  }
  void Emit(Tok t, std::string_view v, std::size_t at) { out_.push_back({t, v, at}); }

  bool Comment(std::size_t delim, std::size_t start, bool& trim_leading) {
    std::size_t end = in_.find("*/", start + 2);
    if (end == std::string_view::npos) return Fail(delim, "unclosed comment");
    std::size_t after = end + 2;
    std::string_view rest = in_.substr(after);
    if (rest.starts_with(kRightTrim)) {
      trim_leading = true;
      pos_ = after + kRightTrim.size();
    } else if (rest.starts_with(kRight)) {
      trim_leading = false;
      pos_ = after + kRight.size();
    } else {
      return Fail(delim, "comment ends before closing delimiter");
    }
    return true;
  }

  // Reads tokens up to and including the closing delimiter. Parentheses are counted here, so one
  // left open at the end of the action or closed too often is reported with its offset.
  bool InsideAction(bool& trim_leading) {
    int parens = 0;
    std::size_t action_start = pos_ - 2;
    while (true) {
      if (pos_ >= in_.size()) return Fail(action_start, "unclosed action");
      std::string_view rest = in_.substr(pos_);
      // The closing delimiter is looked for at the start of a token only. Braces inside a string
      // are consumed with that string, which is why {{"}}"}} writes two literal braces.
      bool trim = rest.starts_with(kRightTrim);
      if (trim || rest.starts_with(kRight)) {
        if (parens > 0) return Fail(pos_, "unclosed left paren");
        std::size_t len = trim ? kRightTrim.size() : kRight.size();
        Emit(Tok::kRightDelim, rest.substr(0, len), pos_);
        pos_ += len;
        trim_leading = trim;
        return true;
      }
      char c = in_[pos_];
      std::size_t start = pos_;
      if (IsSpace(c)) {
        while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
        // A trimmed closing delimiter owns the blank before its "-".
        if (in_.substr(pos_ - 1).starts_with(kRightTrim)) --pos_;
        // Blanks are kept as a token because they carry meaning: "f .X" gives an identifier, a
        // space and a field, "f.X" only the identifier and the field. Before a trimmed end, two
        // blanks give a space of one, as the other belongs to the delimiter.
        if (pos_ > start) Emit(Tok::kSpace, in_.substr(start, pos_ - start), start);
        continue;
      }
      switch (c) {
        case '=':
          ++pos_;
          Emit(Tok::kAssign, in_.substr(start, 1), start);
          continue;
        case ':':
          if (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '=') return Fail(pos_, "expected :=");
          pos_ += 2;
          Emit(Tok::kDeclare, in_.substr(start, 2), start);
          continue;
        case '|':
          ++pos_;
          Emit(Tok::kPipe, in_.substr(start, 1), start);
          continue;
        case ',':
          ++pos_;
          Emit(Tok::kComma, in_.substr(start, 1), start);
          continue;
        case '(':
          ++pos_;
          ++parens;
          Emit(Tok::kLeftParen, in_.substr(start, 1), start);
          continue;
        case ')':
          ++pos_;
          if (--parens < 0) return Fail(start, "unexpected right paren");
          Emit(Tok::kRightParen, in_.substr(start, 1), start);
          continue;
        case '"':
          if (!Quoted('"', "unterminated quoted string", Tok::kString)) return false;
          continue;
        case '\'':
          if (!Quoted('\'', "unterminated character constant", Tok::kChar)) return false;
          continue;
        // Up to the next backquote everything is taken as it stands, so a raw string may span
        // lines and a backslash in it is an ordinary character.
        case '`': {
          std::size_t end = in_.find('`', pos_ + 1);
          if (end == std::string_view::npos) return Fail(start, "unterminated raw quoted string");
          pos_ = end + 1;
          Emit(Tok::kRawString, in_.substr(start, pos_ - start), start);
          continue;
        }
        // A lone "$" is a variable too. The name ends at a dot, so "$x.Y" gives the variable "$x"
        // and the field ".Y".
        case '$':
          ++pos_;
          while (pos_ < in_.size() && IsAlnum(in_[pos_])) ++pos_;
          if (!AtTerminator()) return BadCharacter();
          Emit(Tok::kVariable, in_.substr(start, pos_ - start), start);
          continue;
        case '.':
          // The digit test must come first, since digits also count as word characters: ".5" would
          // otherwise be read as a field. A field token keeps its leading dot, and ".A.B" gives
          // two of them.
          if (pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) {
            if (!Number()) return false;
            continue;
          }
          ++pos_;
          if (pos_ < in_.size() && IsAlnum(in_[pos_])) {
            while (pos_ < in_.size() && IsAlnum(in_[pos_])) ++pos_;
            if (!AtTerminator()) return BadCharacter();
            Emit(Tok::kField, in_.substr(start, pos_ - start), start);
          } else {
            Emit(Tok::kDot, in_.substr(start, 1), start);
          }
          continue;
        default:
          break;
      }
      // A sign begins a number here and is not an operator of its own.
      if (c == '+' || c == '-' || IsDigit(c)) {
        if (!Number()) return false;
        continue;
      }
      if (IsAlnum(c)) {
        while (pos_ < in_.size() && IsAlnum(in_[pos_])) ++pos_;
        if (!AtTerminator()) return BadCharacter();
        std::string_view word = in_.substr(start, pos_ - start);
        Emit(KeywordOrIdentifier(word), word, start);
        continue;
      }
      return Fail(start,
                  "unrecognized character in action: " + quote::Quoted(std::string_view(&c, 1)));
    }
  }

  // Reports the character at which the word stopped, not the start of the word. There is one to
  // show, because the end of the input counts as a terminator.
  bool BadCharacter() { return Fail(pos_, "bad character " + quote::Quoted(in_.substr(pos_, 1))); }

  // After a word: a blank, the end, or a character that can follow an operand.
  bool AtTerminator() const {
    if (pos_ >= in_.size()) return true;
    char c = in_[pos_];
    if (IsSpace(c)) return true;
    switch (c) {
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
      case '=':
        return true;
      default:
        break;
    }
    // Both braces are required, so a single "}" after a word is a bad character. A trimmed end
    // needs no test here because it begins with a blank.
    return in_.substr(pos_).starts_with(kRight);
  }

  // Scans from the opening quote to the matching one and skips the character after each backslash,
  // so an escaped quote does not end the literal.
  bool Quoted(char quote, const char* unterminated, Tok type) {
    std::size_t start = pos_++;
    while (true) {
      if (pos_ >= in_.size() || in_[pos_] == '\n') return Fail(start, unterminated);
      char c = in_[pos_++];
      if (c == '\\') {
        if (pos_ >= in_.size()) return Fail(start, unterminated);
        ++pos_;
        continue;
      }
      if (c == quote) break;
    }
    Emit(type, in_.substr(start, pos_ - start), start);
    return true;
  }

  // Takes an optional sign, an optional base prefix, digits with underscores, and for decimal
  // numbers a fraction and an exponent. "1.5e-3" passes through all the decimal steps.
  bool Number() {
    std::size_t start = pos_;
    auto accept = [&](std::string_view set) {
      if (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) {
        ++pos_;
        return true;
      }
      return false;
    };
    auto accept_run = [&](std::string_view set) {
      while (accept(set)) {
      }
    };
    accept("+-");
    std::string_view digits = "0123456789_";
    bool decimal = true;
    if (pos_ + 1 < in_.size() && in_[pos_] == '0') {
      char p = in_[pos_ + 1];
      if (p == 'x' || p == 'X') {
        digits = "0123456789abcdefABCDEF_";
      } else if (p == 'o' || p == 'O') {
        digits = "01234567_";
      } else if (p == 'b' || p == 'B') {
        digits = "01_";
      }
      // The length serves as the test for a prefix: the decimal set has 11 characters, the others
      // 23, 9 and 3. A new base whose set also had 11 would go unnoticed. "0.5" keeps the decimal
      // set and so may have a fraction.
      if (digits.size() != 11) {
        pos_ += 2;
        decimal = false;
      }
    }
    accept_run(digits);
    if (decimal && accept(".")) accept_run(digits);
    if (decimal && accept("eE")) {
      accept("+-");
      accept_run("0123456789_");
    }
    // A word character directly after the digits spoils the number. It is taken into the message,
    // so "3abc" is reported as "3a".
    if (pos_ < in_.size() && IsAlnum(in_[pos_])) {
      ++pos_;
      return Fail(start, "bad number syntax: " + quote::Quoted(in_.substr(start, pos_ - start)));
    }
    Emit(Tok::kNumber, in_.substr(start, pos_ - start), start);
    return true;
  }

  std::string_view in_;
  std::vector<Token>& out_;
  LexError& err_;
  std::size_t pos_ = 0;
};

}  // namespace

// Tokens are appended to whatever the vector already holds, and those read before an error stay in
// it. The error is written only when the result is false.
bool Lex(std::string_view text, std::vector<Token>& out, LexError& error) {
  return Lexer(text, out, error).Run();
}

// Names for messages: punctuation is shown in quotes and keywords in angle brackets, so the
// keyword "end" cannot be mistaken for the "EOF" that marks the end of the input.
std::string_view TokName(Tok t) {
  switch (t) {
    case Tok::kText: return "text";
    case Tok::kLeftDelim: return "\"{{\"";
    case Tok::kRightDelim: return "\"}}\"";
    case Tok::kSpace: return "space";
    case Tok::kIdentifier: return "identifier";
    case Tok::kField: return "field";
    case Tok::kVariable: return "variable";
    case Tok::kDot: return "\".\"";
    case Tok::kBool: return "bool";
    case Tok::kNil: return "nil";
    case Tok::kNumber: return "number";
    case Tok::kChar: return "character constant";
    case Tok::kString: return "string";
    case Tok::kRawString: return "raw string";
    case Tok::kPipe: return "\"|\"";
    case Tok::kLeftParen: return "\"(\"";
    case Tok::kRightParen: return "\")\"";
    case Tok::kDeclare: return "\":=\"";
    case Tok::kAssign: return "\"=\"";
    case Tok::kComma: return "\",\"";
    case Tok::kEOF: return "EOF";
    case Tok::kBlock: return "<block>";
    case Tok::kBreak: return "<break>";
    case Tok::kContinue: return "<continue>";
    case Tok::kDefine: return "<define>";
    case Tok::kElse: return "<else>";
    case Tok::kEnd: return "<end>";
    case Tok::kIf: return "<if>";
    case Tok::kRange: return "<range>";
    case Tok::kTemplate: return "<template>";
    case Tok::kWith: return "<with>";
  }
  return "token";
}

}  // namespace orv::platform::gotemplate
