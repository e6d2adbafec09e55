/*
 * Converts between Document values and BSON bytes, and picks single members out of encoded
 * documents without decoding the others. Writing goes through libbson, with AppendValue and
 * AppendDocument calling each other for nested values. Reading goes through ValueAt, which
 * recurses by way of DocumentFromIter and ArrayFromIter and carries a depth that bounds the
 * recursion. BsonView walks the raw bytes instead: Of checks the outer frame, and NextOfAnyType
 * checks the bounds of each member before it is used. The functions that take member names filter
 * on that walk, then decode the wanted members or copy their bytes.
 */
#include "platform/docstore/bson.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/docstore/bson_interop.hpp"
#include "platform/docstore/bson_view.hpp"

namespace orv::platform::docstore {
namespace {

// The options of a regular expression as the BSON writer stores them: the known flags only,
// each once, in alphabetical order. Decoding gives the same form, so that what is read is what
// writing it back would store.
std::string CanonicalRegexOptions(std::string_view options) {
  // Looping over the known flags instead of the input gives order and uniqueness in one pass:
  // "xiiz" becomes "ix".
  std::string out;
  for (char flag : std::string_view("ilmsux")) {
    if (options.find(flag) != std::string_view::npos) out.push_back(flag);
  }
  return out;
}

std::string HexByte(unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Masking the high half too keeps the index inside the table for a value above 255.
  return {kHex[(v >> 4) & 15], kHex[v & 15]};
}

// BSON stores an array as a document whose keys are the indexes in decimal: "0", "1" and so on.
// The key is taken from k and not from buf, because libbson may point k at a constant string of
// its own for small numbers. Sixteen bytes are enough for the ten digits of a 32-bit index.
void AppendArray(bson_t* out, std::string_view key, const Array& arr) {
  bson_t child;
  bson_append_array_begin(out, key.data(), static_cast<int>(key.size()), &child);
  char buf[16];
  for (std::size_t i = 0; i < arr.size(); ++i) {
    const char* k = nullptr;
    std::size_t n = bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, buf, sizeof buf);
    AppendValue(&child, std::string_view(k, n), arr[i]);
  }
  bson_append_array_end(out, &child);
}

// Documents and arrays inside one another count one level each. The limit is above the one
// for JSON text, so a document that wraps a decoded body still reads; deeper ones read as an
// error for that document rather than running the decoder out of stack.
constexpr int kMaxBsonDepth = 256;

// Declared ahead because the three call one another, and because ValueFromIter uses ValueAt before
// its definition.
Result<Value> ValueAt(const bson_iter_t* it, int depth);
Result<Document> DocumentFromIter(bson_iter_t* it, int depth);
Result<Array> ArrayFromIter(bson_iter_t* it, int depth);

Error TooDeep() {
  return Error("document nested deeper than " + std::to_string(kMaxBsonDepth) + " levels",
               ErrorKind::kInvalidArgument);
}

Error UnsupportedType(bson_type_t t, std::string_view key) {
  return Error("unsupported BSON element type 0x" + HexByte(static_cast<unsigned>(t)) +
                   " in member \"" + std::string(key) + "\"",
               ErrorKind::kInvalidArgument);
}

}  // namespace

// The key goes to libbson with its length, as a string_view need not end in a NUL.
void AppendValue(bson_t* out, std::string_view key, const Value& v) {
  const char* k = key.data();
  int kl = static_cast<int>(key.size());
  switch (v.type()) {
    case Type::kNull:
      bson_append_null(out, k, kl);
      break;
    case Type::kBool:
      bson_append_bool(out, k, kl, v.AsBool());
      break;
    case Type::kInt32:
      bson_append_int32(out, k, kl, v.AsInt32());
      break;
    case Type::kInt64:
      bson_append_int64(out, k, kl, v.AsInt64());
      break;
    case Type::kDouble:
      bson_append_double(out, k, kl, v.AsDoubleExact());
      break;
    case Type::kString:
      bson_append_utf8(out, k, kl, v.AsString().data(), static_cast<int>(v.AsString().size()));
      break;
    case Type::kDocument: {
      // Until the end call the child writes into the buffer of `out`, so nothing may be appended
      // to `out` itself in between.
      bson_t child;
      bson_append_document_begin(out, k, kl, &child);
      AppendDocument(&child, v.AsDocument());
      bson_append_document_end(out, &child);
      break;
    }
    case Type::kArray:
      AppendArray(out, key, v.AsArray());
      break;
    case Type::kObjectId: {
      bson_oid_t oid;
      std::copy(v.AsObjectId().Bytes().begin(), v.AsObjectId().Bytes().end(), oid.bytes);
      bson_append_oid(out, k, kl, &oid);
      break;
    }
    case Type::kDateTime:
      bson_append_date_time(out, k, kl, v.AsDateTime().millis);
      break;
    case Type::kBinary: {
      const auto& b = v.AsBinary();
      bson_append_binary(out, k, kl, static_cast<bson_subtype_t>(b.subtype),
                         reinterpret_cast<const std::uint8_t*>(b.data.data()),
                         static_cast<std::uint32_t>(b.data.size()));
      break;
    }
    case Type::kRegex: {
      const auto& r = v.AsRegex();
      bson_append_regex_w_len(out, k, kl, r.pattern.c_str(), static_cast<int>(r.pattern.size()),
                              r.options.c_str());
      break;
    }
  }
}

