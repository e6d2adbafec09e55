/*
 * Turns an aggregation expression, given as a document value, into a tree of nodes and evaluates
 * that tree against one document at a time. Compilation recurses through CompileNode and
 * CompileOperator, which settle operator names, option names and argument counts, so that the
 * nodes can index their arguments without checking again. An evaluation ends in one of three ways:
 * an error, a missing value (an empty optional) or a value, and nodes pass errors up unchanged.
 * The tree can also report which top-level members it reads, so a caller can learn this before any
 * document is evaluated.
 */
#include "platform/docstore/query/expression.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/docstore/query/path.hpp"

namespace orv::platform::docstore {

namespace {

using Eval = Result<std::optional<Value>>;

// Bad expressions and bad operand types share this one error kind, whether they are found while
// compiling or while evaluating.
Error BadExpr(std::string message) {
  return Error(std::move(message), ErrorKind::kInvalidArgument);
}

// Wraps a value as present. The outer Result carries errors and the inner optional carries
// "missing", so a null Value is still a present result and differs from an empty optional.
Eval Some(Value v) { return std::optional<Value>(std::move(v)); }

// The emptiness test must come first, since the second half dereferences the optional.
bool NullOrMissing(const std::optional<Value>& v) { return !v || v->IsNull(); }

}  // namespace

// Evaluate is const and takes the document by const reference, so one compiled tree can serve many
// documents. CollectFields appends names to out and may set *whole to true, but no node sets it
// back to false, so the caller has to initialise it. Names may be appended more than once.
struct Expression::Node {
  virtual ~Node() = default;
  virtual Eval Evaluate(const Document& root) const = 0;
  virtual void CollectFields(std::vector<std::string>& out, bool* whole) const = 0;
};

namespace {

using NodePtr = std::shared_ptr<const Expression::Node>;

// Ignores the document and reads no fields. A node whose value was never assigned yields a default
// Value, which is what NullLiteral relies on.
struct LiteralNode : Expression::Node {
  Value value;
  Eval Evaluate(const Document&) const override { return Some(value); }
  void CollectFields(std::vector<std::string>&, bool*) const override {}
};

struct FieldNode : Expression::Node {
  std::vector<std::string> parts;
  Eval Evaluate(const Document& root) const override { return ResolveFieldPath(root, parts); }
  void CollectFields(std::vector<std::string>& out, bool*) const override {
    // Only the first path segment is reported, because needed fields are tracked as top-level
    // members: "$a.b.c" adds just "a". This relies on parts holding at least one segment.
    out.push_back(parts[0]);
  }
};

// Yields a copy of the whole document. No list of member names could cover that, so it raises the
// whole flag instead of adding to the list.
struct RootNode : Expression::Node {
  Eval Evaluate(const Document& root) const override { return Some(Value(root)); }
  void CollectFields(std::vector<std::string>&, bool* whole) const override { *whole = true; }
};

// Builds a new document with members in the order of the specification. The first member that
// fails ends the evaluation, and the partly built document is dropped.
struct ObjectNode : Expression::Node {
  std::vector<std::pair<std::string, NodePtr>> members;
  Eval Evaluate(const Document& root) const override {
    Document out;
    out.reserve(members.size());
    for (const auto& [key, node] : members) {
      auto v = node->Evaluate(root);
      if (!v) return v;
      // Members that evaluate to missing are left out of the document.
      if (*v) out.Append(key, std::move(**v));
    }
    return Some(Value(std::move(out)));
  }
  void CollectFields(std::vector<std::string>& out, bool* whole) const override {
    for (const auto& m : members) m.second->CollectFields(out, whole);
  }
};

// Unlike ObjectNode, a missing element is not left out but replaced by a default Value, so later
// elements keep their positions: with no member b, ["$a", "$b", "$c"] still gives three elements.
struct ArrayNode : Expression::Node {
  std::vector<NodePtr> elements;
  Eval Evaluate(const Document& root) const override {
    Array out;
    for (const auto& e : elements) {
      auto v = e->Evaluate(root);
      if (!v) return v;
      out.push_back(*v ? std::move(**v) : Value());
    }
    return Some(Value(std::move(out)));
  }
  void CollectFields(std::vector<std::string>& out, bool* whole) const override {
    for (const auto& e : elements) e->CollectFields(out, whole);
  }
};

// Shared base of the operators. op keeps the operator's name because several nodes serve a family
// of operators and choose between them at evaluation. The number of args is checked when
// compiling, which is why subclasses index them directly.
struct OperatorNode : Expression::Node {
  std::string op;
  std::vector<NodePtr> args;
  void CollectFields(std::vector<std::string>& out, bool* whole) const override {
    // Walks every argument, including $cond branches that a given document may not take, since the
    // fields have to be known before any document chooses a branch.
    for (const auto& a : args) a->CollectFields(out, whole);
  }
  // Evaluates all arguments in order, stopping at the first error. Missing results stay as empty
  // optionals, so values[i] always belongs to args[i]. Operators that must skip some arguments
  // evaluate them directly instead.
  Result<std::vector<std::optional<Value>>> EvalArgs(const Document& root) const {
    std::vector<std::optional<Value>> values;
    values.reserve(args.size());
    for (const auto& a : args) {
      auto v = a->Evaluate(root);
      if (!v) return std::unexpected(v.error());
      values.push_back(std::move(*v));
    }
    return values;
  }
};

// Missing sorts below null in expression comparisons.
int CompareOptional(const std::optional<Value>& a, const std::optional<Value>& b) {
  // Two missing operands compare equal, so $eq of two absent fields is true. Here a is present and
  // b missing gives 1, and the reverse gives -1. Past this line both optionals can be
  // dereferenced.
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  return Compare(*a, *b);
}

// Picks the narrowest integer type the inputs allow. Two int32 operands 2147483647 and 1 add up to
// 2147483648, which does not fit and comes back as int64, while 2 + 3 stays int32. If any operand
// was int64 the result is int64 even when it is small.
Value NumberResult(std::int64_t r, bool any_long) {
  if (!any_long && r >= std::numeric_limits<std::int32_t>::min() &&
      r <= std::numeric_limits<std::int32_t>::max()) {
    return Value(static_cast<std::int32_t>(r));
  }
  return Value(r);
}

struct CompareNode : OperatorNode {
  // Always two operands (checked when compiled), evaluated without a list to hold them.
  Eval Evaluate(const Document& root) const override {
    auto a = args[0]->Evaluate(root);
    if (!a) return a;
    auto b = args[1]->Evaluate(root);
    if (!b) return b;
    // The comparison gives one ordering number, and the operator name only decides how its sign is
    // read. The last branch below is $lte, the one name left of the six that CompileOperator sends
    // here.
    int c = CompareOptional(*a, *b);
    bool r = false;
    if (op == "$eq")
      r = c == 0;
    else if (op == "$ne")
      r = c != 0;
    else if (op == "$gt")
      r = c > 0;
    else if (op == "$gte")
      r = c >= 0;
    else if (op == "$lt")
      r = c < 0;
    else
      r = c <= 0;
    return Some(Value(r));
  }
};

// Serves $and, $or and $not. A missing operand counts as false, and the result is a boolean
// whatever the operand types were.
struct LogicNode : OperatorNode {
  Eval Evaluate(const Document& root) const override {
    if (op == "$not") {
      auto v = args[0]->Evaluate(root);
      if (!v) return v;
      return Some(Value(!(*v && (*v)->Truthy())));
    }
    bool is_and = op == "$and";
    for (const auto& a : args) {
      auto v = a->Evaluate(root);
      if (!v) return v;
      bool t = *v && (*v)->Truthy();
      // Stops at the first operand that decides the result, so later operands are not evaluated
      // and their errors do not surface.
      if (is_and && !t) return Some(Value(false));
      if (!is_and && t) return Some(Value(true));
    }
    // Reached when no operand decided the result: $and is then true and $or false. This also
    // covers an empty operand list, which the compiler accepts for both.
    return Some(Value(is_and));
  }
};

// Evaluates only the branch that is chosen, so a condition can shield a branch that would fail,
// such as a $divide whose divisor is zero. A missing condition counts as false. The chosen branch
// may itself be missing, and that is passed on.
struct CondNode : OperatorNode {
  Eval Evaluate(const Document& root) const override {
    auto c = args[0]->Evaluate(root);
    if (!c) return c;
    return (*c && (*c)->Truthy()) ? args[1]->Evaluate(root) : args[2]->Evaluate(root);
  }
};

// The fallback is evaluated only when the first operand is null or missing, and its result is
// returned as it is, even if that is null or missing too. Other falsy values, such as 0 or false,
// are kept.
struct IfNullNode : OperatorNode {
  Eval Evaluate(const Document& root) const override {
    auto v = args[0]->Evaluate(root);
    if (!v) return v;
    if (!NullOrMissing(*v)) return v;
    return args[1]->Evaluate(root);
  }
};

struct ArithmeticNode : OperatorNode {
  Eval Evaluate(const Document& root) const override {
    auto vals = EvalArgs(root);
    if (!vals) return std::unexpected(vals.error());
    // This pass over all values runs before any type or zero check, so a null operand wins over
    // those errors: $divide of null by 0 gives a default Value, not an error. It also guarantees
    // that the helpers below can dereference every optional.
    for (const auto& v : *vals) {
      if (NullOrMissing(v)) return Some(Value());
    }
    if (op == "$add") return Add(*vals);
    if (op == "$multiply") return Multiply(*vals);
    if (op == "$subtract") return Subtract((*vals)[0].value(), (*vals)[1].value());
    return Divide((*vals)[0].value(), (*vals)[1].value());
  }

