#include "platform/docstore/sqlite/pushdown.hpp"

#include "platform/docstore/query/keys.hpp"
#include "platform/docstore/sqlite/db.hpp"

namespace orv::platform::docstore::sqlite {

std::string KeyExpression(std::string_view path) {
  return "orv_key(doc, " + QuoteLiteral(path) + ")";
}

namespace {

// Range bounds keep to the value's type group, as query comparisons do.
bool RangeComparable(const Value& v) {
  return KeyComparable(v) && !v.IsDocument() &&
         !(v.type() == Type::kDouble && v.AsDouble() != v.AsDouble());
}

// A member's value that holds operators ({"$gt": 1}) rather than a value to equal.
bool HasOperators(const Value& v) {
  return v.IsDocument() && !v.AsDocument().empty() && !v.AsDocument().front().key.empty() &&
         v.AsDocument().front().key[0] == '$';
}

bool SimplePath(const std::string& path) {
  if (path.empty() || path[0] == '$') return false;
  return path.find("..") == std::string::npos && path.back() != '.';
}

struct Builder {
  SqlFilter out;

  void Add(const std::string& term) {
    if (!out.where.empty()) out.where += " AND ";
    out.where += term;
  }

  // Documents whose member meets an array are always let through (their key is multi).
  std::string OrMulti(const std::string& key_sql, const std::string& term, bool id) {
    if (id) return term;
    return "(" + term + " OR " + key_sql + " >= X'F0')";
  }

  void Condition(const std::string& path, const std::string& op, const Value& operand) {
    bool id = path == "_id";
    std::string key_sql = id ? "id" : KeyExpression(path);
    if (op == "$eq") {
      if (!KeyComparable(operand)) return;
      out.params.push_back(EncodeKey(operand));
      Add(OrMulti(key_sql, key_sql + " = ?", id));
      return;
    }
    if (op == "$in") {
      if (!operand.IsArray() || operand.AsArray().empty()) return;
      std::string list;
      std::vector<std::string> keys;
      for (const auto& e : operand.AsArray()) {
        if (!KeyComparable(e)) return;
        keys.push_back(EncodeKey(e));
        list += list.empty() ? "?" : ", ?";
      }
      for (auto& k : keys) out.params.push_back(std::move(k));
      Add(OrMulti(key_sql, key_sql + " IN (" + list + ")", id));
      return;
    }
    if (op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
      if (!RangeComparable(operand)) return;
      std::string sql_op = op == "$gt" ? ">" : op == "$gte" ? ">=" : op == "$lt" ? "<" : "<=";
      bool lower = op == "$gt" || op == "$gte";
      out.params.push_back(EncodeKey(operand));
      out.params.push_back(lower ? KeyGroupEnd(operand) : KeyGroupStart(operand));
      std::string term = key_sql + " " + sql_op + " ? AND " + key_sql + (lower ? " < ?" : " >= ?");
      Add(OrMulti(key_sql, "(" + term + ")", id));
    }
  }

  void Document(const docstore::Document& filter) {
    for (const auto& f : filter) {
      if (f.key == "$and" && f.value.IsArray()) {
        for (const auto& e : f.value.AsArray()) {
          if (e.IsDocument()) Document(e.AsDocument());
        }
        continue;
      }
      if (!SimplePath(f.key)) continue;
      const Value& v = f.value;
      if (!HasOperators(v)) {
        Condition(f.key, "$eq", v);
        continue;
      }
      for (const auto& op : v.AsDocument()) Condition(f.key, op.key, op.value);
    }
  }
};

}  // namespace

bool KeyComparable(const Value& v) {
  return !v.IsNull() && v.type() != Type::kRegex && !v.IsArray();
}

SqlFilter PushDown(const Document& filter) {
  Builder b;
  // An _id to equal names one row at most: that row alone is read, and the rest of the filter
  // decided on it (computing other members' keys in SQL would only add work).
  const Value* id = filter.Get("_id");
  if (id && !HasOperators(*id) && KeyComparable(*id)) {
    b.Condition("_id", "$eq", *id);
    return std::move(b.out);
  }
  b.Document(filter);
  return std::move(b.out);
}

}  // namespace orv::platform::docstore::sqlite
