/*
 * Checks the two direct JSON decoders against the interpreter's own decoder, which supplies the
 * expected value for each accepted text. The comparison runs as a script function inside the same
 * heap, so prototypes, key order and property attributes count as well as the values. Setters
 * planted on the Object and Array prototypes count their runs, which exposes a decoder that
 * assigns members instead of defining them. The cases of a test share one heap, so each has to
 * leave the stack as it found it.
 */
#include "gatewaylib/jsvm/engine/json_push.hpp"

#include <gtest/gtest.h>

#include <string>

#include "gatewaylib/jsvm/engine/script_heap.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

// Same type, same number (also -0), same string, and for objects and arrays the same
// prototype, the same own keys in the same order with the same attributes and values.
constexpr const char* kSameValue = R"(
function sameValue(a, b) {
  if (typeof a !== typeof b) return false;
  if (typeof a === "number") return a === b && 1 / a === 1 / b;
  if (a === null || typeof a !== "object") return a === b;
  if (b === null || Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  var ka = Object.getOwnPropertyNames(a), kb = Object.getOwnPropertyNames(b);
  if (ka.length !== kb.length) return false;
  for (var i = 0; i < ka.length; i++) {
    if (ka[i] !== kb[i]) return false;
    var da = Object.getOwnPropertyDescriptor(a, ka[i]);
    var db = Object.getOwnPropertyDescriptor(b, kb[i]);
    if (da.writable !== db.writable || da.enumerable !== db.enumerable ||
        da.configurable !== db.configurable || !sameValue(da.value, db.value)) return false;
  }
  return true;
}
var setterRuns = 0;
Object.defineProperty(Object.prototype, "trap", {set: function(v) { setterRuns++; }});
Object.defineProperty(Array.prototype, "1", {set: function(v) { setterRuns++; }});
)";

// For a refused text only `plain` carries a result; the other two fields are fixed at false and 0.
struct Pushed {
  bool plain;     // taken by PushPlainJson
  bool same;      // equal to JSON.parse's value
  // Read from a script counter that is not reset between texts, so it covers all texts compared so
  // far in the heap.
  int setter_runs;
};

// Builds the call on the stack: the function goes first, then the value under test, then the
// reference value. The call replaces all three with its result, so one pop restores the height.
Pushed Compare(ScriptHeap& heap, const std::string& text) {
  duk_context* ctx = heap.ctx();
  const duk_idx_t top = duk_get_top(ctx);
  duk_get_global_string(ctx, "sameValue");
  const bool plain = PushPlainJson(ctx, text);
  // A refusal must push nothing, even when part of the text was decoded before the reader gave up.
  EXPECT_EQ(duk_get_top(ctx), top + 1 + (plain ? 1 : 0)) << text;
  if (!plain) {
    duk_set_top(ctx, top);
    return {false, false, 0};
  }
  duk_push_lstring(ctx, text.data(), text.size());
  duk_json_decode(ctx, -1);
  duk_call(ctx, 2);
  const bool same = duk_get_boolean(ctx, -1) != 0;
  duk_pop(ctx);
  duk_get_global_string(ctx, "setterRuns");
  const int runs = duk_get_int(ctx, -1);
  duk_pop(ctx);
  return {true, same, runs};
}

TEST(PushPlainJsonTest, GivesJsonParsesValueOrLeavesTheTextToIt) {
  ScriptHeap heap(nullptr);
  // The comparison function and the counting setters must exist before the first text is pushed.
  ASSERT_TRUE(heap.Evaluate(kSameValue).has_value());
  struct Case {
    std::string text;
    bool plain;
  };
  // Several rows sit at a limit. 999999999999999 has 15 digits and is taken, while
  // 1234567890123456 has 16 and is refused. Of the 40 nested arrays, the 34th opening bracket
  // would be read at depth 33, past the deepest level of 32. In the row ending in x, the object
  // itself reads well and only the check for the text's end refuses it.
  const Case cases[] = {
      {R"({"Headers":{"Host":["a.example"],"X":["1","2"]},"SetHeaders":{},"DeleteHeaders":[],)"
       R"("Body":"","URL":"/p?x=1","ReturnOverrides":{"ResponseCode":0,"OverrideError":false},)"
       R"("IgnoreBody":false,"Session":null,"Scheme":"http"})",
       true},
      {R"( { "a" : [ 1 , -0 , 0 , -12 , 999999999999999 ] , "b" : true } )", true},
      {R"({"trap":1,"x":[0,1,2]})", true},              // no setter of a prototype runs
      {R"({"a":1,"a":2,"__proto__":{"p":1}})", true},   // the last one of a name wins, in place
      {"{\"\xc3\xa9t\xc3\xa9\":\"\xe2\x80\xa8\xf0\x9f\x98\x80\xff\"}", true},  // bytes as they stand
      {R"(["", "x", [], {}, [[["deep"]]]])", true},
      {R"("top")", true},
      {"null", true},
      {R"({"a":"with \"escape\""})", false},
      {R"({"a":"\u00e9"})", false},
      {R"({"a":1.5})", false},
      {R"({"a":1e3})", false},
      {R"({"a":1234567890123456})", false},  // longer than is exact
      {R"({"a":01})", false},
      {"{\"a\":\"tab\there\"}", false},  // a raw control character: JSON.parse refuses it
      {R"({"a":1,})", false},
      {R"({"a":1} x)", false},
      {R"([1,2)", false},
      {"", false},
      {std::string(40, '[') + std::string(40, ']'), false},
  };
  for (const auto& c : cases) {
    Pushed pushed = Compare(heap, c.text);
    EXPECT_EQ(pushed.plain, c.plain) << c.text;
    if (c.plain) {
      EXPECT_TRUE(pushed.same) << c.text;
    }
    EXPECT_EQ(pushed.setter_runs, 0) << c.text;
  }
}


