// Trees built straight from values (TreeValue in json.hpp), each exactly the tree that parsing
// the value's encoded text would give.
#include <cmath>

#include "lib/record/json.hpp"
#include "lib/utf8/utf8.hpp"

namespace orv::record {

std::string Utf8OrReplaced(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out.reserve(text.size() + 2);
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    char32_t code;
    std::size_t n = utf8::SequenceLength(text, i, code);
    if (n == 0) {  // the encoder writes \ufffd for each such byte
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// AppendJsonDouble writes a whole number below 1e21 without a point or exponent, which the
// parser reads as an integer (unsigned unless it starts with '-', so -0 is a signed 0) when it
// fits in 64 bits; every other finite number reads back as the same double.
Json JsonDoubleTree(double v) {
  if (!std::isfinite(v)) return Json();
  const double a = std::fabs(v);
  const bool exponent_form = a != 0 && (a < 1e-6 || a >= 1e21);
  if (!exponent_form && v == std::trunc(v)) {
    if (!std::signbit(v)) {
      if (v < 18446744073709551616.0) return Json(static_cast<std::uint64_t>(v));
    } else if (v >= -9223372036854775808.0) {
      return Json(static_cast<std::int64_t>(v));
    }
  }
  return Json(v);
}

namespace {

template <class J>
Json TreeOfJson(const J& v) {
  switch (v.type()) {
    case J::value_t::boolean:
      return Json(v.template get<bool>());
    case J::value_t::number_integer: {
      auto n = v.template get<std::int64_t>();
      return n < 0 ? Json(n) : Json(static_cast<std::uint64_t>(n));
    }
    case J::value_t::number_unsigned:
      return Json(v.template get<std::uint64_t>());
    case J::value_t::number_float:
      return JsonDoubleTree(v.template get<double>());
    case J::value_t::string:
      return Json(Utf8OrReplaced(v.template get_ref<const std::string&>()));
    case J::value_t::array: {
      Json list(Json::value_t::array);
      auto& items = list.template get_ref<Json::array_t&>();
      items.reserve(v.size());
      for (const auto& e : v) items.push_back(TreeOfJson(e));
      return list;
    }
    case J::value_t::object: {
      Json object(Json::value_t::object);
      auto& members = object.template get_ref<Json::object_t&>();
      for (auto it = v.begin(); it != v.end(); ++it) {
        members.insert_or_assign(Utf8OrReplaced(it.key()), TreeOfJson(it.value()));
      }
      return object;
    }
    case J::value_t::null:
    case J::value_t::discarded:
    case J::value_t::binary:
      break;
  }
  return Json();
}

}  // namespace

Json JsonTreeOf(const Json& v) { return TreeOfJson(v); }
Json JsonTreeOf(const nlohmann::ordered_json& v) { return TreeOfJson(v); }

}  // namespace orv::record
