/*
 * Turns values into byte strings whose memcmp order follows the canonical order. AppendKey writes
 * a type rank and then a body that marks its own end or has a known length, so it can call itself
 * for nested values and simply concatenate. IndexKeyOfBson walks raw BSON along a path and decodes
 * only the value it stops at before keying it.
 */
#include "platform/docstore/query/keys.hpp"

#include <bson/bson.h>

#include <cmath>
#include <cstring>

#include "platform/docstore/bson_interop.hpp"
#include "platform/docstore/query/path.hpp"

namespace orv::platform::docstore {

namespace {

// The most significant byte comes first, so comparing bytes from the left orders the numbers as
// unsigned integers.
void AppendBigEndian(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Order-preserving bits of a double: positive numbers get the sign bit set, negative ones
// are inverted. NaN sorts below every number.
std::uint64_t OrderedDoubleBits(double d) {
  if (std::isnan(d)) return 0;
  if (d == 0) d = 0;  // -0.0 and 0.0 are the same number
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // Inverting reverses the order of negative numbers and clears their top bit: -2.0 gives 3FFF...,
  // -1.0 gives 400F..., and 1.0 gives BFF0... through the line below.
  if (bits >> 63) return ~bits;
  return bits | (1ull << 63);
}

// A string as a key: NUL bytes escaped (00 FF), terminated by 00 00, so that a prefix sorts
// first.
void AppendEscaped(std::string& out, std::string_view s) {
  // "a" becomes 61 00 00 and "a" followed by NUL becomes 61 00 FF 00 00, so the terminator cannot
  // be confused with content and the shorter string sorts first.
  for (char c : s) {
    out.push_back(c);
    if (c == '\0') out.push_back(static_cast<char>(0xFF));
  }
  out.push_back('\0');
  out.push_back('\0');
}

void AppendNumber(std::string& out, const Value& v) {
  // A double's bits order all numbers; integers that a double cannot hold exactly add the
  // difference to their rounded value, which keeps big int64s distinct and ordered.
  double d = v.AsDouble();
  AppendBigEndian(out, OrderedDoubleBits(d));
  std::int64_t residual = 0;
  // For 9007199254740993 the double is 9007199254740992, leaving a residual of 1. The bound keeps
  // the cast back in range, since the largest int64 rounds up to 2^63, which an int64 cannot hold.
  if (v.type() == Type::kInt64 && std::isfinite(d) && std::fabs(d) < 9.2e18) {
    residual = v.AsInt64() - static_cast<std::int64_t>(d);
  } else if (v.type() == Type::kInt64 && d >= 9.2e18) {
    residual = v.AsInt64() - 9223372036854775807LL;
  } else if (v.type() == Type::kInt64 && d <= -9.2e18) {
    residual = v.AsInt64() - (-9223372036854775807LL - 1);
  }
  // Flipping the sign bit puts negative residuals before positive ones. Int32 and double values
  // keep residual 0, so 1 and 1.0 get the same bytes.
  AppendBigEndian(out, static_cast<std::uint64_t>(residual) ^ (1ull << 63));
}

}  // namespace

void AppendKey(std::string& out, const Value& v) {
  out.push_back(static_cast<char>(CanonicalTypeRank(v.type())));
  switch (v.type()) {
    case Type::kNull:
      break;
    case Type::kInt32:
    case Type::kInt64:
    case Type::kDouble:
      AppendNumber(out, v);
      break;
    case Type::kString:
      AppendEscaped(out, v.AsString());
      break;
    case Type::kDocument:
      // The rank of the member's value precedes its name, so the first differing member is ordered
      // by type, then name, then value.
      for (const auto& f : v.AsDocument()) {
        out.push_back(static_cast<char>(CanonicalTypeRank(f.value.type())));
        AppendEscaped(out, f.key);
        AppendKey(out, f.value);
      }
      out.push_back('\0');
      break;
    case Type::kArray:
      // The 01 before each element sorts above the closing 00, so [1] comes before [1, 2].
      for (const auto& e : v.AsArray()) {
        out.push_back('\x01');
        AppendKey(out, e);
      }
      out.push_back('\0');
      break;
    case Type::kBinary: {
      const auto& b = v.AsBinary();
      // With the length first, shorter data sorts before longer data whatever the bytes are.
      AppendBigEndian(out, b.data.size());
      out.push_back(static_cast<char>(b.subtype));
      out += b.data;
      break;
    }
    case Type::kObjectId:
      out.append(reinterpret_cast<const char*>(v.AsObjectId().Bytes().data()), 12);
      break;
    case Type::kBool:
      out.push_back(v.AsBool() ? '\x01' : '\x00');
      break;
    case Type::kDateTime:
      AppendBigEndian(out, static_cast<std::uint64_t>(v.AsDateTime().millis) ^ (1ull << 63));
      break;
    case Type::kRegex:
      AppendEscaped(out, v.AsRegex().pattern);
      AppendEscaped(out, v.AsRegex().options);
      break;
  }
}

std::string EncodeKey(const Value& v) {
  std::string out;
  AppendKey(out, v);
  return out;
}

std::string KeyGroupStart(const Value& v) {
  return std::string(1, static_cast<char>(CanonicalTypeRank(v.type())));
}

std::string KeyGroupEnd(const Value& v) {
  return std::string(1, static_cast<char>(CanonicalTypeRank(v.type()) + 1));
}

// Unreadable data, a missing member and a scalar in the middle of the path all yield the key of
// null.
std::string IndexKeyOfBson(std::string_view bson, std::string_view path) {
  bson_iter_t it;
  if (!bson_iter_init_from_data(&it, reinterpret_cast<const std::uint8_t*>(bson.data()),
                                bson.size())) {
    return EncodeKey(Value());
  }
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    std::string_view part = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!bson_iter_find_w_len(&it, part.data(), static_cast<int>(part.size()))) {
      return EncodeKey(Value());
    }
    bson_type_t t = bson_iter_type(&it);
    // Arrays are caught before the end of the path is checked, so one at the leaf gets the
    // multi-key prefix too. For "a.b" over a: [{b: 1}, {b: 2}], the prefix is followed by the key
    // of [1, 2].
    if (t == BSON_TYPE_ARRAY) {
      // Arrays are rare in indexed paths: decode and collect the reachable values.
      auto v = ValueFromIter(&it);
      if (!v) return EncodeKey(Value());
      Array reached;
      std::vector<std::string> rest;
      if (dot != std::string_view::npos) rest = SplitPath(path.substr(dot + 1));
      VisitQueryPath(*v, rest, 0, false, [&](const Value* x) {
        reached.push_back(x ? *x : Value());
        // Returning false keeps the visit going until every reachable value is collected.
        return false;
      });
      std::string out(1, static_cast<char>(kMultiKeyPrefix));
      AppendKey(out, Value(std::move(reached)));
      return out;
    }
    if (dot == std::string_view::npos) {
      auto v = ValueFromIter(&it);
      return EncodeKey(v ? *v : Value());
    }
    if (t != BSON_TYPE_DOCUMENT) return EncodeKey(Value());
    bson_iter_t child;
    if (!bson_iter_recurse(&it, &child)) return EncodeKey(Value());
    it = child;
    start = dot + 1;
  }
}

}  // namespace orv::platform::docstore
