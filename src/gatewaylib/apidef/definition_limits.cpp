#include "gatewaylib/apidef/definition_limits.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "lib/record/json.hpp"

namespace orv::gatewaylib::apidef {
namespace {

// A member name longer than this is cut in the error.
constexpr std::size_t kMaxNameInError = 100;

enum class Place { kOther, kVersionData, kVersions, kVersion };

struct Frame {
  bool object = false;
  Place place = Place::kOther;
  std::size_t entries = 0;
  std::string member;       // the member name this container stands under ("[]" in a list)
  std::string key;          // in an object: the member name last read
  bool expect_key = false;  // in an object: the next string is a member name
  bool in_paths = false;    // under a version's "paths" or "extended_paths"
  std::size_t version = 0;  // with in_paths: the stack index of that version's frame
  std::size_t paths = 0;    // of a version: its path entries so far
};

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class Scanner {
 public:
  Status Run(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      switch (c) {
        case '"': {
          const std::size_t end = StringEnd(text, i);
          std::string_view body = text.substr(i + 1, end - i - 1);
          if (!stack_.empty() && stack_.back().object && stack_.back().expect_key) {
            stack_.back().key.assign(body.substr(0, kMaxNameInError));
            stack_.back().expect_key = false;
          } else if (auto counted = CountValue(); !counted) {
            return counted;
          }
          i = end;
          break;
        }
        case '{':
        case '[':
          if (auto counted = CountValue(); !counted) return counted;
          // Deeper text is the parser's to refuse; nothing here grows with its depth.
          if (stack_.size() >= static_cast<std::size_t>(record::kMaxJsonDepth)) return Ok();
          Push(c == '{');
          break;
        case '}':
        case ']':
          if (!stack_.empty()) stack_.pop_back();
          break;
        case ',':
          if (!stack_.empty() && stack_.back().object) stack_.back().expect_key = true;
          break;
        case ':':
        case ' ':
        case '\t':
        case '\n':
        case '\r':
          break;
        default:
          // A number or a literal: one value, however many characters it has.
          if (auto counted = CountValue(); !counted) return counted;
          while (i + 1 < text.size() && !IsDelimiter(text[i + 1])) ++i;
          break;
      }
    }
    return Ok();
  }

 private:
  static bool IsDelimiter(char c) {
    return c == ',' || c == '}' || c == ']' || c == ':' || c == ' ' || c == '\t' || c == '\n' ||
           c == '\r' || c == '"' || c == '{' || c == '[';
  }

  // The index of the quote that closes the string opened at `open` (the text's end when none).
  static std::size_t StringEnd(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        return i;
      }
    }
    return text.size();
  }

  // A value begins in the innermost container.
  Status CountValue() {
    if (stack_.empty()) return Ok();
    Frame& frame = stack_.back();
    ++frame.entries;
    const std::size_t top = stack_.size() - 1;
    if (frame.place == Place::kVersions) {
      if (frame.entries > kMaxVersions) return TooMany(top, kMaxVersions, "entries");
    } else if (frame.entries > kMaxListEntries) {
      return TooMany(top, kMaxListEntries, "entries");
    }
    if (frame.in_paths && !frame.object) {
      if (++stack_[frame.version].paths > kMaxPathsPerVersion) {
        return TooMany(frame.version, kMaxPathsPerVersion, "paths");
      }
    }
    return Ok();
  }

  // The refusal for the container at `index` of the stack, named by its members' path.
  Status TooMany(std::size_t index, std::size_t limit, std::string_view what) const {
    std::string name = "api_definition";
    for (std::size_t i = 1; i <= index; ++i) {
      if (stack_[i].member != "[]") name += '.';
      name += stack_[i].member;
    }
    return std::unexpected(Error(
        fmt::format("API object validation failed: '{}' holds more than {} {}", name, limit, what),
        ErrorKind::kInvalidArgument));
  }

  void Push(bool object) {
    Frame frame;
    frame.object = object;
    frame.expect_key = object;
    if (stack_.empty()) {
      stack_.push_back(std::move(frame));
      return;
    }
    const Frame& parent = stack_.back();
    const std::string_view key = parent.object ? std::string_view(parent.key) : "[]";
    frame.member = key;
    frame.in_paths = parent.in_paths;
    frame.version = parent.version;
    if (parent.object) {
      if (stack_.size() == 1 && EqualsFolded(key, "version_data")) {
        frame.place = Place::kVersionData;
      } else if (parent.place == Place::kVersionData && EqualsFolded(key, "versions")) {
        frame.place = Place::kVersions;
      } else if (parent.place == Place::kVersions) {
        frame.place = Place::kVersion;
      } else if (parent.place == Place::kVersion &&
                 (EqualsFolded(key, "paths") || EqualsFolded(key, "extended_paths"))) {
        frame.in_paths = true;
        frame.version = stack_.size() - 1;
      }
    }
    stack_.push_back(std::move(frame));
  }

  std::vector<Frame> stack_;
};

}  // namespace

Status CheckDefinitionLimits(std::string_view definition) { return Scanner().Run(definition); }

}  // namespace orv::gatewaylib::apidef
