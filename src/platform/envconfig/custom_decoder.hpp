#pragma once
// The hook for types with an environment syntax of their own. A type opts in by
// specialising CustomDecoder<T> with
//   static orv::Status Decode(std::string_view value, T& into);
// The environment walk then hands it the variable's whole value instead of converting it by
// the type's kind (and does not descend into it when it is a record).
#include <string_view>

namespace orv::platform::envconfig {

template <class T>
struct CustomDecoder;

template <class T>
concept HasCustomDecoder = requires {
  &CustomDecoder<T>::Decode;
};

}  // namespace orv::platform::envconfig