  // Keeps an integer sum and a double sum side by side, since the result type is known only after
  // the last operand. With no operands the result is int32 0. One date may appear at any position
  // and turns the result into a date.
  Eval Add(const std::vector<std::optional<Value>>& vals) const {
    bool any_double = false, any_long = false, date = false, overflow = false;
    std::int64_t isum = 0;
    double dsum = 0;
    for (const auto& o : vals) {
      const Value& v = *o;
      if (v.type() == Type::kDateTime) {
        if (date) return std::unexpected(BadExpr("only one date allowed in an $add expression"));
        date = true;
        isum += v.AsDateTime().millis;
        dsum += static_cast<double>(v.AsDateTime().millis);
        continue;
      }
      if (!v.IsNumber()) {
        return std::unexpected(BadExpr("$add only supports numeric or date types, not " +
                                       std::string(TypeName(v.type()))));
      }
      if (v.type() == Type::kDouble) any_double = true;
      if (v.type() == Type::kInt64) any_long = true;
      // On overflow the builtin stores a wrapped value in isum, so the flag stops further integer
      // adding. For a plain numeric sum the result then comes from dsum, which has been adding up
      // every operand.
      if (!overflow && v.type() != Type::kDouble &&
          __builtin_add_overflow(isum, v.AsInteger(), &isum)) {
        overflow = true;
      }
      dsum += v.AsDouble();
    }
    // With a double among the operands the millisecond sum is rounded to a whole number: date 1000
    // plus 0.5 gives 1000.5, stored as 1001. Without one, the integer sum is used directly.
    if (date)
      return Some(
          Value(DateTime{any_double ? static_cast<std::int64_t>(std::llround(dsum)) : isum}));
    if (any_double || overflow) return Some(Value(dsum));
    return Some(NumberResult(isum, any_long));
  }

