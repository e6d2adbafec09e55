#include "platform/http/message/request_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/http/message/blanks.hpp"
#include "platform/http/message/byte_words.hpp"
#include "platform/http/message/field_syntax.hpp"
#include "platform/http/message/kept_storage.hpp"
#include "platform/http/message/trailer_fields.hpp"

namespace orv::platform::http::detail {

namespace {

constexpr std::size_t kFirstBufferBytes = 4096;
// Room a read is always offered, so that a read is never for a handful of bytes.
constexpr std::size_t kLeastReadBytes = 1024;
// A body of a stated length gets storage for this much of it at once, so that it is not copied
// again and again as it grows. Storage of this size is mapped on its own and takes memory only
// as the bytes arrive: a length claimed and never sent costs address space, not memory.
constexpr std::uint64_t kBodyStorageAtOnce = 1 << 20;

constexpr std::array<bool, 256> MakeTokenTable() {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr auto kTokenChar = MakeTokenTable();

#if defined(__SSE2__)
// Bit i set when byte i of `bytes` is one that names are usually made of (letters, digits,
// '-').
unsigned UsualNameBytes(__m128i bytes) {
  // A-Z fall onto a-z; no other byte falls into a-z (bytes above 0x7f compare below).
  const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  const auto within = [](__m128i b, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(high + 1)), b));
  };
  const __m128i usual =
      _mm_or_si128(_mm_or_si128(within(folded, 'a', 'z'), within(bytes, '0', '9')),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')));
  return static_cast<unsigned>(_mm_movemask_epi8(usual));
}
#endif

// Whether `text` (eight bytes or more) is made of the bytes names usually are, looked at
// sixteen at a time; false also when it cannot tell.
bool OfUsualNameBytes(std::string_view text) {
#if defined(__SSE2__)
  const std::size_t size = text.size();
  if (size <= 16) {
    // Two words, the second ending where the text ends (overlapping the first).
    const __m128i bytes = _mm_set_epi64x(static_cast<long long>(WordAt(text.data() + size - 8)),
                                         static_cast<long long>(WordAt(text.data())));
    return UsualNameBytes(bytes) == 0xffff;
  }
  // The last block overlaps the one before instead of leaving single bytes.
  for (std::size_t at = 0;; at += 16) {
    if (at + 16 > size) at = size - 16;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    if (UsualNameBytes(bytes) != 0xffff) return false;
    if (at + 16 == size) return true;
  }
#else
  (void)text;
  return false;
#endif
}

// A text of eight bytes or more is looked at many bytes at a time for those names usually
// are made of; a shorter one, or one with any other byte, is judged byte by byte.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  if (text.size() >= 8 && OfUsualNameBytes(text)) return true;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return kTokenChar[static_cast<unsigned char>(c)]; });
}

// IsToken of a field's name, the start of `line` (name, colon, value): a name shorter than
// sixteen bytes in a line of sixteen or more is looked at in one block read from the line.
bool IsFieldName(std::string_view name, std::string_view line) {
#if defined(__SSE2__)
  constexpr std::size_t kBlock = 16;
  if (!name.empty() && name.size() < kBlock && line.size() >= kBlock) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data()));
    const unsigned wanted = (1u << name.size()) - 1;
    if ((UsualNameBytes(bytes) & wanted) == wanted) return true;
  }
#else
  (void)line;
#endif
  return IsToken(name);
}

// Field values: tab, visible characters and bytes above 0x7f (no other control byte).
constexpr std::array<bool, 256> MakeValueTable() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<std::size_t>(c)] = c == '\t' || (c >= 0x20 && c != 0x7f);
  return table;
}
constexpr auto kValueChar = MakeValueTable();

// Whether the eight bytes at `at` are all valid field-value bytes without a tab: a word without
// a byte below 0x20 and without 0x7f.
bool PlainValueWord(const char* at) {
  const std::uint64_t word = WordAt(at);
  const std::uint64_t below_space = (word - kEachByte * 0x20) & ~word & kByteTops;
  return (below_space | ZeroByteIn(word ^ (kEachByte * 0x7f))) == 0;
}

#if defined(__SSE2__)
// The same for the sixteen bytes at `at`.
bool PlainValueBlock(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i from_space =
      _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x20)), bytes);  // unsigned >= 0x20
  const __m128i del = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7f));
  return _mm_movemask_epi8(_mm_andnot_si128(del, from_space)) == 0xffff;
}
#endif

bool IsValueByte(char c) { return kValueChar[static_cast<unsigned char>(c)]; }