// [] -> [the global "shapeValue"]
void PushShapeValue(duk_context* ctx, void*) { duk_get_global_string(ctx, "shapeValue"); }

TEST(FillPlainJsonTest, GivesJsonParsesValueFromAValueOfTheSameKeysOrChangesNothing) {
  ScriptHeap heap(nullptr);
  ASSERT_TRUE(heap.Evaluate(kSameValue).has_value());
  duk_context* ctx = heap.ctx();
  // The keys "trap" and "__proto__" are ones where plain assignment would reach a setter on the
  // prototype instead of making an own member.
  const std::string shape_text =
      R"({"Headers":{},"Set":{},"List":[],"Body":"","Code":1,"Deep":{"a":[1,{"b":null}]},)"
      R"("trap":false,"__proto__":{"p":1}})";
  // The members are views into shape_text, which therefore has to outlive them.
  const auto shape = PlainMembers(shape_text);
  // A text that cannot serve as a shape gives an empty list, and with that FillPlainJson would
  // refuse every case.
  ASSERT_EQ(shape.size(), 8u);
  struct Case {
    std::string text;
    bool filled;
  };
  // The row with "Code":12 starts with the shape's value text 1, but a digit follows where a comma
  // or brace must, so the value is decoded rather than skipped. The rows with a wrong order, a
  // missing key or an extra one are refused although their values are plain, since keys are
  // matched position by position.
  const Case cases[] = {
      {shape_text, true},
      {R"({"Headers":{"Host":["a"]},"Set":{},"List":[1,2],"Body":"x","Code":-3,)"
       R"("Deep":{"a":[1,{"b":2}]},"trap":true,"__proto__":{"q":2}})", true},
      {R"( { "Headers" : {}, "Set":{},"List":[],"Body":"","Code":1,"Deep":{"a":[1,{"b":null}]},)"
       R"("trap":false,"__proto__":{"p":1} } )", true},   // other blanks: those members decoded
      {R"({"Headers":{"k":[]},"Set":{"x":1},"List":[[]],"Body":"","Code":1,"Deep":[],)"
       R"("trap":{},"__proto__":null})", true},           // values of other kinds
      {R"({"Headers":{},"Set":{},"List":[],"Body":"","Code":12,"Deep":{"a":[1,{"b":null}]},)"
       R"("trap":false,"__proto__":{"p":1}})", true},    // begins as the shape's value
      {R"({"Set":{},"Headers":{},"List":[],"Body":"","Code":1,"Deep":{},"trap":false,)"
       R"("__proto__":{}})", false},                      // another order
      {R"({"Headers":{},"Set":{},"List":[],"Body":"","Code":1,"Deep":{},"trap":false})", false},
      {R"({"Headers":{},"Set":{},"List":[],"Body":"","Code":1,"Deep":{},"trap":false,)"
       R"("__proto__":{},"more":1})", false},
      {R"({"Headers":{},"Set":{},"List":[],"Body":"","Code":1,"Deep":{},"trap":false,)"
       R"("Headers":{}})", false},                        // a key twice
      {R"({"Headers":{"a":"\n"},"Set":{},"List":[],"Body":"","Code":1,"Deep":{},)"
       R"("trap":false,"__proto__":{}})", false},         // not plain
      {R"({"Headers":{},"Set":{},"List":[],"Body":"","Code":1,"Deep":{},"trap":false,)"
       R"("__proto__":{}} x)", false},
      {R"(["Headers"])", false},
  };
  for (const auto& c : cases) {
    const duk_idx_t top = duk_get_top(ctx);
    // A fresh JSON.parse value of the shape's text, as a kept one is in every run.
    duk_push_lstring(ctx, shape_text.data(), shape_text.size());
    duk_json_decode(ctx, -1);
    // The callback pushes this very object, not a copy, and a successful fill changes it in place.
    // It is therefore made anew for each case.
    duk_put_global_string(ctx, "shapeValue");
    // Pushed before the fill, so that the filled object lands as the function's first argument.
    duk_get_global_string(ctx, "sameValue");
    const bool filled = FillPlainJson(ctx, c.text, shape, PushShapeValue, nullptr);
    ASSERT_EQ(filled, c.filled) << c.text;
    // Some refusals come late: in the row without "__proto__", the differing "Deep" value is
    // already on the stack when the object ends after seven of eight members, and that pair has to
    // be gone again.
    ASSERT_EQ(duk_get_top(ctx), top + 1 + (filled ? 1 : 0)) << c.text;
    if (!filled) {  // the value is left as it was
      // Comparing as text works because shape_text has no blanks, just as stringify writes it, and
      // no single quote or backslash that would upset the script literal.
      EXPECT_EQ(heap.Evaluate("JSON.stringify(shapeValue) === '" + shape_text + "';")
                    .value_or(""),
                "true")
          << c.text;
      // Drops the comparison function, which is not called for a refused text.
      duk_set_top(ctx, top);
      continue;
    }
    duk_push_lstring(ctx, c.text.data(), c.text.size());
    duk_json_decode(ctx, -1);
    duk_call(ctx, 2);
    EXPECT_TRUE(duk_get_boolean(ctx, -1)) << c.text;
    duk_set_top(ctx, top);
    // Covers both setters: "trap" is redefined with other values, and a "List" of [1,2] defines
    // index 1.
    EXPECT_EQ(heap.Evaluate("setterRuns;").value_or(""), "0") << c.text;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