void AppendDocument(bson_t* out, const Document& doc) {
  for (const auto& f : doc) AppendValue(out, f.key, f.value);
}

// bson_init overwrites `out` without releasing anything, so it must not hold a live document.
// Afterwards the caller has to destroy it.
void ToBson(const Document& doc, bson_t* out) {
  bson_init(out);
  AppendDocument(out, doc);
}

Result<Value> ValueFromIter(const bson_iter_t* it) { return ValueAt(it, 1); }

namespace {

// `depth` counts the documents and arrays around the element.
Result<Value> ValueAt(const bson_iter_t* cit, int depth) {
  bson_iter_t it = *cit;
  switch (bson_iter_type(&it)) {
    // An undefined element has no Value of its own; it reads as null and would be written back as
    // null.
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
      return Value();
    case BSON_TYPE_BOOL:
      return Value(bson_iter_bool(&it));
    case BSON_TYPE_INT32:
      return Value(static_cast<std::int32_t>(bson_iter_int32(&it)));
    case BSON_TYPE_INT64:
      return Value(static_cast<std::int64_t>(bson_iter_int64(&it)));
    case BSON_TYPE_DOUBLE:
      return Value(bson_iter_double(&it));
    case BSON_TYPE_UTF8: {
      std::uint32_t len = 0;
      // The length is passed on because a BSON string may contain NUL bytes, at which a C string
      // would stop.
      const char* s = bson_iter_utf8(&it, &len);
      return Value(std::string(s, len));
    }
    case BSON_TYPE_DOCUMENT: {
      bson_iter_t child;
      // The outermost document is level 1 and its elements arrive with depth 1. Elements at depth
      // 256 can still be plain values, but a container among them would be level 257 and is
      // refused before it is opened.
      if (depth >= kMaxBsonDepth) return std::unexpected(TooDeep());
      if (!bson_iter_recurse(&it, &child))
        return Fail("corrupt BSON document", ErrorKind::kInvalidArgument);
      auto d = DocumentFromIter(&child, depth + 1);
      if (!d) return std::unexpected(d.error());
      return Value(std::move(*d));
    }
    case BSON_TYPE_ARRAY: {
      bson_iter_t child;
      if (depth >= kMaxBsonDepth) return std::unexpected(TooDeep());
      if (!bson_iter_recurse(&it, &child))
        return Fail("corrupt BSON array", ErrorKind::kInvalidArgument);
      auto a = ArrayFromIter(&child, depth + 1);
      if (!a) return std::unexpected(a.error());
      return Value(std::move(*a));
    }
    case BSON_TYPE_OID: {
      std::array<std::uint8_t, 12> bytes{};
      const bson_oid_t* oid = bson_iter_oid(&it);
      std::copy(oid->bytes, oid->bytes + 12, bytes.begin());
      return Value(ObjectId::FromBytes(bytes));
    }
    case BSON_TYPE_DATE_TIME:
      return Value(DateTime{bson_iter_date_time(&it)});
    case BSON_TYPE_BINARY: {
      bson_subtype_t sub;
      std::uint32_t len = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_binary(&it, &sub, &len, &data);
      return Value(Binary{static_cast<std::uint8_t>(sub),
                          std::string(reinterpret_cast<const char*>(data), len)});
    }
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(&it, &options);
      return Value(Regex{pattern ? pattern : "", CanonicalRegexOptions(options ? options : "")});
    }
    // The deprecated symbol type becomes a plain string, and writing it back stores a string.
    case BSON_TYPE_SYMBOL: {
      std::uint32_t len = 0;
      const char* s = bson_iter_symbol(&it, &len);
      return Value(std::string(s, len));
    }
    default:
      // Timestamps and decimal128 numbers are among those that end here. The error travels up
      // through each enclosing level, so one such element fails the whole decode and is not
      // skipped.
      return std::unexpected(UnsupportedType(bson_iter_type(&it), bson_iter_key(&it)));
  }
}

