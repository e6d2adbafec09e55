/*
 * Finds and edits a Document's members by linear search, and gives Values equality, one total
 * order and a readable JSON form. Compare ranks the two types first and looks at content only when
 * the ranks tie; documents and arrays recurse back into it for their members. Equality goes
 * through Compare for numbers alone and otherwise needs identical types. The JSON writers call
 * each other in the same way, all appending to one string that ToExtendedJson owns.
 */
#include "platform/docstore/value.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/record/json_writer.hpp"
#include "lib/record/time.hpp"

namespace orv::platform::docstore {

// ---- Document --------------------------------------------------------------------------

Document::Document(std::initializer_list<Field> fields) : fields_(fields) {}

// The first match wins if Append has let a key in twice. The pointer refers into fields_, so
// adding or erasing members may invalidate it.
const Value* Document::Get(std::string_view key) const {
  for (const auto& f : fields_) {
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

Value* Document::GetMutable(std::string_view key) {
  for (auto& f : fields_) {
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

// Overwriting keeps the member's position, which matters because equality and CompareDocuments
// both depend on member order.
void Document::Set(std::string_view key, Value value) {
  if (Value* v = GetMutable(key)) {
    *v = std::move(value);
    return;
  }
  fields_.push_back(Field{std::string(key), std::move(value)});
}

void Document::Append(std::string key, Value value) {
  fields_.push_back(Field{std::move(key), std::move(value)});
}

// Removes the first match only and shifts the later members down, so their order survives. False
// means the key was absent.
bool Document::Erase(std::string_view key) {
  auto it =
      std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.key == key; });
  if (it == fields_.end()) return false;
  fields_.erase(it);
  return true;
}

std::vector<Field>::const_iterator Document::begin() const { return fields_.begin(); }
std::vector<Field>::const_iterator Document::end() const { return fields_.end(); }
std::vector<Field>::iterator Document::begin() { return fields_.begin(); }
std::vector<Field>::iterator Document::end() { return fields_.end(); }
// The document must not be empty: front() of an empty vector is undefined.
const Field& Document::front() const { return fields_.front(); }

bool Document::operator==(const Document& other) const {
  if (fields_.size() != other.fields_.size()) return false;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].key != other.fields_[i].key) return false;
    if (!(fields_[i].value == other.fields_[i].value)) return false;
  }
  return true;
}

// ---- Value -----------------------------------------------------------------------------

double Value::AsDouble() const {
  switch (type()) {
    case Type::kInt32:
      return AsInt32();
    case Type::kInt64:
      // Magnitudes above 2^53 may round: 9007199254740993 becomes 9007199254740992.
      // CompareIntDouble exists so that ordering does not suffer from this.
      return static_cast<double>(AsInt64());
    case Type::kDouble:
      return AsDoubleExact();
    default:
      return 0;
  }
}

std::int64_t Value::AsInteger() const {
  switch (type()) {
    case Type::kInt32:
      return AsInt32();
    case Type::kInt64:
      return AsInt64();
    case Type::kDouble: {
      double d = AsDoubleExact();
      // Casting NaN or an out-of-range double to an integer is undefined, so these cases are
      // settled before the cast: NaN gives 0 and values beyond either end clamp. The bound is
      // 2^63, since the largest int64, 2^63 - 1, has no exact double. In range, -2.7 gives -2.
      if (std::isnan(d)) return 0;
      if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    default:
      return 0;
  }
}

bool Value::Truthy() const {
  switch (type()) {
    case Type::kNull:
      return false;
    case Type::kBool:
      return AsBool();
    case Type::kInt32:
    case Type::kInt64:
    case Type::kDouble:
      // NaN differs from 0 and so counts as true.
      return AsDouble() != 0;
    default:
      // Empty strings, arrays and documents are true as well.
      return true;
  }
}

bool Value::operator==(const Value& other) const {
  // Going through Compare makes int 1 equal double 1.0, and NaN equal to NaN, unlike plain double
  // comparison.
  if (IsNumber() && other.IsNumber()) return Compare(*this, other) == 0;
  if (type() != other.type()) return false;
  // The variant compares contents with their own operator==, so nested numbers still match by
  // value: an array holding 1 equals one holding 1.0.
  return v_ == other.v_;
}

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return "bool";
    case Type::kInt32:
      return "int";
    case Type::kInt64:
      return "long";
    case Type::kDouble:
      return "double";
    case Type::kString:
      return "string";
    case Type::kDocument:
      return "object";
    case Type::kArray:
      return "array";
    case Type::kObjectId:
      return "objectId";
    case Type::kDateTime:
      return "date";
    case Type::kBinary:
      return "binData";
    case Type::kRegex:
      return "regex";
  }
  return "unknown";
}

