#include "platform/docstore/bson.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "platform/docstore/bson_interop.hpp"
#include "platform/docstore/bson_view.hpp"

namespace orv::platform::docstore {
namespace {

// The options of a regular expression as the BSON writer stores them: the known flags only,
// each once, in alphabetical order. Decoding gives the same form, so that what is read is what
// writing it back would store.
std::string CanonicalRegexOptions(std::string_view options) {
  std::string out;
  for (char flag : std::string_view("ilmsux")) {
    if (options.find(flag) != std::string_view::npos) out.push_back(flag);
  }
  return out;
}

std::string HexByte(unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {kHex[(v >> 4) & 15], kHex[v & 15]};
}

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
      const char* s = bson_iter_utf8(&it, &len);
      return Value(std::string(s, len));
    }
    case BSON_TYPE_DOCUMENT: {
      bson_iter_t child;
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
    case BSON_TYPE_SYMBOL: {
      std::uint32_t len = 0;
      const char* s = bson_iter_symbol(&it, &len);
      return Value(std::string(s, len));
    }
    default:
      return std::unexpected(UnsupportedType(bson_iter_type(&it), bson_iter_key(&it)));
  }
}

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
  while (bson_iter_next(it)) {
    auto v = ValueAt(it, depth);
    if (!v) return std::unexpected(v.error());
    arr.push_back(std::move(*v));
  }
  return arr;
}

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

Result<Document> DecodeBsonMembers(std::string_view bytes, const std::vector<std::string>& names) {
  bson_iter_t it;
  if (!InitIter(&it, bytes)) return Fail("corrupt BSON document", ErrorKind::kInvalidArgument);
  Document doc;
  while (bson_iter_next(&it)) {
    std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
    if (std::find(names.begin(), names.end(), key) == names.end()) continue;
    auto v = ValueFromIter(&it);
    if (!v) return std::unexpected(v.error());
    doc.Append(std::string(key), std::move(*v));
  }
  return doc;
}

// ---- BsonView ------------------------------------------------------------------------

namespace {

static_assert(sizeof(bson_iter_t) <= 128 && alignof(bson_iter_t) <= 128);

bson_iter_t* Iter(unsigned char* storage) { return reinterpret_cast<bson_iter_t*>(storage); }
const bson_iter_t* Iter(const unsigned char* storage) {
  return reinterpret_cast<const bson_iter_t*>(storage);
}

}  // namespace

Result<BsonView> BsonView::Of(std::string_view bytes) {
  BsonView view;
  if (!InitIter(new (view.iter_) bson_iter_t, bytes)) {
    return Fail("corrupt BSON document", ErrorKind::kInvalidArgument);
  }
  return view;
}

bool BsonView::Next() { return bson_iter_next(Iter(iter_)); }

std::string_view BsonView::key() const {
  return {bson_iter_key(Iter(iter_)), bson_iter_key_len(Iter(iter_))};
}

Type BsonView::type() const {
  switch (bson_iter_type(Iter(iter_))) {
    case BSON_TYPE_BOOL:
      return Type::kBool;
    case BSON_TYPE_INT32:
      return Type::kInt32;
    case BSON_TYPE_INT64:
      return Type::kInt64;
    case BSON_TYPE_DOUBLE:
      return Type::kDouble;
    case BSON_TYPE_UTF8:
    case BSON_TYPE_SYMBOL:
      return Type::kString;
    case BSON_TYPE_DOCUMENT:
      return Type::kDocument;
    case BSON_TYPE_ARRAY:
      return Type::kArray;
    case BSON_TYPE_OID:
      return Type::kObjectId;
    case BSON_TYPE_DATE_TIME:
      return Type::kDateTime;
    case BSON_TYPE_BINARY:
      return Type::kBinary;
    case BSON_TYPE_REGEX:
      return Type::kRegex;
    default:
      return Type::kNull;
  }
}

bool BsonView::Supported() const {
  const auto t = bson_iter_type(Iter(iter_));
  return t == BSON_TYPE_NULL || t == BSON_TYPE_UNDEFINED || type() != Type::kNull;
}

std::string_view BsonView::String() const {
  std::uint32_t len = 0;
  const bson_iter_t* it = Iter(iter_);
  const char* s = bson_iter_type(it) == BSON_TYPE_SYMBOL ? bson_iter_symbol(it, &len)
                                                         : bson_iter_utf8(it, &len);
  return s ? std::string_view(s, len) : std::string_view();
}

Result<Value> BsonView::ToValue() const { return ValueAt(Iter(iter_), depth_); }

Result<BsonView> BsonView::Children() const {
  const bool array = bson_iter_type(Iter(iter_)) == BSON_TYPE_ARRAY;
  if (depth_ >= kMaxBsonDepth) return std::unexpected(TooDeep());
  BsonView child;
  child.depth_ = depth_ + 1;
  if (!bson_iter_recurse(Iter(iter_), new (child.iter_) bson_iter_t)) {
    return Fail(array ? "corrupt BSON array" : "corrupt BSON document",
                ErrorKind::kInvalidArgument);
  }
  return child;
}

}  // namespace orv::platform::docstore