// The depth is handed on unchanged, since ValueAt adds a level when it opens a container. The
// first element that fails discards what has been gathered so far.
Result<Document> DocumentFromIter(bson_iter_t* it, int depth) {
  Document doc;
  while (bson_iter_next(it)) {
    auto v = ValueAt(it, depth);
    if (!v) return std::unexpected(v.error());
    doc.Append(std::string(bson_iter_key(it), bson_iter_key_len(it)), std::move(*v));
  }
  return doc;
}

Result<Array> ArrayFromIter(bson_iter_t* it, int depth) {
  Array arr;
  // The stored keys are ignored: elements keep the order of the bytes, whatever index each one is
  // labelled with.
  while (bson_iter_next(it)) {
    auto v = ValueAt(it, depth);
    if (!v) return std::unexpected(v.error());
    arr.push_back(std::move(*v));
  }
  return arr;
}

// The iterator points into `bytes` without copying them, so they have to outlive it.
bool InitIter(bson_iter_t* it, std::string_view bytes) {
  return bson_iter_init_from_data(it, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
}

}  // namespace

Result<Document> FromBson(const bson_t* b) {
  bson_iter_t it;
  if (!bson_iter_init(&it, b)) return Fail("corrupt BSON document", ErrorKind::kInvalidArgument);
  return DocumentFromIter(&it, 1);
}

std::string EncodeBson(const Document& doc) {
  BsonHolder b(doc);
  return std::string(reinterpret_cast<const char*>(bson_get_data(b.get())), b.get()->len);
}

Result<Document> DecodeBson(std::string_view bytes) {
  bson_iter_t it;
  if (!InitIter(&it, bytes)) return Fail("corrupt BSON document", ErrorKind::kInvalidArgument);
  return DocumentFromIter(&it, 1);
}

namespace {

// A few member names, most other names told apart from them by their length alone (the
// documents walked have hundreds of members for each one asked for).
class MemberNames {
 public:
  explicit MemberNames(const std::vector<std::string>& names) : names_(names) {
    for (const auto& n : names) lengths_ |= Bit(n.size());
  }
  // A clear bit proves that no name has this length; a set one only allows it, so the names are
  // then compared. With "id" and "name" bits 2 and 4 are set, and "total", of length 5, is turned
  // away without a comparison.
  bool Has(std::string_view key) const {
    return (lengths_ & Bit(key.size())) != 0 &&
           std::find(names_.begin(), names_.end(), key) != names_.end();
  }

 private:
  static std::uint64_t Bit(std::size_t length) {
    // Lengths from 63 up share the last bit, which also keeps the shift within the 64 bits of the
    // mask.
    return std::uint64_t{1} << std::min<std::size_t>(length, 63);
  }
  // A reference, so the list must outlive this object.
  const std::vector<std::string>& names_;
  std::uint64_t lengths_ = 0;
};

}  // namespace

Result<Document> DecodeBsonMembers(std::string_view bytes, const std::vector<std::string>& names) {
  auto view = BsonView::Of(bytes);
  if (!view) return std::unexpected(view.error());
  const MemberNames wanted(names);
  Document doc;
  doc.reserve(names.size());
  // Goes on to the end of the walk even when each name has been seen, so a name repeated in the
  // bytes is appended again. Members arrive in the document's order, not in that of `names`.
  while (view->Next()) {
    if (!wanted.Has(view->key())) continue;
    auto v = view->ToValue();
    if (!v) return std::unexpected(v.error());
    doc.Append(std::string(view->key()), std::move(*v));
  }
  return doc;
}

