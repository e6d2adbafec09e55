/*
 * Splits the bytes of an upstream's answer into steps the caller acts on one at a time. Parse is a
 * state machine over phase_: each round takes a whole line or a piece of body from the front of
 * the bytes, and a handler for the line picks the next phase. The head's fields stay in head_
 * until the empty line, where OnHeadEnd reads them once to choose the framing. Nothing unconsumed
 * is stored, so the caller must drop exactly the used bytes and pass the rest again with more
 * behind it.
 */
#include "platform/http/client/upstream_response_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/http/message/blanks.hpp"

namespace orv::platform::http::detail {

namespace {

// Whether a comma-separated list holds the token as a whole item, blanks and case aside:
// "Keep-Alive, Upgrade" holds "upgrade", while "closed" does not hold "close". An empty list holds
// nothing.
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = TrimBlanks(list.substr(0, comma));
    if (EqualsIgnoreCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The last item of a comma-separated list, trimmed.
std::string_view LastToken(std::string_view list) {
  const std::size_t comma = list.rfind(',');
  return TrimBlanks(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

// The bytes of a field line that matter to its checks, sixteen at a time: bit i of each mask
// stands for the block's byte i.
struct BlockMasks {
  unsigned line_feed;  // '\n'
  unsigned colon;      // ':'
  unsigned blank;      // ' ' or '\t'
  unsigned refused;    // NUL or CR
};

// Reads sixteen bytes from `at`, which needs no alignment, so all sixteen must be readable; the
// caller pads a shorter tail first. Both branches must give the same masks.
[[gnu::always_inline]] inline BlockMasks MasksOf(const char* at) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const auto is = [&bytes](char c) {
    // The comparison turns each equal byte into 0xff and movemask gathers the top bit of every
    // byte, so byte i lands in bit i and the upper half of the result stays zero.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
  };
  return {is('\n'), is(':'), is(' ') | is('\t'), is('\0') | is('\r')};
#else
  BlockMasks masks{};
  for (unsigned i = 0; i < 16; ++i) {
    const char c = at[i];
    masks.line_feed |= unsigned{c == '\n'} << i;
    masks.colon |= unsigned{c == ':'} << i;
    masks.blank |= unsigned{c == ' ' || c == '\t'} << i;
    masks.refused |= unsigned{c == '\0' || c == '\r'} << i;
  }
  return masks;
#endif
}

// False for empty text too, so callers need no separate check before they read a digit.
bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

}  // namespace

// Resets whatever one answer leaves behind, so the same parser can serve the next one. The caller
// has to say that the request was HEAD: the head of such an answer may announce a length although
// no body follows.
void UpstreamResponseParser::Start(bool head_request) {
  head_request_ = head_request;
  phase_ = Phase::kStatus;
  head_.status = 0;
  head_.reason.clear();
  head_.version = 11;
  head_.headers.Clear();
  trailers_.Clear();
  piece_ = {};
  error_.clear();
  head_bytes_ = 0;
  remaining_ = 0;
  has_length_ = false;
  chunked_ = false;
  keep_alive_ = false;
  began_ = false;
}

// Leaves `at` alone when no line feed is there yet, so the line is searched again from its start
// once more bytes have come. One CR before the feed is dropped; an earlier one stays in the line.
bool UpstreamResponseParser::NextLine(std::string_view bytes, std::size_t& at,
                                      std::string_view& line) {
  const std::size_t lf = bytes.find('\n', at);
  if (lf == std::string_view::npos) return false;
  std::size_t end = lf;
  // The comparison with `at` keeps the look back inside this line, as an empty line may start
  // right at its feed.
  if (end > at && bytes[end - 1] == '\r') --end;
  line = bytes.substr(at, end - at);
  at = lf + 1;
  return true;
}

UpstreamResponseParser::Step UpstreamResponseParser::Parse(std::string_view bytes,
                                                           std::size_t& used) {
  used = 0;
  piece_ = {};
  // A call with no bytes does not count as a begun answer.
  if (!bytes.empty()) began_ = true;
  for (;;) {
    std::string_view line;
    const std::size_t before = used;
    switch (phase_) {
      case Phase::kFields:
      case Phase::kTrailer: {
        FieldLine field;
        if (!NextFieldLine(bytes, used, field)) {
          // The unfinished part counts as well, or a line that never ends would make the caller's
          // buffer grow without bound. With a limit of 1024 and a status line of 17 bytes, 1007
          // pending bytes still pass and 1008 fail.
          if (head_bytes_ + (bytes.size() - used) > max_head_bytes_) {
            return FailHeadTooLarge();
          }
          // The caller is about to drop or move these bytes while fields already parsed still
          // point into them, so their text is copied first. Trailers are not added as views and
          // need none of this.
          if (phase_ == Phase::kFields) {
            head_.headers.CopyTextWithin(bytes.data(), bytes.data() + bytes.size());
          }
          return Step::kNeedMore;
        }
        head_bytes_ += used - before;
        if (head_bytes_ > max_head_bytes_) {
          return FailHeadTooLarge();
        }
        // The empty line has to be handled before OnField, which looks at the line's first
        // character.
        if (field.line.empty()) {
          if (phase_ == Phase::kFields) {
            const Step step = OnHeadEnd();
            if (step == Step::kError || step == Step::kHead) return step;
            continue;
          }
          phase_ = Phase::kDone;
          return Step::kEnd;
        }
        const Step step = phase_ == Phase::kFields ? OnField(field, head_.headers, true)
                                                   : OnField(field, trailers_, false);
        if (step == Step::kError) return step;
        continue;
      }
      case Phase::kStatus:
      case Phase::kChunkSize:
      case Phase::kChunkEnd: {
        if (!NextLine(bytes, used, line)) {
          // A line still incomplete counts towards the head's limit too.
          if (phase_ == Phase::kStatus && head_bytes_ + (bytes.size() - used) > max_head_bytes_) {
            return FailHeadTooLarge();
          }
          // Chunk lines are not counted in head_bytes_, so an unfinished size line has a bound of
          // its own.
          if (phase_ == Phase::kChunkSize && bytes.size() - used > 4096) {
            return Fail("chunk size line too long");
          }
          return Step::kNeedMore;
        }
        if (phase_ == Phase::kStatus) {
          head_bytes_ += used - before;
          if (head_bytes_ > max_head_bytes_) {
            return FailHeadTooLarge();
          }
        }
        // kNeedMore from a line handler only means "go on": the loop turns to the next phase with
        // the bytes left, and nothing is returned to the caller.
        Step step = Step::kNeedMore;
        switch (phase_) {
          case Phase::kStatus:
            // Blank lines before a status line are skipped, as a lenient reader does.
            if (line.empty()) continue;
            step = OnStatusLine(line);
            break;
          case Phase::kChunkSize:
            step = OnChunkSize(line);
            break;
          case Phase::kChunkEnd:
            // The data must be followed at once by its line end. For size 1 and the bytes "ab",
            // "a" is the data and the line read here is "b", which means the size was wrong.
            if (!line.empty()) return Fail("chunk not followed by a line end");
            phase_ = Phase::kChunkSize;
            break;
          default:
            break;
        }
        if (step == Step::kError || step == Step::kHead || step == Step::kEnd) return step;
        continue;
      }
      case Phase::kBody:
      case Phase::kChunkData: {
        // Both phases are entered only with remaining_ above zero, so once a byte is there the
        // piece is never empty.
        if (used == bytes.size()) return Step::kNeedMore;
        // The minimum is taken in 64 bits and narrowed afterwards, so a remainder larger than
        // size_t cannot be cut short.
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - used));
        piece_ = bytes.substr(used, take);
        used += take;
        remaining_ -= take;
        if (remaining_ == 0) {
          // The last piece is returned first; the end comes from the next call, which needs no
          // further bytes. The caller must therefore call again after a body piece even when its
          // buffer is empty.
          phase_ = phase_ == Phase::kBody ? Phase::kDone : Phase::kChunkEnd;
        }
        return Step::kBody;
      }
      case Phase::kUntilClose:
        if (used == bytes.size()) return Step::kNeedMore;
        piece_ = bytes.substr(used);
        used = bytes.size();
        return Step::kBody;
      // Reached only at the start of a call, so `used` stays 0 and bytes after the answer are left
      // to the caller. Fail ends in this phase too; error_ tells the two apart, and a failed
      // parser keeps answering kError until Start.
      case Phase::kDone:
        if (error_.empty()) return Step::kEnd;
        return Step::kError;
    }
  }
}

UpstreamResponseParser::Step UpstreamResponseParser::AtEnd() {
  if (phase_ == Phase::kUntilClose) {
    phase_ = Phase::kDone;
    keep_alive_ = false;
    return Step::kEnd;
  }
  if (phase_ == Phase::kDone && error_.empty()) return Step::kEnd;
  return Fail(phase_ == Phase::kStatus || phase_ == Phase::kFields
                  ? "connection closed before the answer's head"
                  : "connection closed before the answer's body ended");
}

UpstreamResponseParser::Step UpstreamResponseParser::OnStatusLine(std::string_view line) {
  // HTTP/1.x SP 3DIGIT [SP reason]
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') {
    return Fail("malformed status line");
  }
  if (line[7] == '0') {
    head_.version = 10;
  } else if (line[7] == '1') {
    head_.version = 11;
  } else {
    return Fail("unsupported HTTP version");
  }
  const std::string_view code = line.substr(9, 3);
  if (!IsDigits(code) || (line.size() > 12 && line[12] != ' ')) {
    return Fail("malformed status code");
  }
  head_.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  // Three digits can still spell a value such as 099, which belongs to no class of status.
  if (head_.status < 100) return Fail("malformed status code");
  head_.reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
  phase_ = Phase::kFields;
  return Step::kNeedMore;
}