// Whether every `kBlock` bytes of `text` (at least that many) are `plain` or else each a valid
// value byte. The last block overlaps the one before instead of leaving single bytes.
template <std::size_t kBlock, class Plain>
bool EveryBlockValid(std::string_view text, Plain plain) {
  for (std::size_t at = 0;; at += kBlock) {
    if (at + kBlock > text.size()) at = text.size() - kBlock;
    const char* block = text.data() + at;
    if (!plain(block) && !std::all_of(block, block + kBlock, IsValueByte)) return false;
    if (at + kBlock == text.size()) return true;
  }
}

bool IsFieldValue(std::string_view text) {
  // Blocks of bytes at a time: a block without a byte below 0x20 and without 0x7f is valid
  // whole; a block with one (a tab, say) is judged byte by byte.
#if defined(__SSE2__)
  if (text.size() >= 16) return EveryBlockValid<16>(text, PlainValueBlock);
#endif
  if (text.size() < 8) {
    return std::all_of(text.begin(), text.end(), IsValueByte);
  }
  return EveryBlockValid<8>(text, PlainValueWord);
}

// A request target or a host: visible characters and bytes above 0x7f, at least one; eight
// bytes at a time when there are as many.
bool IsVisibleText(std::string_view text) {
  const auto visible_byte = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c != 0x7f;
  };
  if (text.size() < 8) return !text.empty() && std::all_of(text.begin(), text.end(), visible_byte);
  // A word without a byte below 0x21 and without 0x7f.
  const auto visible_word = [](const char* at) {
    const std::uint64_t word = WordAt(at);
    const std::uint64_t below = (word - kEachByte * 0x21) & ~word & kByteTops;
    return (below | ZeroByteIn(word ^ (kEachByte * 0x7f))) == 0;
  };
  // The last word overlaps the one before instead of leaving single bytes.
  for (std::size_t at = 0;; at += 8) {
    if (at + 8 > text.size()) at = text.size() - 8;
    if (!visible_word(text.data() + at)) return false;
    if (at + 8 == text.size()) return true;
  }
}

// Calls `each` with every non-empty element of a comma-separated list.
template <class Each>
void ForEachListItem(std::string_view list, Each each) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = TrimBlanks(list.substr(0, comma));
    if (!item.empty()) each(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

bool IsHttpField(std::string_view name, std::string_view value) {
  // Short texts byte by byte in plain loops (most names and many values of an answer are
  // short); longer ones many bytes at a time, as above.
  if (name.empty()) return false;
  if (name.size() < 8 || !OfUsualNameBytes(name)) {
    for (const char* at = name.data(), *end = at + name.size(); at != end; ++at) {
      if (!kTokenChar[static_cast<unsigned char>(*at)]) return false;
    }
  }
  if (value.size() >= 8) return IsFieldValue(value);
  for (const char* at = value.data(), *end = at + value.size(); at != end; ++at) {
    if (!kValueChar[static_cast<unsigned char>(*at)]) return false;
  }
  return true;
}

bool IsHttpToken(std::string_view text) { return IsToken(text); }
bool IsHttpFieldValue(std::string_view text) { return IsFieldValue(text); }
bool IsHttpVisible(std::string_view text) { return IsVisibleText(text); }

void RequestReader::Start(Request& into) {
  request_ = &into;
  request_->Clear();
  body_into_ = nullptr;
  trailers_into_ = nullptr;
  floor_ = begin_;
  phase_ = Phase::kRequestLine;
  refusal_ = 0;
  head_bytes_ = trailer_bytes_ = chunk_line_bytes_ = 0;
  remaining_ = body_bytes_ = 0;
  hosts_ = 0;
  has_length_ = has_coding_ = chunked_ = false;
  close_ = keep_alive_token_ = keep_alive_ = false;
  // A buffer that grew for one long head is given back once it is no longer needed.
  if (bytes_.size() > kKeptBytes && Buffered() <= kFirstBufferBytes) {
    std::vector<char> small(kFirstBufferBytes);
    std::memcpy(small.data(), bytes_.data() + begin_, Buffered());
    end_ = Buffered();
    begin_ = floor_ = 0;
    bytes_.swap(small);
  }
}

void RequestReader::Stream(std::string* body, Headers* trailers) {
  if (floor_ < begin_) {
    request_->headers.CopyTextWithin(bytes_.data() + floor_, bytes_.data() + begin_);
  }
  floor_ = begin_;
  body_into_ = body;
  trailers_into_ = trailers;
}

std::span<char> RequestReader::ReadSpace() {
  // Nothing of the request is held and nothing waits to be parsed: the buffer starts afresh.
  if (begin_ == end_ && floor_ == begin_) begin_ = end_ = floor_ = 0;
  if (bytes_.empty()) bytes_.resize(kFirstBufferBytes);
  // A body on its way is read in large steps.
  std::size_t want = kLeastReadBytes;
  if (phase_ == Phase::kBody || phase_ == Phase::kChunkData) {
    want = static_cast<std::size_t>(std::clamp<std::uint64_t>(remaining_, want, kReadSize));
  }
  if (bytes_.size() - end_ < want) {
    // The bytes are about to move: the request's fields take copies of what they point at
    // (those of a request whose body streams have theirs already, and may be read elsewhere).
    if (floor_ < begin_ && body_into_ == nullptr)
      request_->headers.CopyTextWithin(bytes_.data() + floor_, bytes_.data() + begin_);
    floor_ = begin_;
    if (begin_ > 0) {  // move what is left to the front
      std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = floor_ = 0;
    }
    // Still short of room: the buffered bytes are one unfinished line or a body in progress.
    while (bytes_.size() - end_ < want) bytes_.resize(bytes_.size() * 2);
  }
  std::size_t room = std::min(bytes_.size() - end_, kReadSize);
  return {bytes_.data() + end_, room};
}

void RequestReader::Consume(std::size_t n) {
  begin_ += n;
  scanned_ = 0;
}

RequestReader::LineStep RequestReader::NextLine(std::string_view& line, std::uint64_t& used,
                                                std::uint64_t limit, int status) {
  std::string_view data = Data();
  const char* found =
      static_cast<const char*>(std::memchr(data.data() + scanned_, '\n', data.size() - scanned_));
  if (found == nullptr) {
    scanned_ = data.size();
    // The line needs at least its LF still: it cannot end within the limit.
    if (used + data.size() >= limit) {
      Refuse(status);
      return LineStep::kRefused;
    }
    return LineStep::kNeedMore;
  }
  const std::size_t end = static_cast<std::size_t>(found - data.data());
  used += end + 1;
  if (used > limit) {
    Refuse(status);
    return LineStep::kRefused;
  }
  if (end == 0 || data[end - 1] != '\r') {  // a bare LF
    Refuse(400);
    return LineStep::kRefused;
  }
  line = data.substr(0, end - 1);
  Consume(end + 1);
  return LineStep::kLine;
}

RequestReader::Step RequestReader::OnRequestLine(std::string_view line) {
  // method SP target SP HTTP/1.x
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return Refuse(400);
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return Refuse(400);
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!IsToken(method) || !IsVisibleText(target)) return Refuse(400);
  if (version.size() != 8 || !version.starts_with("HTTP/") || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
    return Refuse(400);
  }
  if (version[5] != '1') return Refuse(505);
  request_->method.assign(method);
  request_->target.assign(target);
  request_->version = version[7] == '0' ? 10 : 11;
  return Step::kNeedMore;
}

