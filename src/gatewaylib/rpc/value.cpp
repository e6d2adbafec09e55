/*
 * Looks up a record's field by name and names a value's kind for messages.
 */
#include "gatewaylib/rpc/value.hpp"

namespace orv::gatewaylib::rpc {

const Value* Value::Field(std::string_view name) const {
  const RecordValue* r = AsRecord();
  if (!r) return nullptr;
  for (const auto& [field, value] : r->fields) {
    if (field == name) return &value;
  }
  return nullptr;
}

std::string KindName(const Value& value) {
  // The case numbers follow the order of alternatives in Value::Variant and must change with it. A
  // null record pointer reads as "nil".
  switch (value.v.index()) {
    case 0:
      return "nil";
    case 1:
      return "bool";
    case 2:
      return "int";
    case 3:
      return "uint";
    case 4:
      return "float";
    case 5:
      return "string";
    case 6:
      return "list";
    case 7:
      return "map";
    default:
      if (const RecordValue* r = value.AsRecord()) return "*" + r->type_name;
      return "nil";
  }
}

}  // namespace orv::gatewaylib::rpc
