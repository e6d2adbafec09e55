#pragma once
// The document type callers of the store work with: an ordered list of named values, the
// same shape BSON has. Values follow the store's canonical type order when compared.
//
//   Document doc{{"name", "orders"}, {"hits", std::int64_t{3}}};
//   doc.Set("tags", Array{"a", "b"});
//   if (const Value* v = doc.Get("hits")) ...
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/record/object_id.hpp"

namespace orv::platform::docstore {

using ObjectId = orv::record::ObjectId;

class Value;
struct Field;
using Array = std::vector<Value>;

// Milliseconds since the Unix epoch, UTC: the store's date type.
struct DateTime {
  std::int64_t millis = 0;
  bool operator==(const DateTime&) const = default;
};

struct Binary {
  std::uint8_t subtype = 0;
  std::string data;
  bool operator==(const Binary&) const = default;
};

struct Regex {
  std::string pattern;
  std::string options;
  bool operator==(const Regex&) const = default;
};

struct Null {
  bool operator==(const Null&) const = default;
};

class Document {
 public:
  Document() = default;
  Document(std::initializer_list<Field> fields);
  // Special members are defined below Field: clang instantiates them where they are declared.
  Document(const Document&);
  Document(Document&&) noexcept;
  Document& operator=(const Document&);
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The value of a top-level member, or nullptr.
  const Value* Get(std::string_view key) const;
  Value* GetMutable(std::string_view key);
  bool Has(std::string_view key) const { return Get(key) != nullptr; }
  // Replaces the member's value in place, or appends the member.
  void Set(std::string_view key, Value value);
  // Appends without looking for an existing member (the caller knows it is new).
  void Append(std::string key, Value value);
  bool Erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  std::vector<Field>::const_iterator begin() const;
  std::vector<Field>::const_iterator end() const;
  std::vector<Field>::iterator begin();
  std::vector<Field>::iterator end();
  const Field& front() const;

  // Members equal in order, names and values (BSON equality, numbers by value).
  bool operator==(const Document& other) const;

 private:
  std::vector<Field> fields_;
};

enum class Type {
  kNull,
  kBool,
  kInt32,
  kInt64,
  kDouble,
  kString,
  kDocument,
  kArray,
  kObjectId,
  kDateTime,
  kBinary,
  kRegex,
};

class Value {
 public:
  using Storage = std::variant<Null, bool, std::int32_t, std::int64_t, double, std::string,
                               Document, Array, ObjectId, DateTime, Binary, Regex>;

  Value() = default;
  Value(Null) {}
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(std::int32_t i) : v_(i) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Document d) : v_(std::move(d)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(ObjectId id) : v_(id) {}
  Value(DateTime t) : v_(t) {}
  Value(Binary b) : v_(std::move(b)) {}
  Value(Regex r) : v_(std::move(r)) {}
  // Other integer types are deliberately not accepted: say int32 or int64.
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int32_t> &&
           !std::is_same_v<T, std::int64_t>) Value(T)
  = delete;

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::kNull; }
  bool IsNumber() const {
    auto t = type();
    return t == Type::kInt32 || t == Type::kInt64 || t == Type::kDouble;
  }
  bool IsString() const { return type() == Type::kString; }
  bool IsDocument() const { return type() == Type::kDocument; }
  bool IsArray() const { return type() == Type::kArray; }

  bool AsBool() const { return std::get<bool>(v_); }
  std::int32_t AsInt32() const { return std::get<std::int32_t>(v_); }
  std::int64_t AsInt64() const { return std::get<std::int64_t>(v_); }
  double AsDoubleExact() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const Document& AsDocument() const { return std::get<Document>(v_); }
  Document& AsDocument() { return std::get<Document>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  const ObjectId& AsObjectId() const { return std::get<ObjectId>(v_); }
  DateTime AsDateTime() const { return std::get<DateTime>(v_); }
  const Binary& AsBinary() const { return std::get<Binary>(v_); }
  const Regex& AsRegex() const { return std::get<Regex>(v_); }

  // Any number as a double / as an integer (doubles truncated); 0 for non-numbers.
  double AsDouble() const;
  std::int64_t AsInteger() const;
  // The usual truthiness of the aggregation language: false, null, missing and 0 are false.
  bool Truthy() const;

  const Storage& storage() const { return v_; }

  // Numbers compare by value (1 == 1.0 == NumberLong(1)); other types by type and content.
  bool operator==(const Value& other) const;

 private:
  Storage v_;
};

struct Field {
  std::string key;
  Value value;
};

inline Document::Document(const Document&) = default;
inline Document::Document(Document&&) noexcept = default;
inline Document& Document::operator=(const Document&) = default;
inline Document& Document::operator=(Document&&) noexcept = default;
inline Document::~Document() = default;
inline std::size_t Document::size() const { return fields_.size(); }
inline bool Document::empty() const { return fields_.empty(); }
inline void Document::reserve(std::size_t n) { fields_.reserve(n); }

// Name of a type as error messages write it ("string", "object", "array", ...).
std::string_view TypeName(Type t);

// Canonical order of type groups: null < numbers < strings < documents < arrays < binary <
// object ids < booleans < dates < regular expressions.
int CanonicalTypeRank(Type t);

// Total order of values as the store sorts and compares them: by canonical type group,
// then by content (numbers by value, documents member by member, arrays element by element).
int Compare(const Value& a, const Value& b);
int CompareDocuments(const Document& a, const Document& b);

// Relaxed extended JSON, for logs and error messages (not for storage).
std::string ToExtendedJson(const Value& v);
std::string ToExtendedJson(const Document& d);

}  // namespace orv::platform::docstore