RequestReader::Step RequestReader::OnField(std::string_view line, bool in_head) {
  // A line that begins with a blank continues the one before it: an obsolete form, refused.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Refuse(400);
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  if (!IsFieldName(name, line) || !IsFieldValue(value)) return Refuse(400);
  if (name.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
    return Refuse(in_head ? 431 : 400);
  }
  // Trailers never join the head's fields: a streamed body's are kept apart, with text of
  // their own, but for those no trailer may carry (IsForbiddenTrailer); a body read whole
  // drops them all.
  if (!in_head) {
    if (trailers_into_ != nullptr && !IsForbiddenTrailer(name)) trailers_into_->Add(name, value);
    return Step::kNeedMore;
  }
  // The field points into the bytes received; they stay in place until the request ends, or
  // the field is given a copy before they move (ReadSpace).
  request_->headers.AddView(name, value);
  if (!in_head) return Step::kNeedMore;

  if (EqualsIgnoreCase(name, "Host")) {
    ++hosts_;
  } else if (EqualsIgnoreCase(name, "Content-Length")) {
    if (has_length_) return Refuse(400);
    has_length_ = true;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), remaining_);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
      return Refuse(400);
    }
  } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
    // The codings of every Transfer-Encoding field form one list, which must be "chunked"
    // alone: any other coding (even "identity") before it is one more way for two readers
    // to frame the body differently.
    ForEachListItem(value, [&](std::string_view coding) {
      chunked_ = !has_coding_ && EqualsIgnoreCase(coding, "chunked");
      has_coding_ = true;
    });
  } else if (EqualsIgnoreCase(name, "Connection")) {
    ForEachListItem(value, [&](std::string_view option) {
      if (EqualsIgnoreCase(option, "close")) close_ = true;
      if (EqualsIgnoreCase(option, "keep-alive")) keep_alive_token_ = true;
    });
  }
  return Step::kNeedMore;
}