Result<Document> DecodeFirstBsonMembers(std::string_view bytes,
                                        const std::vector<std::string>& names) {
  auto view = BsonView::Of(bytes);
  if (!view) return std::unexpected(view.error());
  const MemberNames wanted(names);
  std::size_t left = 0;  // the names not found yet, each counted once
  // A name counts only if its first occurrence is at its own index. For "a", "b", "a" the third
  // search stops at index 0 instead of 2, so left becomes 2. Counting the repeat would keep left
  // above zero and the walk below from stopping early.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) ==
        names.begin() + static_cast<std::ptrdiff_t>(i)) {
      ++left;
    }
  }
  Document doc;
  doc.reserve(left);
  // Testing left first ends the walk right after the last wanted member, so the bytes behind it
  // are neither read nor checked.
  while (left > 0 && view->Next()) {
    // Has lets the first of several members with one name win and keeps left from being lowered
    // twice for it.
    if (!wanted.Has(view->key()) || doc.Has(view->key())) continue;
    auto v = view->ToValue();
    if (!v) return std::unexpected(v.error());
    doc.Append(std::string(view->key()), std::move(*v));
    --left;
  }
  return doc;
}

// ---- BsonView ------------------------------------------------------------------------

namespace {

std::uint32_t ReadLength(const char* at) {
  std::uint32_t n;
  // Copied because a length can lie at any offset, where reading it through an integer pointer
  // would need alignment.
  std::memcpy(&n, at, 4);
  return n;  // little-endian, as the hosts we build for
}

// The length of a document or array held at `at` with `room` bytes up to where its container
// ends, or 0 when it does not fit or does not end as one does.
std::uint32_t NestedLength(const char* at, std::uint32_t room) {
  // The smallest document is 5 bytes, its length and the closing NUL, so 0 cannot be mistaken for
  // a real length. Only this frame is checked here, not the members inside.
  if (room < 5) return 0;
  const std::uint32_t n = ReadLength(at);
  if (n < 5 || n > room || at[n - 1] != 0) return 0;
  return n;
}

// The length of a string value (length, bytes, NUL) at `at`, or 0.
std::uint32_t StringLength(const char* at, std::uint32_t room) {
  // The stored length counts the NUL but not itself: "hi" is stored with 3 and gives 7, and an
  // empty string is stored with 1. Comparing n with room - 4 avoids the sum n + 4, which could
  // wrap around for a huge n.
  if (room < 4) return 0;
  const std::uint32_t n = ReadLength(at);
  if (n < 1 || n > room - 4 || at[4 + n - 1] != 0) return 0;
  return 4 + n;
}

}  // namespace

// Checks the outer frame alone: the stored length must equal the size given, and the last byte
// must be NUL. The members are checked one at a time as the walk reaches them. The view points
// into `bytes`, which must outlive it and the views taken from it.
Result<BsonView> BsonView::Of(std::string_view bytes) {
  if (bytes.size() < 5 || bytes.size() > UINT32_MAX || ReadLength(bytes.data()) != bytes.size() ||
      bytes.back() != 0) {
    return Fail("corrupt BSON document", ErrorKind::kInvalidArgument);
  }
  BsonView view;
  view.doc_ = bytes.data();
  view.size_ = static_cast<std::uint32_t>(bytes.size());
  return view;
}

