/*
 * Supplies the functions a template can call without registering them, together with the printing
 * and escaping they rest on. Builtins hands out one shared table whose entries take the evaluated
 * arguments and return a value or an error message. Comparison sorts values into a few basic kinds
 * before it looks at their content, and indexing checks each position against the length first.
 * Sprintf reads a format from left to right and passes each argument to FormatOne, which chooses
 * the layout by value type and verb and recurses into lists and maps. Wrong verbs and missing or
 * surplus arguments are written into the text and do not make the call fail.
 */
#include "platform/gotemplate/functions.hpp"

#include <fmt/format.h>

#include <cmath>

#include "lib/quote/quote.hpp"
#include "lib/utf8/utf8.hpp"
#include "platform/gotemplate/escape.hpp"

namespace orv::platform::gotemplate {
namespace {

// Carries just the message; the executor puts the function name and template position in front of
// it.
Result<Value> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// ---- numbers and comparison --------------------------------------------------------------

// -1, 0 or 1; both arguments are numbers.
int CompareNumbers(const Json& a, const Json& b) {
  // Two integers are compared as integers, because a double holds whole numbers exactly only up to
  // 2^53.
  if (a.is_number_integer() && b.is_number_integer()) {
    bool au = a.is_number_unsigned();
    bool bu = b.is_number_unsigned();
    if (au && bu) {
      auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    if (!au && !bu) {
      auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    // One unsigned above the signed range, or a negative signed value.
    if (au) {
      auto y = b.get<std::int64_t>();
      // A negative number must be settled before the cast: -1 as uint64 would be
      // 18446744073709551615 and come out as the larger one.
      if (y < 0) return 1;
      auto x = a.get<std::uint64_t>(), yu = static_cast<std::uint64_t>(y);
      return x < yu ? -1 : x > yu ? 1 : 0;
    }
    auto x = a.get<std::int64_t>();
    // The mirrored case: a negative signed value lies below every unsigned one.
    if (x < 0) return -1;
    auto xu = static_cast<std::uint64_t>(x), y = b.get<std::uint64_t>();
    return xu < y ? -1 : xu > y ? 1 : 0;
  }
  // Reached when at least one side is a float, so 1 and 1.0 compare as equal.
  double x = a.get<double>(), y = b.get<double>();
  return x < y ? -1 : x > y ? 1 : 0;
}

// The kinds comparison tells apart. Integers and floats share kNumber; lists and maps fall under
// kOther.
enum class Basic { kNil, kBool, kNumber, kString, kOther };

Basic BasicKind(const Value& v) {
  const Json& j = v.json();
  if (v.IsNil()) return Basic::kNil;
  if (j.is_boolean()) return Basic::kBool;
  if (j.is_number()) return Basic::kNumber;
  if (j.is_string()) return Basic::kString;
  return Basic::kOther;
}

// Nil equals only nil and may be compared with anything, lists included, which is why it is tested
// first. Lists and maps are otherwise refused, and two different basic kinds are an error, not
// false.
Result<bool> Equal(const Value& a, const Value& b) {
  Basic ka = BasicKind(a), kb = BasicKind(b);
  if (ka == Basic::kNil || kb == Basic::kNil) return ka == kb;
  if (ka == Basic::kOther || kb == Basic::kOther) {
    return std::unexpected(Error(fmt::format("non-comparable type {}", TypeName(ka == Basic::kOther ? a : b))));
  }
  if (ka != kb) return std::unexpected(Error("incompatible types for comparison"));
  switch (ka) {
    case Basic::kBool: return a.json().get<bool>() == b.json().get<bool>();
    case Basic::kNumber: return CompareNumbers(a.json(), b.json()) == 0;
    case Basic::kString: return a.str() == b.str();
    default: return false;
  }
}

// Orders numbers with numbers and texts with texts, the latter byte by byte, so "Z" comes before
// "a". A kind without an order gives "invalid type"; a number against a text gives "incompatible
// types".
Result<bool> Less(const Value& a, const Value& b) {
  Basic ka = BasicKind(a), kb = BasicKind(b);
  if (ka != Basic::kNumber && ka != Basic::kString) return std::unexpected(Error("invalid type for comparison"));
  if (ka != kb) {
    if (kb != Basic::kNumber && kb != Basic::kString) return std::unexpected(Error("invalid type for comparison"));
    return std::unexpected(Error("incompatible types for comparison"));
  }
  if (ka == Basic::kNumber) return CompareNumbers(a.json(), b.json()) < 0;
  return a.str() < b.str();
}

// Lifts a comparison result into a template value and passes an error through.
Result<Value> Truth(Result<bool> r) {
  if (!r) return std::unexpected(r.error());
  return Value::Of(*r);
}

// ---- indexing ----------------------------------------------------------------------------

Result<std::int64_t> IndexArg(const Value& v, std::int64_t cap) {
  const Json& j = v.json();
  std::int64_t x = 0;
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    // Tested before the cast, since a larger unsigned number would turn negative as int64.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(Error("index out of range"));
    x = static_cast<std::int64_t>(u);
  } else if (j.is_number_integer()) {
    x = j.get<std::int64_t>();
  } else {
    return std::unexpected(Error(fmt::format("cannot index slice/array with type {}", TypeName(v))));
  }
  // cap is the highest position allowed, itself included. Index passes the length less one, so for
  // an empty list cap is -1 and every index is refused; Slice passes the length, because an end
  // may lie just past the last element.
  if (x < 0 || x > cap) return std::unexpected(Error(fmt::format("index out of range: {}", x)));
  return x;
}

// Applies the keys one after another, each to the result of the one before: "index x 1 2" is
// element 2 of element 1. Without keys the item comes back as it is.
Result<Value> Index(Args a) {
  Value item = a[0];
  for (std::size_t k = 1; k < a.size(); ++k) {
    const Json& j = item.json();
    const Value& key = a[k];
    if (item.IsNil()) return Fail("index of untyped nil");
    if (j.is_object()) {
      if (!key.IsString()) {
        return Fail(fmt::format("value has type {}; should be string", TypeName(key)));
      }
      auto it = j.find(key.str());
      // A missing key gives an empty Value, not an error. A further key after it then fails as an
      // index of nil.
      item = it == j.end() ? Value() : item.Child(*it);
      continue;
    }
    if (j.is_array() || j.is_string()) {
      // The length of a text is taken from the string itself, because size() of a JSON string
      // value is 1. It counts bytes.
      auto len = static_cast<std::int64_t>(j.is_array() ? j.size() : j.get_ref<const std::string&>().size());
      auto x = IndexArg(key, len - 1);
      if (!x) return std::unexpected(x.error());
      if (j.is_array()) {
        item = item.Child(j[static_cast<std::size_t>(*x)]);
      } else {
        // Indexing a text gives the byte as a number: position 1 of "abc" is 98. The cast through
        // unsigned char keeps bytes from 0x80 up positive.
        item = Value::Of(static_cast<std::int64_t>(
            static_cast<unsigned char>(j.get_ref<const std::string&>()[static_cast<std::size_t>(*x)])));
      }
      // j was taken from the item that has just been replaced, so nothing may read it between the
      // assignment and this jump.
      continue;
    }
    return Fail(fmt::format("can't index item of type {}", TypeName(item)));
  }
  return item;
}

// Takes the item and up to three positions: start, end and, for lists, a capacity bound. For the
// list a b c d, "slice x 1 3" gives b c.
Result<Value> Slice(Args a) {
  const Value& item = a[0];
  const Json& j = item.json();
  if (item.IsNil()) return Fail("slice of untyped nil");
  if (a.size() > 4) return Fail(fmt::format("too many slice indexes: {}", a.size() - 1));
  std::int64_t len = 0;
  if (j.is_string()) {
    if (a.size() == 4) return Fail("cannot 3-index slice a string");
    len = static_cast<std::int64_t>(j.get_ref<const std::string&>().size());
  } else if (j.is_array()) {
    len = static_cast<std::int64_t>(j.size());
  } else {
    return Fail(fmt::format("can't slice item of type {}", TypeName(item)));
  }
  // Defaults for positions left out: from the start to the full length. Argument k fills slot k -
  // 1.
  std::int64_t idx[3] = {0, len, len};
  for (std::size_t k = 1; k < a.size(); ++k) {
    auto x = IndexArg(a[k], len);
    if (!x) return std::unexpected(x.error());
    idx[k - 1] = *x;
  }
  if (a.size() < 4) idx[2] = len;
  // Each position is already within 0 to len; these two tests add the order start <= end <= bound,
  // without which the length computed below would be negative.
  if (idx[0] > idx[1]) return Fail(fmt::format("invalid slice index: {} > {}", idx[0], idx[1]));
  if (idx[1] > idx[2]) return Fail(fmt::format("invalid slice index: {} > {}", idx[1], idx[2]));
  if (j.is_string()) {
    // Positions are byte offsets, so a cut can fall inside a multi-byte character.
    return Value::Of(j.get_ref<const std::string&>().substr(static_cast<std::size_t>(idx[0]),
                                                            static_cast<std::size_t>(idx[1] - idx[0])));
  }
  Json out = Json::array();
  // The result is a new list with copies of the elements. The third position is only checked; it
  // does not change what is copied.
  for (auto i = idx[0]; i < idx[1]; ++i) out.push_back(j[static_cast<std::size_t>(i)]);
  return Value::Of(std::move(out));
}

// ---- text of the arguments ---------------------------------------------------------------

// html, js and urlquery: one text argument as it is, anything else as print writes it.
std::string ArgsText(Args a) {
  if (a.size() == 1 && a[0].IsString()) return a[0].str();
  return Sprint(a);
}

// The number after a name is the exact argument count for Add and the smallest one for
// AddVariadic. "and" and "or" are left out because their arguments must not all be evaluated
// beforehand.
FuncMap MakeBuiltins() {
  FuncMap m;
  m.Add("not", 1, [](Args a) -> Result<Value> { return Value::Of(!IsTrue(a[0])); });
  m.Add("len", 1, [](Args a) -> Result<Value> {
    const Json& j = a[0].json();
    // Bytes, not characters: a two-byte letter counts as 2.
    if (j.is_string()) return Value::Of(j.get_ref<const std::string&>().size());
    if (j.is_array() || j.is_object()) return Value::Of(j.size());
    if (a[0].IsNil()) return Fail("len of nil pointer");
    return Fail(fmt::format("len of type {}", TypeName(a[0])));
  });
  m.AddVariadic("index", 1, Index);
  m.AddVariadic("slice", 1, Slice);
  m.AddVariadic("print", 0, [](Args a) -> Result<Value> { return Value::Of(Sprint(a)); });
  m.AddVariadic("println", 0, [](Args a) -> Result<Value> { return Value::Of(Sprintln(a)); });
  m.AddVariadic("printf", 1, [](Args a) -> Result<Value> {
    if (!a[0].IsString()) return Fail(fmt::format("printf format has type {}; should be string", TypeName(a[0])));
    return Value::Of(Sprintf(a[0].str(), a.subspan(1)));
  });
  // Returns plain text. When this is the last command of an action in the HTML mode, the executor
  // recognizes it and marks the result as ready markup.
  m.AddVariadic("html", 0, [](Args a) -> Result<Value> { return Value::Of(HtmlEscapeString(ArgsText(a))); });
  m.AddVariadic("js", 0, [](Args a) -> Result<Value> { return Value::Of(JsEscapeString(ArgsText(a))); });
  m.AddVariadic("urlquery", 0, [](Args a) -> Result<Value> { return Value::Of(QueryEscape(ArgsText(a))); });
  m.AddVariadic("eq", 1, [](Args a) -> Result<Value> {
    // The table lets a single argument through, so the missing one is reported here in the words
    // of a comparison.
    if (a.size() < 2) return Fail("missing argument for comparison");
    for (std::size_t k = 1; k < a.size(); ++k) {
      // The first argument is compared with each of the others, and one match is enough. The loop
      // stops there, so "eq 1 1 .List" is true, while "eq 1 .List 1" fails on the list.
      auto r = Equal(a[0], a[k]);
      if (!r) return std::unexpected(r.error());
      if (*r) return Value::Of(true);
    }
    return Value::Of(false);
  });
  m.Add("ne", 2, [](Args a) -> Result<Value> {
    auto r = Equal(a[0], a[1]);
    if (!r) return std::unexpected(r.error());
    return Value::Of(!*r);
  });
  m.Add("lt", 2, [](Args a) { return Truth(Less(a[0], a[1])); });
  m.Add("le", 2, [](Args a) -> Result<Value> {
    auto lt = Less(a[0], a[1]);
    // Less runs first, so values without an order, such as two booleans, fail here although Equal
    // would accept them.
    if (!lt) return std::unexpected(lt.error());
    if (*lt) return Value::Of(true);
    return Truth(Equal(a[0], a[1]));
  });
  m.Add("gt", 2, [](Args a) -> Result<Value> {
    auto lt = Less(a[0], a[1]);
    if (!lt) return std::unexpected(lt.error());
    if (*lt) return Value::Of(false);
    // Greater means neither less nor equal. Less has already refused unordered kinds.
    auto eq = Equal(a[0], a[1]);
    if (!eq) return std::unexpected(eq.error());
    return Value::Of(!*eq);
  });
  m.Add("ge", 2, [](Args a) -> Result<Value> {
    auto lt = Less(a[0], a[1]);
    if (!lt) return std::unexpected(lt.error());
    return Value::Of(!*lt);
  });
  return m;
}

// ---- printf ------------------------------------------------------------------------------

struct Spec {
  // The flags, width and precision of one verb. -1 means not given, which differs from 0: a
  // precision of 0 cuts a text to nothing.
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int precision = -1;
};

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the first bytes of
    // characters. A letter stored in two bytes counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Fills the body up to the width, measured in characters; a longer body is never cut. Left
// alignment wins over zero fill, and zeros are used only for numeric bodies.
void Pad(std::string& out, std::string_view body, const Spec& sp, bool numeric) {
  std::size_t len = RuneCount(body);
  if (sp.width < 0 || len >= static_cast<std::size_t>(sp.width)) {
    out += body;
    return;
  }
  std::size_t fill = static_cast<std::size_t>(sp.width) - len;
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    // Zeros go between the sign and the digits: with width 5, -42 has a fill of 2 and becomes
    // -0042.
    std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// Shows a verb that does not fit its value inside the output, as %!verb(type=value), or
// %!verb(<nil>) for nil.
void BadVerb(std::string& out, char verb, const Value& v) {
  out += "%!";
  out.push_back(verb);
  out.push_back('(');
  if (v.IsNil()) {
    out += "<nil>";
  } else {
    out += TypeName(v);
    out.push_back('=');
    out += ToText(v);
  }
  out.push_back(')');
}

std::string IntText(const Json& j, int base, bool upper) {
  bool negative = j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0;
  // The magnitude is kept unsigned, since the smallest int64 has no positive counterpart.
  // Subtracting from 0 in uint64 gives 2^63 for it without overflow.
  std::uint64_t mag = j.is_number_unsigned() ? j.get<std::uint64_t>()
                      : negative ? 0 - static_cast<std::uint64_t>(j.get<std::int64_t>())
                                 : static_cast<std::uint64_t>(j.get<std::int64_t>());
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  // Digits come out lowest first and are put in front. The body runs at least once, so zero gives
  // "0" and the text is never empty.
  do {
    s.insert(s.begin(), digits[mag % static_cast<unsigned>(base)]);
    mag /= static_cast<unsigned>(base);
  } while (mag > 0);
  return (negative ? "-" : "") + s;
}

// An integer, or a float without a fractional part, as an integer JSON value.
bool AsInteger(const Json& j, Json& out) {
  if (j.is_number_integer()) {
    out = j;
    return true;
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    // The bound lies below 2^63, about 9.22e18, so the cast cannot overflow. 3.0 becomes 3, while
    // 3.5, infinity and NaN are refused.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
      out = static_cast<std::int64_t>(d);
      return true;
    }
  }
  return false;
}

void FormatInteger(std::string& out, const Json& j, char verb, const Spec& sp) {
  std::string body;
  switch (verb) {
    case 'd': body = IntText(j, 10, false); break;
    case 'b': body = IntText(j, 2, false); break;
    case 'o': body = IntText(j, 8, false); break;
    case 'O': body = IntText(j, 8, false); break;
    case 'x': body = IntText(j, 16, false); break;
    case 'X': body = IntText(j, 16, true); break;
    default: break;
  }
  // The sign is split off so that zeros from the precision land behind it: "%.4d" of -42 gives
  // -0042.
  bool negative = !body.empty() && body[0] == '-';
  std::string digits = negative ? body.substr(1) : body;
  if (sp.precision >= 0 && digits.size() < static_cast<std::size_t>(sp.precision)) {
    digits.insert(0, static_cast<std::size_t>(sp.precision) - digits.size(), '0');
  }
  std::string prefix;
  // "%O" carries its prefix without the flag. For "%#o" the 0 is added only when the digits do not
  // begin with one already, so zero stays "0".
  if (verb == 'O' || (sp.sharp && verb == 'o' && digits[0] != '0')) prefix = verb == 'O' ? "0o" : "0";
  if (sp.sharp && verb == 'x') prefix = "0x";
  if (sp.sharp && verb == 'X') prefix = "0X";
  if (sp.sharp && verb == 'b') prefix = "0b";
  std::string sign = negative ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  // A given precision switches zero fill off: "%08.3d" of 7 is five blanks and 007.
  Pad(out, sign + prefix + digits, sp, sp.precision < 0);
}

void FormatFloat(std::string& out, double d, char verb, const Spec& sp) {
  std::string body;
  if (!std::isfinite(d)) {
    body = std::isnan(d) ? "NaN" : d > 0 ? (sp.plus ? "+Inf" : "Inf") : "-Inf";
    // Infinity and NaN are filled with blanks even under the zero flag, because leading zeros
    // would make no sense before a word.
    Spec s2 = sp;
    s2.zero = false;
    Pad(out, body, s2, false);
    return;
  }
  // Without a precision these verbs leave the number of digits to AppendFloat; the branch below
  // prints a fixed precision.
  if ((verb == 'g' || verb == 'G' || verb == 'v') && sp.precision < 0) {
    AppendFloat(body, d);
    if (verb == 'G') {
      for (auto& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  } else {
    char f = verb == 'v' ? 'g' : verb == 'F' ? 'f' : verb;
    // "%f" and "%e" without a precision show 6 decimals, so 1.5 becomes 1.500000.
    int prec = sp.precision >= 0 ? sp.precision : 6;
    char buf[512];
    char fmtbuf[8] = {'%', '.', '*', f, 0};
    int n = std::snprintf(buf, sizeof buf, fmtbuf, prec > 300 ? 300 : prec, d);
    // snprintf returns the length it wanted, which can exceed the buffer, so the count is held to
    // the 511 characters that fit before the closing zero.
    body.assign(buf, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1) : 0);
  }
  // A plus flag wins over a blank flag, and a negative number takes neither.
  if (body[0] != '-' && sp.plus) body.insert(0, "+");
  else if (body[0] != '-' && sp.space) body.insert(0, " ");
  Pad(out, body, sp, true);
}

// Declared ahead because FormatOne and FormatComposite call each other for nested lists and maps.
void FormatOne(std::string& out, const Value& v, char verb, const Spec& sp);

// Lists and maps apply the verb to their elements, as in "[a b]" and "map[k:v]".
void FormatComposite(std::string& out, const Value& v, char verb, const Spec& sp) {
  const Json& j = v.json();
  if (j.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : j) {
      if (!first) out.push_back(' ');
      first = false;
      // Width and flags apply to each element, not to the whole list: "%3d" over 1 and 20 gives "[
      // 1  20]".
      FormatOne(out, v.Child(e), verb, sp);
    }
    out.push_back(']');
    return;
  }
  out += "map[";
  bool first = true;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!first) out.push_back(' ');
    first = false;
    // A named copy, because Value::Ref refers to the node and the key text needs one that lives
    // through the call. The verb is applied to keys too, so "%d" marks each text key as a bad
    // verb.
    Json key = it.key();
    FormatOne(out, Value::Ref(key), verb, sp);
    out.push_back(':');
    FormatOne(out, v.Child(it.value()), verb, sp);
  }
  out.push_back(']');
}

// Tests the value's type first and the verb second. A missing value comes before null so that the
// two keep their own texts: "<no value>" for v and s, "<nil>" for v alone.
void FormatOne(std::string& out, const Value& v, char verb, const Spec& sp) {
  const Json& j = v.json();
  if (v.Missing()) {
    if (verb == 'v' || verb == 's') Pad(out, "<no value>", sp, false);
    else BadVerb(out, verb, v);
    return;
  }
  if (j.is_array() || j.is_object()) {
    FormatComposite(out, v, verb, sp);
    return;
  }
  if (j.is_null()) {
    if (verb == 'v') Pad(out, "<nil>", sp, false);
    else BadVerb(out, verb, v);
    return;
  }
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    switch (verb) {
      case 'v':
      case 's': {
        std::string body = s;
        // The precision counts characters. The loop stops at the first byte of the one after the
        // last allowed, so a multi-byte character is kept or dropped as a whole.
        if (sp.precision >= 0) {
          std::size_t runes = 0, i = 0;
          for (; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
              if (runes == static_cast<std::size_t>(sp.precision)) break;
              ++runes;
            }
          }
          body = s.substr(0, i);
        }
        Pad(out, body, sp, false);
        return;
      }
      case 'q':
        Pad(out, quote::Quoted(s), sp, false);
        return;
      case 'x':
      case 'X': {
        std::string body;
        const char* digits = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        // Two hex digits per byte. For "hi", "%x" gives 6869, "% x" gives 68 69, "%#x" gives
        // 0x6869, and both flags together give 0x68 0x69.
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (sp.space && i > 0) body.push_back(' ');
          if (sp.sharp && (sp.space || i == 0)) body += verb == 'X' ? "0X" : "0x";
          auto c = static_cast<unsigned char>(s[i]);
          body.push_back(digits[c >> 4]);
          body.push_back(digits[c & 15]);
        }
        Pad(out, body, sp, false);
        return;
      }
      default:
        BadVerb(out, verb, v);
        return;
    }
  }
  if (j.is_boolean()) {
    if (verb == 'v' || verb == 't') Pad(out, j.get<bool>() ? "true" : "false", sp, false);
    else BadVerb(out, verb, v);
    return;
  }
  // Numbers.
  Json as_int;
  switch (verb) {
    case 'v':
      if (j.is_number_float()) {
        FormatFloat(out, j.get<double>(), 'v', sp);
      } else {
        FormatInteger(out, j, 'd', sp);
      }
      return;
    case 'd':
    case 'b':
    case 'o':
    case 'O':
    case 'x':
    case 'X':
      // A float that is whole passes as an integer, so "%d" of 3.0 prints 3, while 3.5 is shown as
      // a bad verb.
      if (AsInteger(j, as_int)) FormatInteger(out, as_int, verb, sp);
      else BadVerb(out, verb, v);
      return;
    case 'c':
    case 'q':
    case 'U': {
      if (!AsInteger(j, as_int)) {
        BadVerb(out, verb, v);
        return;
      }
      std::uint32_t cp = 0xFFFD;
      if (!as_int.is_number_unsigned()) {
        auto n = as_int.get<std::int64_t>();
        if (n >= 0 && n <= 0x10FFFF) cp = static_cast<std::uint32_t>(n);
      }
      std::string body;
      if (verb == 'U') {
        body = fmt::format("U+{:04X}", cp);
      } else {
        utf8::Append(body, cp);
        if (verb == 'q') body = "'" + body + "'";
      }
      Pad(out, body, sp, false);
      return;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      // Integers are converted, so "%.1f" of 2 prints 2.0.
      FormatFloat(out, j.get<double>(), verb, sp);
      return;
    default:
      BadVerb(out, verb, v);
      return;
  }
}

}  // namespace

