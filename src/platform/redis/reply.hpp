#pragma once
// A Redis reply as the rest of the code sees it (RESP2 types).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::redis {

struct Reply;
// A command and its arguments, e.g. {"SET", "k", "v", "EX", "60"}.
using Command = std::vector<std::string>;

struct Reply {
  enum class Type : std::uint8_t { Nil, Status, Error, Integer, String, Array };

  Type type = Type::Nil;
  std::int64_t integer = 0;
  std::string str;              // Status, Error and String payloads
  std::vector<Reply> elements;  // Array members

  static Reply Nil() { return {}; }
  static Reply MakeStatus(std::string s) { return Make(Type::Status, std::move(s)); }
  static Reply MakeError(std::string s) { return Make(Type::Error, std::move(s)); }
  static Reply MakeString(std::string s) { return Make(Type::String, std::move(s)); }
  static Reply MakeInteger(std::int64_t v) {
    Reply r;
    r.type = Type::Integer;
    r.integer = v;
    return r;
  }
  static Reply MakeArray(std::vector<Reply> items) {
    Reply r;
    r.type = Type::Array;
    r.elements = std::move(items);
    return r;
  }

  bool IsNil() const { return type == Type::Nil; }
  bool IsError() const { return type == Type::Error; }
  bool IsArray() const { return type == Type::Array; }
  bool IsString() const { return type == Type::String || type == Type::Status; }
  bool IsInteger() const { return type == Type::Integer; }

  // Readable form for messages and test failures, e.g. ["a", 1, (nil)].
  std::string Describe() const;

  friend bool operator==(const Reply&, const Reply&) = default;

 private:
  static Reply Make(Type t, std::string s) {
    Reply r;
    r.type = t;
    r.str = std::move(s);
    return r;
  }
};

}  // namespace orv::platform::redis