// Reads the type byte, the key up to its NUL and the extent of the value, and stands on the member
// only after it has proved to fit. It returns false both at the end and on a broken member; in
// either case next_ is left at the end, so calling again gives false too.
bool BsonView::NextOfAnyType() {
  // The last byte ends the document: members lie before it.
  const std::uint32_t end = size_ - 1;
  if (next_ >= end) return false;
  const std::uint32_t at = next_;
  next_ = end;  // unless the member turns out whole
  const auto type = static_cast<std::uint8_t>(doc_[at]);
  if (type == 0) return false;
  const char* key = doc_ + at + 1;
  const void* nul = std::memchr(key, 0, end - (at + 1));
  if (!nul) return false;
  const auto key_size = static_cast<std::uint32_t>(static_cast<const char*>(nul) - key);
  // In a 12-byte document holding the int32 member "a", the member starts at 4 and end is 11. The
  // key has one byte, so the value starts at 7 and room is 4, just what an int32 takes. A null
  // member may have a room of 0.
  const std::uint32_t value = at + 1 + key_size + 1;
  const char* v = doc_ + value;
  const std::uint32_t room = value <= end ? end - value : 0;
  std::uint32_t n = 0;
  // Fixed sizes are measured against room after the switch. Cases that read bytes of the value to
  // find its size must check room before they do so.
  switch (type) {
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_DATE_TIME:
    case BSON_TYPE_TIMESTAMP:
    case BSON_TYPE_INT64:
      n = 8;
      break;
    case BSON_TYPE_INT32:
      n = 4;
      break;
    case BSON_TYPE_OID:
      n = 12;
      break;
    case BSON_TYPE_DECIMAL128:
      n = 16;
      break;
    case BSON_TYPE_BOOL:
      // A byte other than 0 or 1 is refused as malformed.
      if (room < 1 || (v[0] != 0 && v[0] != 1)) return false;
      n = 1;
      break;
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
    case BSON_TYPE_MAXKEY:
    case BSON_TYPE_MINKEY:
      break;
    case BSON_TYPE_UTF8:
    case BSON_TYPE_CODE:
    case BSON_TYPE_SYMBOL:
      n = StringLength(v, room);
      if (n == 0) return false;
      break;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
      n = NestedLength(v, room);
      if (n == 0) return false;
      break;
    case BSON_TYPE_BINARY: {
      if (room < 5) return false;
      const std::uint32_t data = ReadLength(v);
      // Four bytes of length and one of subtype come before the data, hence the 5. The check above
      // keeps the subtraction from wrapping.
      if (data > room - 5) return false;
      // This old subtype repeats the length inside the data, where it must be 4 less: 10 bytes
      // outside go with 6 inside. Testing data < 4 first keeps the inner read within the value.
      if (static_cast<std::uint8_t>(v[4]) == BSON_SUBTYPE_BINARY_DEPRECATED &&
          (data < 4 || ReadLength(v + 5) != data - 4)) {
        return false;
      }
      n = 5 + data;
      break;
    }
    case BSON_TYPE_REGEX: {
      // Two NUL-terminated strings follow each other. For pattern "ab" with option "i", pattern is
      // 3 and n is 5, both NULs counted.
      const void* pattern_end = std::memchr(v, 0, room);
      if (!pattern_end) return false;
      const auto pattern =
          static_cast<std::uint32_t>(static_cast<const char*>(pattern_end) - v) + 1;
      const void* options_end = std::memchr(v + pattern, 0, room - pattern);
      if (!options_end) return false;
      n = static_cast<std::uint32_t>(static_cast<const char*>(options_end) - v) + 1;
      break;
    }
    case BSON_TYPE_DBPOINTER:
      n = StringLength(v, room);
      // A string is followed by a 12-byte object id. StringLength never returns more than room, so
      // room - n cannot wrap.
      if (n == 0 || room - n < 12) return false;
      n += 12;
      break;
    case BSON_TYPE_CODEWSCOPE: {
      if (room < 4) return false;
      n = ReadLength(v);
      // The length covers itself, a string of at least 5 bytes and a document of at least 5, which
      // makes 14. What lies inside is not examined.
      if (n < 14 || n > room) return false;
      break;
    }
    default:
      return false;
  }
  if (n > room) return false;
  return StandAt(at, value, type, std::string_view(key, key_size), n);
}

// Builds a new document from the wanted members' bytes, in their old order and without making
// values of them. When none is found the result is the empty document of 5 bytes.
Result<std::string> KeepBsonMembers(std::string_view bytes, const std::vector<std::string>& names) {
  auto view = BsonView::Of(bytes);
  if (!view) return std::unexpected(view.error());
  const MemberNames wanted(names);
  std::string out(4, '\0');  // the length, written at the end
  while (view->Next()) {
    if (wanted.Has(view->key())) out += view->bytes();
  }
  out.push_back('\0');
  // Taken after the closing NUL is added, because a BSON length counts both itself and that byte.
  const auto size = static_cast<std::uint32_t>(out.size());
  std::memcpy(out.data(), &size, 4);  // little-endian, as ReadLength reads it
  return out;
}

// ---- member sets ---------------------------------------------------------------------

BsonMemberNames::BsonMemberNames(const std::vector<std::string>& first,
                                 const std::vector<std::string>& second) {
  std::vector<std::pair<std::string, unsigned>> marked;
  for (const auto& n : first) marked.emplace_back(n, kFirst);
  for (const auto& n : second) marked.emplace_back(n, kSecond);
  // Sorting by length and then by text puts equal names side by side, to be merged, and names of
  // one length in one run, to be found through a slot. From "id", "name" and "name", "ts" come id,
  // ts, name, the last with both marks; slot 2 starts at 0 with count 2, slot 4 at 2 with count 1.
  std::sort(marked.begin(), marked.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  for (auto& [name, mark] : marked) {
    // Compared with names_.back(), since the previous entry of marked has already been moved from.
    if (!names_.empty() && names_.back() == name) {
      marks_.back() |= static_cast<std::uint8_t>(mark);
      continue;
    }
    names_.push_back(std::move(name));
    marks_.push_back(static_cast<std::uint8_t>(mark));
  }
  // Stays at the end when there are no long names, so the scan for them in Marks finds nothing to
  // do.
  long_from_ = names_.size();
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::size_t n = names_[i].size();
    // Names are sorted by length, so all from here on are long and the loop can stop. A short
    // length serves as a shift count below, so kShort must not exceed 64.
    if (n >= kShort) {
      long_from_ = i;
      break;
    }
    if (slots_[n].count == 0) slots_[n].first = static_cast<std::uint16_t>(i);
    ++slots_[n].count;
    lengths_ |= std::uint64_t{1} << n;
  }
}

