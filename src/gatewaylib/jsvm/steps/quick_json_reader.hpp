#pragma once
// Plain JSON read straight from its text into the values a step uses, for the objects scripts
// return. Where the reader could not read a text exactly as the record decoder would (a member
// named only with other letter case, a repeated name, null, a number that is not a plain
// integer, invalid UTF-8, nesting past a small depth, text that is not JSON) its methods give
// up, returning false, and the caller falls back on the record decoder.
//
//   QuickJsonReader reader(text);
//   bool read = RecordMembers(reader, {"Body", "Code"}, [&](unsigned field) {
//     return field == 0 ? reader.String(into.Body) : reader.Int(into.Code);
//   }) && reader.AtEnd();
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orv::gatewaylib::jsvm {

class QuickJsonReader {
 public:
  explicit QuickJsonReader(std::string_view text) : text_(text) {}

  // Only blanks are left.
  bool AtEnd();
  bool String(std::string& out);
  // A plain integer (no fraction or exponent) that fits an int.
  bool Int(int& out);
  bool Bool(bool& out);
  // Any value, checked as JSON and dropped.
  bool Skip(int depth = 0);

  // `member(name)` reads each member's value.
  template <class Member>
  bool Object(Member&& member) {
    if (!Consume('{')) return false;
    if (Consume('}')) return true;
    std::string name;
    do {
      if (!String(name) || !Consume(':') || !member(name)) return false;
    } while (Consume(','));
    return Consume('}');
  }

  template <class Element>
  bool Array(Element&& element) {
    if (!Consume('[')) return false;
    if (Consume(']')) return true;
    do {
      if (!element()) return false;
    } while (Consume(','));
    return Consume(']');
  }

  template <class List>
  bool StringList(List& out) {
    return Array([&] { return String(out.emplace_back()); }) && Set(out);
  }

  template <class Map>
  bool StringMap(Map& out) {
    return Object([&](const std::string& name) {
             std::string value;
             return String(value) && out.emplace(name, std::move(value)).second;
           }) &&
           Set(out);
  }

  template <class Map>
  bool ListMap(Map& out) {
    return Object([&](const std::string& name) {
             std::vector<std::string> values;
             return StringList(values) && out.emplace(name, std::move(values)).second;
           }) &&
           Set(out);
  }

 private:
  // A nullable list or map that was read is set (written as [] or {} when empty), as the
  // record decoder leaves it.
  template <class Value>
  static bool Set(Value& value) {
    if constexpr (requires { value.MarkSet(); }) value.MarkSet();
    return true;
  }

  void SkipBlanks();
  bool Consume(char c);
  bool Literal(std::string_view word);
  std::size_t Digits();
  bool Number();
  bool Hex4(std::uint32_t& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
};

// Names equal but for ASCII letter case.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// Reads the members of a record's object: `read(i)` reads the value of field `i` of `names`
// (at most 32), named exactly; members no field is named like are skipped. Gives up on a name
// that matches a field only without regard to case, and on a field named twice.
template <class Read>
bool RecordMembers(QuickJsonReader& reader, std::initializer_list<std::string_view> names,
                   Read&& read) {
  unsigned seen = 0;
  return reader.Object([&](const std::string& name) {
    unsigned i = 0;
    for (auto field : names) {
      if (name == field) {
        if ((seen & (1u << i)) != 0) return false;
        seen |= 1u << i;
        return read(i);
      }
      if (SameIgnoringCase(name, field)) return false;
      ++i;
    }
    return reader.Skip(1);
  });
}

}  // namespace orv::gatewaylib::jsvm