// Only the relative order of the ranks matters. The three number types share one rank so that they
// compare by value; every other type needs a rank of its own, because Compare reads both sides
// with the accessor of the first one's type.
int CanonicalTypeRank(Type t) {
  switch (t) {
    case Type::kNull:
      return 5;
    case Type::kInt32:
    case Type::kInt64:
    case Type::kDouble:
      return 10;
    case Type::kString:
      return 15;
    case Type::kDocument:
      return 20;
    case Type::kArray:
      return 25;
    case Type::kBinary:
      return 30;
    case Type::kObjectId:
      return 35;
    case Type::kBool:
      return 40;
    case Type::kDateTime:
      return 45;
    case Type::kRegex:
      return 50;
  }
  return 0;
}

namespace {

template <class T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// int64 against double without losing precision on either side. NaN is below every number.
int CompareIntDouble(std::int64_t i, double d) {
  if (std::isnan(d)) return 1;
  // 2^63 is exact as a double and above every int64. The lower test is strict because -2^63 is
  // itself a valid int64. What passes both can be cast.
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  double t = std::trunc(d);
  auto ti = static_cast<std::int64_t>(t);
  if (i != ti) return i < ti ? -1 : 1;
  // The whole parts are equal, so the fraction decides: 3 against 3.5 truncates to 3 and gives -1,
  // while -3 against -3.5 gives 1.
  if (d > t) return -1;
  if (d < t) return 1;
  return 0;
}

int CompareNumbers(const Value& a, const Value& b) {
  bool ad = a.type() == Type::kDouble;
  bool bd = b.type() == Type::kDouble;
  if (!ad && !bd) return Cmp(a.AsInteger(), b.AsInteger());
  if (ad && bd) {
    double x = a.AsDoubleExact(), y = b.AsDoubleExact();
    // NaN must be handled before Cmp, which would find neither side smaller and call it equal to
    // every number.
    if (std::isnan(x)) return std::isnan(y) ? 0 : -1;
    if (std::isnan(y)) return 1;
    return Cmp(x, y);
  }
  // The helper takes the integer first, so the arguments are swapped and the sign turned back. A
  // NaN on the left thus gives -1, still below every number.
  if (ad) return -CompareIntDouble(b.AsInteger(), a.AsDoubleExact());
  return CompareIntDouble(a.AsInteger(), b.AsDoubleExact());
}

}  // namespace

int CompareDocuments(const Document& a, const Document& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    // The type rank is compared before the key: {"b": 1} sorts before {"a": "x"} because numbers
    // rank below strings, although "b" follows "a".
    int r = Cmp(CanonicalTypeRank(ia->value.type()), CanonicalTypeRank(ib->value.type()));
    if (r) return r;
    r = ia->key.compare(ib->key);
    if (r) return r < 0 ? -1 : 1;
    r = Compare(ia->value, ib->value);
    if (r) return r;
  }
  // All shared positions were equal, so the document that ran out first is the smaller; {}
  // precedes any other document.
  if (ia == a.end() && ib == b.end()) return 0;
  return ia == a.end() ? -1 : 1;
}

