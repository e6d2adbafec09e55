/*
 * Builds type references from the inside out, each wrapper sharing ownership of the type it wraps,
 * and reads them back by following `of` down to the named type.
 */
#include "platform/graphql/ast.hpp"

namespace orv::platform::graphql {

std::shared_ptr<const TypeRef> TypeRef::Named(std::string name) {
  auto t = std::make_shared<TypeRef>();
  t->kind = Kind::kNamed;
  t->name = std::move(name);
  return t;
}

std::shared_ptr<const TypeRef> TypeRef::ListOf(std::shared_ptr<const TypeRef> of) {
  auto t = std::make_shared<TypeRef>();
  t->kind = Kind::kList;
  t->of = std::move(of);
  return t;
}

std::shared_ptr<const TypeRef> TypeRef::NonNullOf(std::shared_ptr<const TypeRef> of) {
  auto t = std::make_shared<TypeRef>();
  t->kind = Kind::kNonNull;
  t->of = std::move(of);
  return t;
}

// Wrapper nodes must have `of` set. The returned reference points into the innermost node and is
// valid only while that node lives.
const std::string& TypeRef::BaseName() const {
  const TypeRef* t = this;
  while (t->kind != Kind::kNamed) t = t->of.get();
  return t->name;
}

std::string TypeRef::ToString() const {
  switch (kind) {
    case Kind::kNamed:
      return name;
    case Kind::kList:
      return "[" + of->ToString() + "]";
    case Kind::kNonNull:
      return of->ToString() + "!";
  }
  return name;
}

}  // namespace orv::platform::graphql