RequestReader::Step RequestReader::OnHeadEnd() {
  const bool http11 = request_->version >= 11;
  // HTTP/1.1 asks for exactly one Host; two (or none) are refused rather than guessed at.
  if (hosts_ > 1 || (hosts_ == 0 && http11)) return Refuse(400);
  // A length beside a transfer coding could be read two ways by two readers: refused.
  if (has_coding_ && (has_length_ || !chunked_)) return Refuse(400);
  keep_alive_ = !close_ && (http11 || keep_alive_token_);
  if (chunked_) {
    phase_ = Phase::kChunkSize;
  } else if (remaining_ > 0) {
    if (remaining_ > body_limit_) return Refuse(413);
    // Beyond kBodyStorageAtOnce the body grows as it arrives: a length claimed is not taken
    // on trust.
    request_->body.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kBodyStorageAtOnce)));
    phase_ = Phase::kBody;
  } else {
    phase_ = Phase::kDone;
  }
  return Step::kNeedMore;
}

RequestReader::Step RequestReader::OnChunkSize(std::string_view line) {
  std::uint64_t size = 0;
  const char* const first = line.data();
  const char* const last = line.data() + line.size();
  const auto [end, ec] = std::from_chars(first, last, size, 16);
  if (ec != std::errc() || end == first) return Refuse(400);
  // What follows the size: nothing, or extensions after ";" (with blanks before it).
  std::string_view rest = line.substr(static_cast<std::size_t>(end - first));
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  if (!rest.empty() && (rest.front() != ';' || !IsFieldValue(rest))) return Refuse(400);
  chunk_line_bytes_ = 0;
  if (size == 0) {
    phase_ = Phase::kTrailer;
    return Step::kNeedMore;
  }
  if (size > body_limit_ - body_bytes_) return Refuse(413);
  body_bytes_ += size;
  remaining_ = size;
  phase_ = Phase::kChunkData;
  return Step::kNeedMore;
}

RequestReader::Step RequestReader::TakeBody(std::uint64_t& remaining) {
  std::string_view data = Data();
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), remaining));
  (body_into_ != nullptr ? *body_into_ : request_->body).append(data.data(), n);
  Consume(n);
  remaining -= n;
  return Step::kNeedMore;
}

RequestReader::Step RequestReader::Parse(Goal goal) {
  for (;;) {
    if (phase_ == Phase::kDone) return Step::kReached;
    const bool head_done = phase_ != Phase::kRequestLine && phase_ != Phase::kFields;
    if (goal == Goal::kHeader && head_done) return Step::kReached;
    if (Buffered() == 0) return Step::kNeedMore;

    std::string_view line;
    Step step = Step::kNeedMore;
    switch (phase_) {
      case Phase::kRequestLine:
      case Phase::kFields: {
        switch (NextLine(line, head_bytes_, header_limit_, 431)) {
          case LineStep::kNeedMore:
            return Step::kNeedMore;
          case LineStep::kRefused:
            return Step::kRefused;
          case LineStep::kLine:
            break;
        }
        if (phase_ == Phase::kRequestLine) {
          if (line.empty()) continue;  // blank lines before a request are passed over
          step = OnRequestLine(line);
          phase_ = Phase::kFields;
        } else if (line.empty()) {
          step = OnHeadEnd();
        } else {
          step = OnField(line, true);
        }
        break;
      }
      case Phase::kBody:
        step = TakeBody(remaining_);
        if (remaining_ == 0) phase_ = Phase::kDone;
        break;
      case Phase::kChunkSize:
        switch (NextLine(line, chunk_line_bytes_, header_limit_, 400)) {
          case LineStep::kNeedMore:
            return Step::kNeedMore;
          case LineStep::kRefused:
            return Step::kRefused;
          case LineStep::kLine:
            break;
        }
        step = OnChunkSize(line);
        break;
      case Phase::kChunkData:
        step = TakeBody(remaining_);
        if (remaining_ == 0) phase_ = Phase::kChunkEnd;
        break;
      case Phase::kChunkEnd: {
        std::string_view data = Data();
        if (data.size() < 2) {
          if (data[0] != '\r') return Refuse(400);
          return Step::kNeedMore;
        }
        if (data[0] != '\r' || data[1] != '\n') return Refuse(400);
        Consume(2);
        phase_ = Phase::kChunkSize;
        break;
      }
      case Phase::kTrailer:
        switch (NextLine(line, trailer_bytes_, header_limit_, 400)) {
          case LineStep::kNeedMore:
            return Step::kNeedMore;
          case LineStep::kRefused:
            return Step::kRefused;
          case LineStep::kLine:
            break;
        }
        if (line.empty()) {
          phase_ = Phase::kDone;
        } else {
          step = OnField(line, false);
        }
        break;
      case Phase::kDone:
        break;
    }
    if (step == Step::kRefused) return step;
  }
}

}  // namespace orv::platform::http::detail
