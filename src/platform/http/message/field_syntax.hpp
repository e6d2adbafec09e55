#pragma once
// Internal to platform/http: the checks of HTTP's field grammar that reading requests and
// writing upstream requests share.
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv::platform::http::detail {

#if defined(__SSE2__)
// Bit i set when byte i of `bytes` is one that names are usually made of (letters, digits,
// '-'). Inlined in every build: heads are read with it field by field.
[[gnu::always_inline]] inline unsigned UsualNameBytes(__m128i bytes) {
  // A-Z fall onto a-z; no other byte falls into a-z (bytes above 0x7f compare below).
  const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8(static_cast<char>('a' - 1))),
                    _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>('z' + 1)), folded));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>('0' - 1))),
                    _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>('9' + 1)), bytes));
  const __m128i usual =
      _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')));
  return static_cast<unsigned>(_mm_movemask_epi8(usual));
}
#endif

// A token (method, field name): one or more of the bytes tokens are made of.
bool IsHttpToken(std::string_view text);
// A field value: no control byte but the tab.
bool IsHttpFieldValue(std::string_view text);
// A field: IsHttpToken of its name and IsHttpFieldValue of its value, for the answers the
// server writes (one call per field).
bool IsHttpField(std::string_view name, std::string_view value);
// A request target or a host: no blank and no control byte, at least one byte.
bool IsHttpVisible(std::string_view text);

}  // namespace orv::platform::http::detail