  // Same two-track scheme as Add, starting from 1, so an empty operand list gives int32 1. Dates
  // are refused. Two int32 operands of 65536 give 4294967296, which NumberResult returns as int64;
  // a product beyond int64 becomes a double.
  Eval Multiply(const std::vector<std::optional<Value>>& vals) const {
    bool any_double = false, any_long = false, overflow = false;
    std::int64_t iprod = 1;
    double dprod = 1;
    for (const auto& o : vals) {
      const Value& v = *o;
      if (!v.IsNumber()) {
        return std::unexpected(BadExpr("$multiply only supports numeric types, not " +
                                       std::string(TypeName(v.type()))));
      }
      if (v.type() == Type::kDouble) any_double = true;
      if (v.type() == Type::kInt64) any_long = true;
      if (!overflow && v.type() != Type::kDouble &&
          __builtin_mul_overflow(iprod, v.AsInteger(), &iprod)) {
        overflow = true;
      }
      dprod *= v.AsDouble();
    }
    if (any_double || overflow) return Some(Value(dprod));
    return Some(NumberResult(iprod, any_long));
  }

  // The type pairs are tried in order. Date minus date gives int64 milliseconds, never narrowed to
  // int32: 5000 - 2000 is int64 3000. Date minus number gives a date, with the number rounded
  // first, so 1000 - 1.5 becomes 998. A number minus a date reaches the type error.
  Eval Subtract(const Value& a, const Value& b) const {
    if (a.type() == Type::kDateTime && b.type() == Type::kDateTime) {
      return Some(Value(static_cast<std::int64_t>(a.AsDateTime().millis - b.AsDateTime().millis)));
    }
    if (a.type() == Type::kDateTime && b.IsNumber()) {
      return Some(Value(
          DateTime{a.AsDateTime().millis - static_cast<std::int64_t>(std::llround(b.AsDouble()))}));
    }
    if (!a.IsNumber() || !b.IsNumber()) {
      return std::unexpected(BadExpr("can't $subtract " + std::string(TypeName(b.type())) +
                                     " from " + std::string(TypeName(a.type()))));
    }
    if (a.type() == Type::kDouble || b.type() == Type::kDouble) {
      return Some(Value(a.AsDouble() - b.AsDouble()));
    }
    std::int64_t r = 0;
    // An integer difference outside int64 is computed again in double, so it loses precision
    // instead of wrapping round.
    if (__builtin_sub_overflow(a.AsInteger(), b.AsInteger(), &r)) {
      return Some(Value(a.AsDouble() - b.AsDouble()));
    }
    return Some(NumberResult(r, a.type() == Type::kInt64 || b.type() == Type::kInt64));
  }

