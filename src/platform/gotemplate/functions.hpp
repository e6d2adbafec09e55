#pragma once
// Functions that templates call by name: the built-in ones (and, or, not, len, index, slice,
// print, printf, println, html, js, urlquery, eq, ne, lt, le, gt, ge) and those a template set
// adds through a FuncMap. A function of the map hides a built-in of the same name.
//
//   FuncMap funcs;
//   funcs.Add("safeCSS", 1, [](Args a) -> Result<Value> {
//     return Value::Trusted(Trust::kCss, a[0].IsString() ? a[0].str() : ToText(a[0]));
//   });
//
// A function that returns an error stops the execution with "error calling NAME: MESSAGE".
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "lib/percent/percent.hpp"
#include "platform/gotemplate/value.hpp"

namespace orv::platform::gotemplate {

using Args = std::span<const Value>;
using FunctionBody = std::function<Result<Value>(Args)>;

struct Function {
  int min_args = 0;
  int max_args = 0;  // -1: any number from min_args on
  FunctionBody body;
};

class FuncMap {
 public:
  // A function taking exactly `arity` arguments.
  FuncMap& Add(std::string name, int arity, FunctionBody body) {
    functions_[std::move(name)] = Function{arity, arity, std::move(body)};
    return *this;
  }
  // A function taking `min_args` arguments or more.
  FuncMap& AddVariadic(std::string name, int min_args, FunctionBody body) {
    functions_[std::move(name)] = Function{min_args, -1, std::move(body)};
    return *this;
  }
  const Function* Find(std::string_view name) const {
    auto it = functions_.find(name);
    return it == functions_.end() ? nullptr : &it->second;
  }
  bool empty() const { return functions_.empty(); }

 private:
  std::map<std::string, Function, std::less<>> functions_;
};

// The built-in functions. "and" and "or" are not in this table: they evaluate their
// arguments lazily and are handled by the executor.
const FuncMap& Builtins();
bool IsLazyBuiltin(std::string_view name);

// Go-style formatting used by printf: verbs %v %s %d %f %e %g %t %q %x %X %o %b %c %U %%,
// flags "+- #0", width and precision (also "*").
std::string Sprintf(std::string_view format, Args args);
// print: operands joined, with a blank between two operands when neither is a text.
std::string Sprint(Args args);
// println: operands joined by blanks, then a line feed.
std::string Sprintln(Args args);

// The escapers behind the built-ins html, js and urlquery, also used by the HTML mode.
std::string HtmlEscapeString(std::string_view s);
std::string JsEscapeString(std::string_view s);
using percent::QueryEscape;

}  // namespace orv::platform::gotemplate