// Returns 0 for a name in neither list. Long keys are compared with each long name in turn; short
// ones are first tested against the length mask and then only against names of their own length.
unsigned BsonMemberNames::Marks(std::string_view key) const {
  const std::size_t n = key.size();
  if (n >= kShort) {
    for (std::size_t i = long_from_; i < names_.size(); ++i) {
      if (names_[i] == key) return marks_[i];
    }
    return 0;
  }
  if ((lengths_ & (std::uint64_t{1} << n)) == 0) return 0;
  const Slot slot = slots_[n];
  // The test for n == 0 has to come first, as an empty key has no first byte to read. The one name
  // a slot for length 0 can hold is the empty one.
  for (std::size_t i = slot.first; i < std::size_t{slot.first} + slot.count; ++i) {
    // The first byte tells most names of one length apart without a call.
    if (n == 0 || (names_[i][0] == key[0] && std::memcmp(names_[i].data(), key.data(), n) == 0)) {
      return marks_[i];
    }
  }
  return 0;
}

// A single walk serves both results, and a name in both lists goes to both. `decoded` is added to
// while `kept` is replaced. When a value fails to decode, `decoded` keeps what was added before
// and `kept` still lacks its length and closing NUL, so neither is to be used after an error.
Status SplitBsonMembers(std::string_view bytes, const BsonMemberNames& names, Document& decoded,
                        std::string& kept) {
  auto view = BsonView::Of(bytes);
  if (!view) return std::unexpected(view.error());
  kept.assign(4, '\0');  // the length, written at the end
  while (view->Next()) {
    const std::string_view key = view->key();
    const unsigned marks = names.Marks(key);
    if (marks == 0) continue;
    if (marks & BsonMemberNames::kFirst) {
      auto v = view->ToValue();
      if (!v) return std::unexpected(v.error());
      decoded.Append(std::string(key), std::move(*v));
    }
    if (marks & BsonMemberNames::kSecond) kept += view->bytes();
  }
  kept.push_back('\0');
  const auto size = static_cast<std::uint32_t>(kept.size());
  std::memcpy(kept.data(), &size, 4);  // little-endian, as ReadLength reads it
  return Ok();
}

// The stored length includes the NUL, which the 1 takes off; the walk has refused a length of 0,
// so this cannot wrap. Other types give an empty view, the same as an empty string does. The
// result points into the document's bytes.
std::string_view BsonView::String() const {
  if (type_ != BSON_TYPE_UTF8 && type_ != BSON_TYPE_SYMBOL) return {};
  return {doc_ + value_ + 4, ReadLength(doc_ + value_) - 1};
}

Result<Value> BsonView::ToValue() const {
  bson_iter_t it;
  if (!bson_iter_init_from_data_at_offset(&it, reinterpret_cast<const std::uint8_t*>(doc_), size_,
                                          at_, static_cast<std::uint32_t>(key_.size()))) {
    return Fail("corrupt BSON document", ErrorKind::kInvalidArgument);
  }
  // Passing on the view's own depth makes the limit count from the outermost document, even for a
  // member reached through several calls of Children.
  return ValueAt(&it, depth_);
}

// The child view shares the parent's bytes and copies nothing. It starts one level deeper, so
// walking down by views meets the same limit as decoding does.
Result<BsonView> BsonView::Children() const {
  if (depth_ >= kMaxBsonDepth) return std::unexpected(TooDeep());
  if (type_ != BSON_TYPE_DOCUMENT && type_ != BSON_TYPE_ARRAY) {
    return Fail("corrupt BSON document", ErrorKind::kInvalidArgument);
  }
  BsonView child;
  child.doc_ = doc_ + value_;
  child.size_ = ReadLength(child.doc_);  // checked when the member was read
  child.depth_ = depth_ + 1;
  return child;
}

}  // namespace orv::platform::docstore
