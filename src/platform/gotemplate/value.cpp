/*
 * Reads template values by switching on their JSON type, to decide truth, write text or name the
 * type. ToText deals with a missing value itself and gives the rest to AppendText, which resolves
 * links at each level, calls itself for list elements and map members and leaves floats to
 * AppendFloat. Nested output all goes into the caller's one string. Since json() shows a missing
 * value as null, code that must tell the two apart asks Missing() first.
 */
#include "platform/gotemplate/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orv::platform::gotemplate {

// Value::json() hands out references to this object, so it is a static that is built on first use
// and shared by all missing values.
const Json& Value::NullJson() {
  static const Json null_json;
  return null_json;
}

bool IsTrue(const Value& v) {
  const Json& j = v.json();
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return j.get<std::uint64_t>() != 0;
    // NaN is unequal to 0 and so counts as true, while -0.0 counts as false.
    case Json::value_t::number_float:
      return j.get<double>() != 0;
    case Json::value_t::string:
      // Json::empty() is false for a string node even when its text is "", so the text itself is
      // asked.
      return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !j.empty();
  }
  return false;
}

// Takes the shortest digits and the decimal exponent apart, then places the point itself. NaN,
// infinities and zero return early, so the code below sees a finite, non-zero number.
void AppendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (d == 0) {
    // -0.0 == 0 holds, so the sign has to come from signbit.
    out += std::signbit(d) ? "-0" : "0";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde±x".
  char buf[64];
  // The longest results, such as -1.7976931348623157e+308, take 24 characters, so the buffer
  // cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // to_chars writes no terminating zero, hence the string copy for atoi, which accepts the sign:
  // "+06" gives 6.
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (negative) out.push_back('-');
  // 1234567 has exponent 6 and becomes "1.234567e+06"; 999999 has exponent 5 and stays plain.
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int a = std::abs(exp);
    // The exponent has at least two digits: 7 is written "07", 300 stays "300".
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return;
  }
  if (exp < 0) {
    out += "0.";
    // 0.00025 has digits "25" and exponent -4, so three zeros go between "0." and the digits.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  auto int_len = static_cast<std::size_t>(exp) + 1;
  // 1200 has digits "12" and int_len 4, so two zeros are added; 1234.5 has five digits and gets
  // its point after the fourth.
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out.push_back('.');
    out.append(digits, int_len);
  }
}

void AppendText(std::string& out, const Json& node) {
  const Json& j = Resolve(node);
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "<nil>";
      return;
    case Json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(j.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      // Read as unsigned so that numbers above the int64_t maximum keep their value.
      out += std::to_string(j.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      AppendFloat(out, j.get<double>());
      return;
    case Json::value_t::string:
      out += j.get_ref<const std::string&>();
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : j) {
        if (!first) out.push_back(' ');
        first = false;
        AppendText(out, e);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out += "map[";
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out.push_back(' ');
        first = false;
        out += it.key();
        out.push_back(':');
        AppendText(out, it.value());
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::binary:
      out += "[binary]";
      return;
  }
}

std::string ToText(const Value& v) {
  if (v.Missing()) return "<no value>";
  std::string out;
  AppendText(out, v.json());
  return out;
}

std::string TypeName(const Value& v) {
  if (v.Missing()) return "<no value>";
  switch (v.json().type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "nil";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float64";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "slice";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "binary";
  }
  return "unknown";
}

}  // namespace orv::platform::gotemplate
