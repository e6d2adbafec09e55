#include "platform/redis/resp.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lib/bytes/put_bytes.hpp"

namespace orv::platform::redis {

namespace {

// Parses a signed decimal that fills the whole view.
bool ParseInteger(std::string_view text, std::int64_t& value) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::size_t digits = text.size() - (negative ? 1 : 0);
  if (digits == 0) return false;
  // Lengths and counts are short: up to 18 digits cannot overflow and are read here directly;
  // longer numbers go the general way, which knows the range.
  constexpr std::size_t kSafeDigits = 18;
  if (digits > kSafeDigits) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
  }
  std::int64_t n = 0;
  for (std::size_t i = text.size() - digits; i < text.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) return false;
    n = n * 10 + static_cast<std::int64_t>(digit);
  }
  value = negative ? -n : n;
  return true;
}

std::string Printable(char c) {
  if (c >= 0x20 && c < 0x7f) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned char>(c));
  return buf;
}

using lib::PutBytes;

[[gnu::always_inline]] inline char* PutBytes(char* at, const SplitArgument& argument) {
  return PutBytes(PutBytes(at, argument.head), argument.tail);
}

// Writes `marker`, the decimal `n` and CRLF at `at`; returns where they end.
[[gnu::always_inline]] inline char* PutDecimal(char* at, char marker, std::size_t n) {
  *at++ = marker;
  if (n < 10) {  // the count of arguments and most of their lengths
    *at++ = static_cast<char>('0' + n);
  } else if (n < 100) {
    *at++ = static_cast<char>('0' + n / 10);
    *at++ = static_cast<char>('0' + n % 10);
  } else {
    at = std::to_chars(at, at + 20, n).ptr;
  }
  *at++ = '\r';
  *at++ = '\n';
  return at;
}

template <class Arguments>
void AppendArguments(std::string& out, const Arguments& command) {
  // Written in place into room made once for the whole command, without filling it first.
  std::size_t most = 24;
  for (const auto& arg : command) most += arg.size() + 24;
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + most, [&](char* data, std::size_t) {
    char* at = PutDecimal(data + start, '*', command.size());
    for (const auto& arg : command) {
      at = PutBytes(PutDecimal(at, '$', arg.size()), arg);
      *at++ = '\r';
      *at++ = '\n';
    }
    return static_cast<std::size_t>(at - data);
  });
}

}  // namespace

void AppendCommand(std::string& out, const Command& command) { AppendArguments(out, command); }

void AppendCommand(std::string& out, std::initializer_list<std::string_view> command) {
  AppendArguments(out, command);
}

void AppendSplitCommand(std::string& out, std::initializer_list<SplitArgument> command) {
  AppendArguments(out, command);
}

RespReader::Status RespReader::Parse(std::string_view in, std::size_t& consumed, Reply& out,
                                     std::string& error) {
  std::size_t pos = 0;
  consumed = 0;
  for (;;) {
    if (pos >= in.size()) return Status::NeedMore;
    const char marker = in[pos];
    if (marker != '+' && marker != '-' && marker != ':' && marker != '$' && marker != '*') {
      error = "unexpected byte " + Printable(marker) + " where a reply should start";
      return Status::Error;
    }
    const char* line_start = in.data() + pos + 1;
    const std::size_t avail = in.size() - pos - 1;
    const void* cr = std::memchr(line_start, '\r', avail);
    if (cr == nullptr) {
      if (avail > kMaxLine) {
        error = "reply line too long";
        return Status::Error;
      }
      return Status::NeedMore;
    }
    const std::size_t line_len = static_cast<const char*>(cr) - line_start;
    if (line_len + 1 >= avail) return Status::NeedMore;  // the '\n' has not arrived yet
    if (line_start[line_len + 1] != '\n') {
      error = "reply line not ended by CRLF";
      return Status::Error;
    }
    const std::string_view line(line_start, line_len);
    std::size_t next = pos + 1 + line_len + 2;

    // A reply outside any array is written straight into `out`, reusing the room its string
    // and elements already have; a member of an array is built apart and moved into it.
    Reply nested;
    Reply& item = stack_.empty() ? out : nested;
    if (&item == &out) {
      out.type = Reply::Type::Nil;
      out.integer = 0;
      out.str.clear();
      out.elements.clear();
    }
    bool complete = true;
    switch (marker) {
      case '+':
      case '-':
        item.type = marker == '+' ? Reply::Type::Status : Reply::Type::Error;
        item.str.assign(line);
        break;
      case ':':
        item.type = Reply::Type::Integer;
        if (!ParseInteger(line, item.integer)) {
          error = "bad integer reply";
          return Status::Error;
        }
        break;
      case '$': {
        std::int64_t len = 0;
        if (!ParseInteger(line, len) || len < -1 ||
            (len >= 0 && static_cast<std::uint64_t>(len) > kMaxBulk)) {
          error = "bad bulk length";
          return Status::Error;
        }
        if (len == -1) break;  // nil
        const std::size_t need = next + static_cast<std::size_t>(len) + 2;
        if (in.size() < need) return Status::NeedMore;
        if (in[need - 2] != '\r' || in[need - 1] != '\n') {
          error = "bulk string not ended by CRLF";
          return Status::Error;
        }
        item.type = Reply::Type::String;
        item.str.assign(in.data() + next, static_cast<std::size_t>(len));
        next = need;
        break;
      }
      case '*': {
        std::int64_t len = 0;
        if (!ParseInteger(line, len) || len < -1 ||
            len > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
          error = "bad array length";
          return Status::Error;
        }
        if (len == -1) break;  // nil array
        item.type = Reply::Type::Array;
        if (len > 0) {
          if (stack_.size() >= kMaxDepth) {
            error = "arrays nested too deeply";
            return Status::Error;
          }
          // Reserve only what the bytes at hand could hold, so a forged length costs nothing.
          Frame frame{Reply{}, static_cast<std::size_t>(len)};
          frame.array.type = Reply::Type::Array;
          frame.array.elements.reserve(std::min<std::size_t>(len, (in.size() - next) / 4 + 1));
          stack_.push_back(std::move(frame));
          complete = false;
        }
        break;
      }
      default:
        break;
    }
    pos = next;
    consumed = pos;
    if (!complete) continue;

    if (&item == &out) return Status::Done;
    // Hand the finished item to the enclosing array; close every array it completes.
    for (;;) {
      Frame& top = stack_.back();
      top.array.elements.push_back(std::move(item));
      if (--top.remaining > 0) break;
      Reply closed = std::move(top.array);
      stack_.pop_back();
      if (stack_.empty()) {
        out = std::move(closed);
        return Status::Done;
      }
      item = std::move(closed);
    }
  }
}

}  // namespace orv::platform::redis
