#pragma once
// Lists and maps that keep "never set" apart from "set and empty".
//
//   NullableList<std::string> tags;          // never set: JSON null, stored null
//   tags.MarkSet();                          // set and empty: JSON [], stored []
//   tags.push_back("a");                     // a list with members is always set
//
// They are a std::vector / std::map with one flag more, so callers use them as the container
// they are. Decoding null (or a missing member) gives a list that is not set; decoding [] or {}
// gives one that is set. OmitEmpty leaves both out, as it does for any empty list.
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/record/json.hpp"

namespace orv::record {

template <class T>
class NullableList : public std::vector<T> {
 public:
  using Base = std::vector<T>;
  using Base::Base;
  NullableList() = default;
  NullableList(std::initializer_list<T> items) : Base(items), set_(true) {}
  explicit NullableList(Base items) : Base(std::move(items)), set_(true) {}

  // An empty list that is set (written as []).
  static NullableList Empty() {
    NullableList l;
    l.set_ = true;
    return l;
  }

  bool IsNull() const { return this->empty() && !set_; }
  void MarkSet() { set_ = true; }
  void SetNull() {
    this->clear();
    set_ = false;
  }

 private:
  bool set_ = false;
};

template <class T>
class NullableMap : public std::map<std::string, T> {
 public:
  using Base = std::map<std::string, T>;
  using Base::Base;
  NullableMap() = default;
  NullableMap(std::initializer_list<typename Base::value_type> items) : Base(items), set_(true) {}
  explicit NullableMap(Base items) : Base(std::move(items)), set_(true) {}

  // An empty map that is set (written as {}).
  static NullableMap Empty() {
    NullableMap m;
    m.set_ = true;
    return m;
  }

  bool IsNull() const { return this->empty() && !set_; }
  void MarkSet() { set_ = true; }
  void SetNull() {
    this->clear();
    set_ = false;
  }

 private:
  bool set_ = false;
};

template <class T>
struct JsonCodec<NullableList<T>> {
  static void Encode(std::string& out, const NullableList<T>& v) {
    if (v.IsNull())
      out.append("null", 4);
    else
      JsonCodec<std::vector<T>>::Encode(out, v);
  }
  static Json Tree(const NullableList<T>& v) {
    return v.IsNull() ? Json() : JsonCodec<std::vector<T>>::Tree(v);
  }
  static Status Decode(const Json& j, NullableList<T>& v, std::string_view where) {
    if (j.is_null()) {
      v.SetNull();
      return {};
    }
    auto s = JsonCodec<std::vector<T>>::Decode(j, v, where);
    if (j.is_array()) v.MarkSet();
    return s;
  }
  static bool IsEmpty(const NullableList<T>& v) { return v.empty(); }
};

template <class T>
struct JsonCodec<NullableMap<T>> {
  static void Encode(std::string& out, const NullableMap<T>& v) {
    if (v.IsNull())
      out.append("null", 4);
    else
      JsonCodec<std::map<std::string, T>>::Encode(out, v);
  }
  static Json Tree(const NullableMap<T>& v) {
    return v.IsNull() ? Json() : JsonCodec<std::map<std::string, T>>::Tree(v);
  }
  static Status Decode(const Json& j, NullableMap<T>& v, std::string_view where) {
    if (j.is_null()) {
      v.SetNull();
      return {};
    }
    auto s = JsonCodec<std::map<std::string, T>>::Decode(j, v, where);
    if (j.is_object()) v.MarkSet();
    return s;
  }
  static bool IsEmpty(const NullableMap<T>& v) { return v.empty(); }
};

}  // namespace orv::record