  // The quotient is a double even for two integers: 6 divided by 3 gives 2.0.
  Eval Divide(const Value& a, const Value& b) const {
    if (!a.IsNumber() || !b.IsNumber()) {
      return std::unexpected(BadExpr("$divide only supports numeric types, not " +
                                     std::string(TypeName(a.IsNumber() ? b.type() : a.type())) +
                                     " and " + std::string(TypeName(b.type()))));
    }
    // Also catches negative zero, which compares equal to 0.
    if (b.AsDouble() == 0) return std::unexpected(BadExpr("can't $divide by zero"));
    return Some(Value(a.AsDouble() / b.AsDouble()));
  }
};

// ---- dates -----------------------------------------------------------------------------

struct CivilTime {
  int year, month, day, hour, minute, second, millis, day_of_year, day_of_week;
};

// Splits milliseconds since 1970 into UTC calendar fields. Callers wanting another zone add its
// offset to millis first.
CivilTime ToCivil(std::int64_t millis) {
  using namespace std::chrono;
  std::int64_t secs = millis / 1000, ms = millis % 1000;
  // C++ division truncates towards zero, so times before 1970 leave negative remainders that must
  // be borrowed from the larger unit. For millis = -1, ms becomes 999 and secs -1; below, rem
  // becomes 86399 and days -1, giving 1969-12-31 23:59:59.999.
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  std::int64_t days = secs / 86400, rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  sys_days sd{std::chrono::days(days)};
  year_month_day ymd{sd};
  year_month_day jan1{ymd.year() / January / 1};
  CivilTime t{};
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  t.millis = static_cast<int>(ms);
  // Counts from 1, so January 1 is day 1 and December 31 is 365 or 366.
  t.day_of_year = static_cast<int>((sd - sys_days{jan1}).count()) + 1;
  t.day_of_week = static_cast<int>(weekday{sd}.c_encoding()) + 1;  // Sunday is 1
  return t;
}

// Offsets only ("UTC", "GMT", "Z", "+02:00", "-0530", "+03"): the server is built without a
// time-zone database.
Result<std::int64_t> TimezoneOffsetMillis(const std::string& tz) {
  if (tz.empty() || tz == "UTC" || tz == "GMT" || tz == "Z" || tz == "Etc/UTC") return 0;
  if (tz[0] != '+' && tz[0] != '-') {
    return std::unexpected(BadExpr("unrecognized time zone identifier: \"" + tz + "\""));
  }
  std::string digits;
  for (std::size_t i = 1; i < tz.size(); ++i) {
    if (tz[i] == ':') continue;
    if (tz[i] < '0' || tz[i] > '9') {
      return std::unexpected(BadExpr("unrecognized time zone identifier: \"" + tz + "\""));
    }
    digits.push_back(tz[i]);
  }
  // Colons were dropped above, leaving either hours alone or hours and minutes. "+3" is refused
  // because it has one digit; "+03" is accepted.
  if (digits.size() != 2 && digits.size() != 4) {
    return std::unexpected(BadExpr("unrecognized time zone identifier: \"" + tz + "\""));
  }
  int hours = std::stoi(digits.substr(0, 2));
  int minutes = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
  // For "-0530", hours is 5 and minutes 30, so off is 330 * 60000 = 19800000, and the sign is
  // applied to the whole on the next line.
  std::int64_t off = (hours * 60 + minutes) * 60000LL;
  return tz[0] == '-' ? -off : off;
}

// Returns an empty optional for null or missing, so callers can tell "no date" from a type error.
// An ObjectId is accepted as a date through its timestamp, which has whole-second precision.
Result<std::optional<std::int64_t>> DateMillis(const std::optional<Value>& v, std::string_view op) {
  if (NullOrMissing(v)) return std::optional<std::int64_t>();
  if (v->type() == Type::kDateTime) return std::optional<std::int64_t>(v->AsDateTime().millis);
  if (v->type() == Type::kObjectId) {
    return std::optional<std::int64_t>(v->AsObjectId().UnixSeconds() * 1000);
  }
  return std::unexpected(BadExpr(std::string(op) + ": can't convert from BSON type " +
                                 std::string(TypeName(v->type())) + " to Date"));
}

// Serves the five date-part operators. A null or missing date gives a default Value, and so does a
// timezone that was supplied but evaluates to null or missing.
struct DatePartNode : OperatorNode {
  // args[0]: date; args[1] (optional): timezone
  Eval Evaluate(const Document& root) const override {
    auto d = args[0]->Evaluate(root);
    if (!d) return d;
    auto ms = DateMillis(*d, op);
    if (!ms) return std::unexpected(ms.error());
    if (!*ms) return Some(Value());
    std::int64_t offset = 0;
    if (args.size() > 1) {
      auto tz = args[1]->Evaluate(root);
      if (!tz) return tz;
      if (NullOrMissing(*tz)) return Some(Value());
      if (!(*tz)->IsString()) return std::unexpected(BadExpr("timezone must be a string"));
      auto o = TimezoneOffsetMillis((*tz)->AsString());
      if (!o) return std::unexpected(o.error());
      offset = *o;
    }
    // Shifting the instant by the offset lets the UTC breakdown produce local fields: 23:30 UTC
    // with "+02:00" reads as hour 1 of the next day.
    CivilTime t = ToCivil(**ms + offset);
    int r = 0;
    if (op == "$year")
      r = t.year;
    else if (op == "$month")
      r = t.month;
    else if (op == "$dayOfMonth")
      r = t.day;
    else if (op == "$hour")
      r = t.hour;
    else
      r = t.minute;
    return Some(Value(static_cast<std::int32_t>(r)));
  }
};

struct DateToStringNode : OperatorNode {
  // args: format, date, timezone (each may be null), onNull (may be null)
  bool has_format = false, has_timezone = false, has_on_null = false;
  Eval Evaluate(const Document& root) const override {
    auto d = args[1]->Evaluate(root);
    if (!d) return d;
    // The date is checked before the format and timezone are evaluated, so a null date hides
    // errors in those. The onNull result is returned as it is and need not be a string.
    if (NullOrMissing(*d)) {
      if (has_on_null) return args[3]->Evaluate(root);
      return Some(Value());
    }
    auto ms = DateMillis(*d, "$dateToString");
    if (!ms) return std::unexpected(ms.error());
    std::string format = "%Y-%m-%dT%H:%M:%S.%LZ";
    if (has_format) {
      auto f = args[0]->Evaluate(root);
      if (!f) return f;
      if (NullOrMissing(*f)) return Some(Value());
      if (!(*f)->IsString())
        return std::unexpected(BadExpr("$dateToString requires that 'format' be a string"));
      format = (*f)->AsString();
    }
    std::int64_t offset = 0;
    if (has_timezone) {
      auto tz = args[2]->Evaluate(root);
      if (!tz) return tz;
      if (NullOrMissing(*tz)) return Some(Value());
      if (!(*tz)->IsString()) return std::unexpected(BadExpr("timezone must be a string"));
      auto o = TimezoneOffsetMillis((*tz)->AsString());
      if (!o) return std::unexpected(o.error());
      offset = *o;
    }
    CivilTime t = ToCivil(**ms + offset);
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] != '%') {
        out.push_back(format[i]);
        continue;
      }
      // Steps to the character after '%', so each specifier uses two characters and the loop's own
      // increment moves past it. A '%' at the very end has nothing to pair with.
      if (++i == format.size()) {
        return std::unexpected(BadExpr("Unmatched '%' at end of format string"));
      }
      switch (format[i]) {
        case 'Y':
          out += fmt::format("{:04d}", t.year);
          break;
        case 'm':
          out += fmt::format("{:02d}", t.month);
          break;
        case 'd':
          out += fmt::format("{:02d}", t.day);
          break;
        case 'H':
          out += fmt::format("{:02d}", t.hour);
          break;
        case 'M':
          out += fmt::format("{:02d}", t.minute);
          break;
        case 'S':
          out += fmt::format("{:02d}", t.second);
          break;
        case 'L':
          out += fmt::format("{:03d}", t.millis);
          break;
        case 'j':
          out += fmt::format("{:03d}", t.day_of_year);
          break;
        case 'w':
          out += fmt::format("{}", t.day_of_week);
          break;
        // Prints the sign apart from the absolute value, so the padding applies to the digits
        // alone: an offset of -19800000 gives m = -330 and prints "-0530".
        case 'z': {
          std::int64_t m = offset / 60000;
          out +=
              fmt::format("{}{:02d}{:02d}", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
          break;
        }
        case '%':
          out.push_back('%');
          break;
        default:
          return std::unexpected(BadExpr(std::string("Invalid format character '%") + format[i] +
                                         "' in format string"));
      }
    }
    return Some(Value(std::move(out)));
  }
};