const FuncMap& Builtins() {
  // Built on the first call, which C++ makes safe across threads, and kept until the program ends.
  // The executor compares function addresses from this table, so it must stay one object.
  static const FuncMap builtins = MakeBuiltins();
  return builtins;
}

// These names have no table entry; the executor evaluates them itself, argument by argument. A
// name added here needs handling there too, since any lazy name other than "and" is run as "or".
bool IsLazyBuiltin(std::string_view name) { return name == "and" || name == "or"; }

std::string Sprint(Args args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A blank goes only between two neighbours that are both not texts: 1, 2, "a", 3 gives "1
    // 2a3".
    if (i > 0 && !args[i].IsString() && !args[i - 1].IsString()) out.push_back(' ');
    out += ToText(args[i]);
  }
  return out;
}

std::string Sprintln(Args args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Unlike Sprint, separates all arguments whatever their type, and ends the line even when
    // there are none.
    if (i > 0) out.push_back(' ');
    out += ToText(args[i]);
  }
  out.push_back('\n');
  return out;
}

// Copies plain text up to each percent sign, then reads flags, width, precision and verb in that
// order. next_arg moves on with each argument used, including those taken by "*".
std::string Sprintf(std::string_view format, Args args) {
  std::string out;
  std::size_t next_arg = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    auto pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out += format.substr(i);
      break;
    }
    out += format.substr(i, pct - i);
    i = pct + 1;
    Spec sp;
    // Flags may come in any order and repeat. A zero after a minus is ignored; a minus after a
    // zero wins later in Pad.
    for (; i < format.size(); ++i) {
      char c = format[i];
      if (c == '-') sp.minus = true;
      else if (c == '+') sp.plus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = !sp.minus;
      else break;
    }
    // Reads a width or precision at position i, either digits or "*", and leaves `into` as it was
    // when there is neither.
    auto number = [&](int& into) {
      if (i < format.size() && format[i] == '*') {
        ++i;
        if (next_arg < args.size() && args[next_arg].IsInteger()) {
          auto n = args[next_arg].json().get<std::int64_t>();
          into = static_cast<int>(std::clamp<std::int64_t>(n, -1000000, 1000000));
          // A negative width means left alignment: "%*d" with -5 and 42 gives 42 and three blanks.
          if (into < 0) {
            sp.minus = true;
            into = -into;
          }
        } else {
          out += "%!(BADWIDTH)";
        }
        ++next_arg;
        return;
      }
      int n = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        n = (n < 0 ? 0 : n) * 10 + (format[i] - '0');
        // Held at a million after each digit, so the next multiplication cannot overflow an int
        // and no format can ask for unbounded fill.
        if (n > 1000000) n = 1000000;
        ++i;
      }
      if (n >= 0) into = n;
    };
    number(sp.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, so "%.f" of 2.7 prints 3.
      sp.precision = 0;
      number(sp.precision);
    }
    // The format ended inside a verb, as in "100%".
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    // Prints a percent sign and uses up no argument.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // "%d %d" with the single argument 1 gives "1 %!d(MISSING)".
    if (next_arg >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    FormatOne(out, args[next_arg++], verb, sp);
  }
  // Arguments no verb asked for are listed at the end with their types.
  if (next_arg < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next_arg; k < args.size(); ++k) {
      if (k > next_arg) out += ", ";
      out += TypeName(args[k]);
      out.push_back('=');
      out += ToText(args[k]);
    }
    out.push_back(')');
  }
  return out;
}

std::string HtmlEscapeString(std::string_view s) {
  std::string out;
  escape::Html(out, s);
  return out;
}

std::string JsEscapeString(std::string_view s) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '"': out += "\\\""; continue;
      case '<': out += "\\u003C"; continue;
      case '>': out += "\\u003E"; continue;
      case '&': out += "\\u0026"; continue;
      case '=': out += "\\u003D"; continue;
      default: break;
    }
    if (c < 0x20) {
      out += fmt::format("\\u{:04X}", c);
      continue;
    }
    out.push_back(ch);
  }
  return out;
}

}  // namespace orv::platform::gotemplate