int Compare(const Value& a, const Value& b) {
  int ra = CanonicalTypeRank(a.type()), rb = CanonicalTypeRank(b.type());
  if (ra != rb) return ra < rb ? -1 : 1;
  // Equal ranks mean equal types, except among numbers, which CompareNumbers sorts out.
  switch (a.type()) {
    case Type::kNull:
      return 0;
    case Type::kInt32:
    case Type::kInt64:
    case Type::kDouble:
      return CompareNumbers(a, b);
    case Type::kString: {
      // Plain byte order, with no collation: "Z" sorts before "a".
      int r = a.AsString().compare(b.AsString());
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case Type::kDocument:
      return CompareDocuments(a.AsDocument(), b.AsDocument());
    case Type::kArray: {
      const auto& x = a.AsArray();
      const auto& y = b.AsArray();
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (int r = Compare(x[i], y[i])) return r;
      }
      // A prefix sorts first: [1] comes before [1, 0], but [2] comes after [1, 0].
      return Cmp(x.size(), y.size());
    }
    case Type::kBinary: {
      const auto& x = a.AsBinary();
      const auto& y = b.AsBinary();
      // Length decides first, then subtype, and only then the bytes, so any two-byte value
      // precedes any three-byte one.
      if (x.data.size() != y.data.size()) return Cmp(x.data.size(), y.data.size());
      if (x.subtype != y.subtype) return Cmp(x.subtype, y.subtype);
      int r = x.data.compare(y.data);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case Type::kObjectId:
      return Cmp(a.AsObjectId().Bytes(), b.AsObjectId().Bytes());
    case Type::kBool:
      return Cmp(a.AsBool(), b.AsBool());
    case Type::kDateTime:
      return Cmp(a.AsDateTime().millis, b.AsDateTime().millis);
    case Type::kRegex: {
      int r = a.AsRegex().pattern.compare(b.AsRegex().pattern);
      if (r) return r < 0 ? -1 : 1;
      r = a.AsRegex().options.compare(b.AsRegex().options);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
  }
  return 0;
}

// ---- extended JSON ---------------------------------------------------------------------

namespace {

// Declared ahead because AppendDocJson and AppendJson call each other.
void AppendJson(std::string& out, const Value& v);

void AppendDocJson(std::string& out, const Document& d) {
  out.push_back('{');
  bool first = true;
  for (const auto& f : d) {
    if (!first) out += ", ";
    first = false;
    record::AppendJsonString(out, f.key);
    out += ": ";
    AppendJson(out, f.value);
  }
  out.push_back('}');
}

void AppendJson(std::string& out, const Value& v) {
  switch (v.type()) {
    case Type::kNull:
      out += "null";
      break;
    case Type::kBool:
      out += v.AsBool() ? "true" : "false";
      break;
    case Type::kInt32:
      record::AppendJsonInt(out, v.AsInt32());
      break;
    case Type::kInt64:
      // Written as a bare number like an int32, so the output does not tell the two integer types
      // apart.
      record::AppendJsonInt(out, v.AsInt64());
      break;
    case Type::kDouble: {
      double d = v.AsDoubleExact();
      if (std::isfinite(d)) {
        record::AppendJsonDouble(out, d);
      } else {
        // JSON has no literal for NaN or the infinities, so they are wrapped in an object that
        // names them.
        out += std::isnan(d) ? "{\"$numberDouble\": \"NaN\"}"
                             : (d > 0 ? "{\"$numberDouble\": \"Infinity\"}"
                                      : "{\"$numberDouble\": \"-Infinity\"}");
      }
      break;
    }
    case Type::kString:
      record::AppendJsonString(out, v.AsString());
      break;
    case Type::kDocument:
      AppendDocJson(out, v.AsDocument());
      break;
    case Type::kArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.AsArray()) {
        if (!first) out += ", ";
        first = false;
        AppendJson(out, e);
      }
      out.push_back(']');
      break;
    }
    case Type::kObjectId:
      out += "{\"$oid\": \"" + v.AsObjectId().Hex() + "\"}";
      break;
    case Type::kDateTime:
      out += "{\"$date\": \"" + record::Time::FromUnixMillis(v.AsDateTime().millis).Rfc3339Nano() +
             "\"}";
      break;
    case Type::kBinary: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "{\"$binary\": {\"hex\": \"";
      // The bytes must be read as unsigned: a negative char would index outside kHex. Byte 0xA7
      // gives index 10, then 7, written "a7".
      for (unsigned char c : v.AsBinary().data) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
      out += "\", \"subType\": " + std::to_string(v.AsBinary().subtype) + "}}";
      break;
    }
    case Type::kRegex:
      out += "{\"$regularExpression\": {\"pattern\": ";
      record::AppendJsonString(out, v.AsRegex().pattern);
      out += ", \"options\": ";
      record::AppendJsonString(out, v.AsRegex().options);
      out += "}}";
      break;
  }
}

}  // namespace

std::string ToExtendedJson(const Value& v) {
  std::string out;
  AppendJson(out, v);
  return out;
}

std::string ToExtendedJson(const Document& d) {
  std::string out;
  AppendDocJson(out, d);
  return out;
}

}  // namespace orv::platform::docstore
