/*
 * Walks a macro argument list by repeated rescanning, since the preprocessor does not expand a
 * macro inside its own expansion.
 */
#pragma once
// ORV_FOR_EACH(macro, a, b, c) expands to macro(a), macro(b), macro(c) — up to 256 items.
#define ORV_PARENS ()
#define ORV_EXPAND(...) ORV_EXPAND4(ORV_EXPAND4(ORV_EXPAND4(ORV_EXPAND4(__VA_ARGS__))))
#define ORV_EXPAND4(...) ORV_EXPAND3(ORV_EXPAND3(ORV_EXPAND3(ORV_EXPAND3(__VA_ARGS__))))
#define ORV_EXPAND3(...) ORV_EXPAND2(ORV_EXPAND2(ORV_EXPAND2(ORV_EXPAND2(__VA_ARGS__))))
#define ORV_EXPAND2(...) ORV_EXPAND1(ORV_EXPAND1(ORV_EXPAND1(ORV_EXPAND1(__VA_ARGS__))))
#define ORV_EXPAND1(...) __VA_ARGS__
#define ORV_FOR_EACH(macro, ...) __VA_OPT__(ORV_EXPAND(ORV_FOR_EACH_HELPER(macro, __VA_ARGS__)))
// ORV_FOR_EACH_AGAIN and its parentheses stay apart for one scan, so a later rescan by ORV_EXPAND
// takes the next item; the list ends when __VA_OPT__ finds nothing left.
#define ORV_FOR_EACH_HELPER(macro, a1, ...) \
  macro(a1) __VA_OPT__(, ORV_FOR_EACH_AGAIN ORV_PARENS(macro, __VA_ARGS__))
#define ORV_FOR_EACH_AGAIN() ORV_FOR_EACH_HELPER
