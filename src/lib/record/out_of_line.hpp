#pragma once
// The copy, move and destruction of a long record compiled once, in its library, instead of in
// every file that copies, moves or destroys one (each of these is as long as the record's
// member list, nested records included, and was compiled and optimised again in every file).
//
//   struct APIDefinition {
//     ORV_COPY_MOVE_ELSEWHERE(APIDefinition)
//     ...members...
//   };
//   // in one source file of its library, in the record's namespace:
//   ORV_COPY_MOVE_HERE(APIDefinition)
//
// The default constructor stays implicit in the header (defaulted on its first declaration),
// so that `T{}` still zero-fills members without an initialiser. The record is no longer an
// aggregate: it is built member by member or from `T{}`, never from a braced list of members.
#define ORV_COPY_MOVE_ELSEWHERE(Type)         \
  Type() = default;                            \
  Type(const Type&);                           \
  Type(Type&&) noexcept;                       \
  Type& operator=(const Type&);                \
  Type& operator=(Type&&) noexcept;            \
  ~Type();

#define ORV_COPY_MOVE_HERE(Type)                       \
  Type::Type(const Type&) = default;                   \
  Type::Type(Type&&) noexcept = default;               \
  Type& Type::operator=(const Type&) = default;        \
  Type& Type::operator=(Type&&) noexcept = default;    \
  Type::~Type() = default;

// The same with the default constructor compiled once too, for a record whose construction is
// itself long (it builds every member, nested records included). Defined out of line, the
// constructor is user-provided, so `T{}` no longer zero-fills: every member of a scalar type,
// in the record and in every record nested in it, needs a default member initializer
// (`bool Active = false;`). Add a case to the record's value-initialisation test with it.
#define ORV_CONSTRUCT_COPY_MOVE_ELSEWHERE(Type) \
  Type();                                        \
  Type(const Type&);                             \
  Type(Type&&) noexcept;                         \
  Type& operator=(const Type&);                  \
  Type& operator=(Type&&) noexcept;              \
  ~Type();

#define ORV_CONSTRUCT_COPY_MOVE_HERE(Type) \
  Type::Type() = default;                   \
  ORV_COPY_MOVE_HERE(Type)