bool UpstreamResponseParser::NextFieldLine(std::string_view bytes, std::size_t& at,
                                           FieldLine& field) {
  // Block by block from the line's start until its line feed: where its first colon is, and
  // whether a blank comes before that colon or a NUL or CR after it. A block that would pass
  // the end of `bytes` is looked at in a copy.
  const std::size_t start = at;
  // All three are offsets into `bytes`, with npos for "not found". Being the largest value, npos
  // makes the comparisons at the end come out false for a blank or refused byte that was never
  // seen.
  std::size_t colon = std::string_view::npos;
  std::size_t first_blank = std::string_view::npos;    // before the colon
  std::size_t first_refused = std::string_view::npos;  // after the colon
  for (std::size_t block = start; block < bytes.size(); block += 16) {
    const std::size_t size = std::min<std::size_t>(16, bytes.size() - block);
    BlockMasks masks;
    if (size == 16) {
      masks = MasksOf(bytes.data() + block);
    } else {
      char copy[16] = {};
      std::memcpy(copy, bytes.data() + block, size);
      masks = MasksOf(copy);
    }
    // One bit for each real byte, leaving out the zero padding of a copied tail: 6 bytes give
    // 0x3f.
    const unsigned valid = size == 16 ? 0xffffu : (1u << size) - 1;
    const unsigned feeds = masks.line_feed & valid;
    // x & -x keeps the lowest set bit and minus 1 turns it into all bits below it. For "A: b\r\n"
    // feeds is 0x20 and in_line 0x1f; the colon's bit is 0x02, so before_colon is 0x01 and
    // after_colon 0x1c.
    const unsigned in_line = feeds != 0 ? (feeds & -feeds) - 1 : valid;  // before the feed
    unsigned before_colon = in_line;
    unsigned after_colon = 0;
    // The colon was in an earlier block, so this whole part of the line belongs to the value,
    // further colons included.
    if (colon != std::string_view::npos) {
      before_colon = 0;
      after_colon = in_line;
    } else if (const unsigned colons = masks.colon & in_line; colons != 0) {
      colon = block + static_cast<std::size_t>(__builtin_ctz(colons));
      before_colon = (colons & -colons) - 1;
      after_colon = in_line & ~before_colon & ~(colons & -colons);
    }
    if (const unsigned blanks = masks.blank & before_colon;
        blanks != 0 && first_blank == std::string_view::npos) {
      first_blank = block + static_cast<std::size_t>(__builtin_ctz(blanks));
    }
    if (const unsigned refused = masks.refused & after_colon;
        refused != 0 && first_refused == std::string_view::npos) {
      first_refused = block + static_cast<std::size_t>(__builtin_ctz(refused));
    }
    if (feeds == 0) continue;
    const std::size_t feed = block + static_cast<std::size_t>(__builtin_ctz(feeds));
    std::size_t end = feed;
    if (end > start && bytes[end - 1] == '\r') --end;
    field.line = bytes.substr(start, end - start);
    // Offsets within the line; the CR that ends it is not in it.
    field.colon = colon == std::string_view::npos ? colon : colon - start;
    field.name_has_blank = first_blank < colon;
    // The CR of the line end was recorded as refused as well, but it stands at `end` itself and so
    // does not count. In "X: a\r\r\n" the first CR lies before `end` and does.
    field.value_has_refused = first_refused < end;
    at = feed + 1;
    return true;
  }
  return false;
}