// ---- compiling -------------------------------------------------------------------------

Result<NodePtr> CompileNode(const Value& spec);

// A lone operand stands for a one-element list, so {$not: "$a"} and {$not: ["$a"]} compile alike.
// An array is always read as the argument list, so passing an array as the single argument takes
// another pair of brackets.
Result<std::vector<NodePtr>> CompileArgs(const Value& operand) {
  std::vector<NodePtr> out;
  if (operand.IsArray()) {
    for (const auto& e : operand.AsArray()) {
      auto n = CompileNode(e);
      if (!n) return std::unexpected(n.error());
      out.push_back(*n);
    }
  } else {
    auto n = CompileNode(operand);
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

NodePtr NullLiteral() { return std::make_shared<LiteralNode>(); }

// Fills args in the order DatePartNode reads them: date, then timezone if given. On success the
// returned pointer is empty and carries no meaning; callers should test only for an error.
Result<NodePtr> CompileDateOperand(std::string_view op, const Value& operand,
                                   std::vector<NodePtr>& args) {
  // A document counts as the options form only if it has a "date" member. Any other document, such
  // as {$add: [...]}, is compiled below as the date expression itself.
  if (operand.IsDocument() && operand.AsDocument().Has("date")) {
    const auto& d = operand.AsDocument();
    for (const auto& f : d) {
      if (f.key != "date" && f.key != "timezone") {
        return std::unexpected(BadExpr(std::string(op) + ": unrecognized option: " + f.key));
      }
    }
    auto date = CompileNode(*d.Get("date"));
    if (!date) return date;
    args.push_back(*date);
    if (const Value* tz = d.Get("timezone")) {
      auto t = CompileNode(*tz);
      if (!t) return t;
      args.push_back(*t);
    }
    return NodePtr();
  }
  auto a = CompileArgs(operand);
  if (!a) return std::unexpected(a.error());
  if (a->size() != 1) {
    return std::unexpected(BadExpr("Expression " + std::string(op) +
                                   " takes exactly 1 arguments. " + std::to_string(a->size()) +
                                   " were passed in."));
  }
  args = std::move(*a);
  return NodePtr();
}

// Compiles an operator whose arguments are purely positional into node type N, which must have the
// op and args members of OperatorNode. The bounds given here have to match the indexes that
// N::Evaluate uses, since nothing checks them later.
template <class N>
Result<NodePtr> WithArgs(std::string_view op, const Value& operand, std::size_t min,
                         std::size_t max) {
  auto n = std::make_shared<N>();
  n->op = std::string(op);
  auto a = CompileArgs(operand);
  if (!a) return std::unexpected(a.error());
  if (a->size() < min || a->size() > max) {
    return std::unexpected(BadExpr(
        "Expression " + std::string(op) + " takes " +
        (min == max ? "exactly " + std::to_string(min) : "at least " + std::to_string(min)) +
        " arguments. " + std::to_string(a->size()) + " were passed in."));
  }
  n->args = std::move(*a);
  return n;
}

Result<NodePtr> CompileOperator(const std::string& op, const Value& operand) {
  constexpr std::size_t kMany = std::numeric_limits<std::size_t>::max();
  // Stores the operand without compiling it, so {$literal: "$a"} yields the string "$a" and not
  // the field a.
  if (op == "$literal") {
    auto n = std::make_shared<LiteralNode>();
    n->value = operand;
    return n;
  }
  if (op == "$eq" || op == "$ne" || op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
    return WithArgs<CompareNode>(op, operand, 2, 2);
  }
  if (op == "$and" || op == "$or") return WithArgs<LogicNode>(op, operand, 0, kMany);
  if (op == "$not") return WithArgs<LogicNode>(op, operand, 1, 1);
  if (op == "$add" || op == "$multiply") return WithArgs<ArithmeticNode>(op, operand, 0, kMany);
  if (op == "$subtract" || op == "$divide") return WithArgs<ArithmeticNode>(op, operand, 2, 2);
  if (op == "$ifNull") return WithArgs<IfNullNode>(op, operand, 2, 2);
  if (op == "$cond") {
    if (operand.IsDocument()) {
      const auto& d = operand.AsDocument();
      auto n = std::make_shared<CondNode>();
      n->op = op;
      // Loops over the parameter names, not the document, so args is in if, then, else order
      // however the members were written. CondNode depends on that order.
      for (const char* key : {"if", "then", "else"}) {
        const Value* v = d.Get(key);
        if (!v)
          return std::unexpected(BadExpr(std::string("Missing '") + key + "' parameter to $cond"));
        auto c = CompileNode(*v);
        if (!c) return c;
        n->args.push_back(*c);
      }
      for (const auto& f : d) {
        if (f.key != "if" && f.key != "then" && f.key != "else") {
          return std::unexpected(BadExpr("Unrecognized parameter to $cond: " + f.key));
        }
      }
      return n;
    }
    return WithArgs<CondNode>(op, operand, 3, 3);
  }
  if (op == "$year" || op == "$month" || op == "$dayOfMonth" || op == "$hour" || op == "$minute") {
    auto n = std::make_shared<DatePartNode>();
    n->op = op;
    auto s = CompileDateOperand(op, operand, n->args);
    if (!s) return s;
    return n;
  }
  if (op == "$dateToString") {
    if (!operand.IsDocument()) {
      return std::unexpected(BadExpr("$dateToString only supports an object as its argument"));
    }
    auto n = std::make_shared<DateToStringNode>();
    n->op = op;
    // All four slots need a node, because CollectFields follows every pointer in args even when an
    // option was left out. The slot numbers below must match the indexes in
    // DateToStringNode::Evaluate.
    n->args = {NullLiteral(), NullLiteral(), NullLiteral(), NullLiteral()};
    bool has_date = false;
    for (const auto& f : operand.AsDocument()) {
      int slot = f.key == "format"     ? 0
                 : f.key == "date"     ? 1
                 : f.key == "timezone" ? 2
                 : f.key == "onNull"   ? 3
                                       : -1;
      if (slot < 0) {
        return std::unexpected(BadExpr("Unrecognized argument to $dateToString: " + f.key));
      }
      auto c = CompileNode(f.value);
      if (!c) return c;
      n->args[slot] = *c;
      if (slot == 0) n->has_format = true;
      if (slot == 1) has_date = true;
      if (slot == 2) n->has_timezone = true;
      if (slot == 3) n->has_on_null = true;
    }
    if (!has_date) return std::unexpected(BadExpr("Missing 'date' parameter to $dateToString"));
    return n;
  }
  return std::unexpected(BadExpr("Unrecognized expression '" + op + "'"));
}

// Chooses the node by the shape of the value: "$..." strings become field paths or variables,
// arrays and documents are compiled member by member, and the rest, including strings without a
// leading '$', become literals.
Result<NodePtr> CompileNode(const Value& spec) {
  if (spec.IsString()) {
    const std::string& s = spec.AsString();
    // Has to come before the single '$' case, which would also match. Only the two document
    // variables are known, and both mean the document being evaluated, so "$$ROOT.a.b" compiles to
    // the same parts as "$a.b".
    if (s.size() > 1 && s[0] == '$' && s[1] == '$') {
      if (s == "$$ROOT" || s == "$$CURRENT") return std::make_shared<RootNode>();
      if (s.starts_with("$$ROOT.") || s.starts_with("$$CURRENT.")) {
        auto n = std::make_shared<FieldNode>();
        n->parts = SplitPath(s.substr(s.find('.') + 1));
        return n;
      }
      return std::unexpected(BadExpr("Use of undefined variable: " + s.substr(2)));
    }
    if (!s.empty() && s[0] == '$') {
      if (s.size() == 1) return std::unexpected(BadExpr("'$' by itself is not a valid FieldPath"));
      auto n = std::make_shared<FieldNode>();
      n->parts = SplitPath(std::string_view(s).substr(1));
      for (const auto& p : n->parts) {
        if (p.empty())
          return std::unexpected(BadExpr("FieldPath field names may not be empty strings."));
      }
      return n;
    }
  }
  if (spec.IsArray()) {
    auto n = std::make_shared<ArrayNode>();
    for (const auto& e : spec.AsArray()) {
      auto c = CompileNode(e);
      if (!c) return c;
      n->elements.push_back(*c);
    }
    return n;
  }
  if (spec.IsDocument()) {
    const auto& d = spec.AsDocument();
    // The first key decides between an operator and a plain object. An empty document is a plain
    // object and evaluates to an empty document. A '$' key after an ordinary first key is refused
    // in the loop further down.
    if (!d.empty() && !d.front().key.empty() && d.front().key[0] == '$') {
      if (d.size() != 1) {
        return std::unexpected(
            BadExpr("an expression object must contain exactly one field, "
                    "the name of the expression. Found " +
                    std::to_string(d.size()) + " fields in " + ToExtendedJson(d)));
      }
      return CompileOperator(d.front().key, d.front().value);
    }
    auto n = std::make_shared<ObjectNode>();
    for (const auto& f : d) {
      if (!f.key.empty() && f.key[0] == '$') {
        return std::unexpected(BadExpr("FieldPath field names may not start with '$'."));
      }
      auto c = CompileNode(f.value);
      if (!c) return c;
      n->members.emplace_back(f.key, *c);
    }
    return n;
  }
  auto n = std::make_shared<LiteralNode>();
  n->value = spec;
  return n;
}

}  // namespace

// The node is attached only after the whole tree compiled. Evaluate and CollectFields follow node_
// without a check, so they need an Expression that came from a successful call here.
Result<Expression> Expression::Compile(const Value& spec) {
  auto n = CompileNode(spec);
  if (!n) return std::unexpected(n.error());
  Expression e;
  e.node_ = *n;
  return e;
}

Result<std::optional<Value>> Expression::Evaluate(const Document& root) const {
  return node_->Evaluate(root);
}

void Expression::CollectFields(std::vector<std::string>& out, bool* whole) const {
  node_->CollectFields(out, whole);
}

}  // namespace orv::platform::docstore