UpstreamResponseParser::Step UpstreamResponseParser::OnField(const FieldLine& field,
                                                             Headers& into, bool in_place) {
  const std::string_view line = field.line;
  if (IsBlank(line.front())) return Fail("folded header field");
  // Must come before the blank check: without a colon, name_has_blank is set by a blank anywhere
  // in the line and says nothing about a name.
  if (field.colon == std::string_view::npos || field.colon == 0) {
    return Fail("malformed header field");
  }
  if (field.name_has_blank) return Fail("malformed header field name");
  const std::string_view name = line.substr(0, field.colon);
  const std::string_view value = TrimBlanks(line.substr(field.colon + 1));
  if (field.value_has_refused) return Fail("malformed header field value");
  if (in_place) {
    into.AddView(name, value);
  } else {
    into.Add(name, value);
  }
  return Step::kNeedMore;
}

UpstreamResponseParser::Step UpstreamResponseParser::OnHeadEnd() {
  const Headers& headers = head_.headers;
  const int status = head_.status;
  if (status >= 100 && status < 200) {
    // An informational head: another head follows (none after 101: the connection is
    // switched).
    if (status == 101) {
      phase_ = Phase::kDone;
      keep_alive_ = false;
      return Step::kHead;
    }
    phase_ = Phase::kStatus;
    head_bytes_ = 0;
    return Step::kHead;
  }
  // One pass over the fields, told apart by their length before their letters: the first
  // "Connection", the last "Transfer-Encoding" and every "Content-Length". The length, when
  // given more than once, must agree.
  std::string_view connection;
  bool connection_seen = false;
  std::uint64_t length = 0;
  std::string_view last_coding;  // the last "Transfer-Encoding" value
  bool coded = false;
  for (const auto& field : headers.All()) {
    // Neither of the other two names has 10 letters, so a field of this length needs no further
    // comparison.
    if (field.name.size() == 10) {
      if (!connection_seen && EqualsIgnoreCase(field.name, "Connection")) {
        connection = field.value;
        connection_seen = true;
      }
      continue;
    }
    if (EqualsIgnoreCase(field.name, "Transfer-Encoding")) {
      coded = true;
      last_coding = field.value;
      continue;
    }
    if (!EqualsIgnoreCase(field.name, "Content-Length")) continue;
    std::string_view value = field.value;
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      const std::string_view item = TrimBlanks(value.substr(0, comma));
      std::uint64_t parsed = 0;
      const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), parsed);
      // A sign, an empty item as in "2,,2", trailing letters and a number beyond 64 bits all end
      // here. This happens even when the length would not be used, as for a chunked answer.
      if (!IsDigits(item) || ec != std::errc() || end != item.data() + item.size()) {
        return Fail("malformed Content-Length");
      }
      // has_length_ marks `length` as set, and the check spans items and fields alike: "2, 2"
      // passes, 2 in one field and 3 in the next fails.
      if (has_length_ && parsed != length) return Fail("differing Content-Length values");
      has_length_ = true;
      length = parsed;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  // HTTP/1.1 persists unless told to close, 1.0 closes unless told to persist. The branches below
  // that run to the close override this.
  keep_alive_ = head_.version == 11 ? !HasToken(connection, "close")
                                    : HasToken(connection, "keep-alive");
  // Only the final coding can delimit the body: "gzip, chunked" is chunked, "chunked, gzip" is
  // not.
  chunked_ = coded && EqualsIgnoreCase(LastToken(last_coding), "chunked");
  const bool bodiless = head_request_ || status == 204 || status == 304;
  // Comes before any framing, so a HEAD answer with Content-Length: 50 ends at once and does not
  // wait for 50 bytes.
  if (bodiless) {
    phase_ = Phase::kDone;
    return Step::kHead;
  }
  if (chunked_) {
    phase_ = Phase::kChunkSize;
  } else if (coded) {
    // A coding that is not chunked: the body runs to the close.
    phase_ = Phase::kUntilClose;
    keep_alive_ = false;
  } else if (has_length_) {
    remaining_ = length;
    // A length of 0 must skip kBody, which would wait for a byte that is not part of this answer.
    phase_ = length == 0 ? Phase::kDone : Phase::kBody;
  } else {
    // With neither a coding nor a length only the close marks the end, so the connection cannot be
    // used again.
    phase_ = Phase::kUntilClose;
    keep_alive_ = false;
  }
  return Step::kHead;
}

// The size is hexadecimal and anything from a ';' on is ignored: "3;ext=1" gives 3 and "A" gives
// 10. The number must fill the text, so "0x10" stops at the x and fails, as does a size beyond 64
// bits.
UpstreamResponseParser::Step UpstreamResponseParser::OnChunkSize(std::string_view line) {
  const std::string_view size_text = TrimBlanks(line.substr(0, line.find(';')));
  std::uint64_t size = 0;
  const auto [end, ec] =
      std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
  if (size_text.empty() || ec != std::errc() || end != size_text.data() + size_text.size()) {
    return Fail("malformed chunk size");
  }
  if (size == 0) {
    phase_ = Phase::kTrailer;
    // The trailer fields are counted from zero against the same limit as the head.
    head_bytes_ = 0;
    return Step::kNeedMore;
  }
  remaining_ = size;
  phase_ = Phase::kChunkData;
  return Step::kNeedMore;
}

}  // namespace orv::platform::http::detail
