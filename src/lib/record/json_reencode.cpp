#include "lib/record/json_reencode.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/record/json.hpp"

namespace orv::record {
namespace {

struct Member {
  std::string name;
  std::string value;  // compact JSON text
};

// One open array or object.
struct Frame {
  bool object = false;
  std::string text;             // an array's elements so far, from its '['
  std::vector<Member> members;  // an object's members so far
  std::string name;             // an object's member whose value comes next
};

// Writes each value as the parser reports it, holding only the open containers; objects
// are written when they close, once their members can be put in order.
class Reencoder {
 public:
  Reencoder(const std::function<bool(std::string_view)>& replace, std::string_view replacement)
      : replace_(replace) {
    AppendJsonString(replacement_, replacement);
  }

  std::string& Result() { return result_; }

  bool null() {
    if (skipping_ > 0) return true;
    replace_next_ = false;  // a replaced member that holds null stays null
    Slot() += "null";
    return true;
  }
  bool boolean(bool v) {
    return Scalar([&](std::string& out) { out += v ? "true" : "false"; });
  }
  bool number_integer(Json::number_integer_t v) {
    return Scalar([&](std::string& out) { AppendJsonInt(out, v); });
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    return Scalar([&](std::string& out) { AppendJsonUint(out, v); });
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) {
    return Scalar([&](std::string& out) { AppendJsonDouble(out, v); });
  }
  bool string(Json::string_t& v) {
    return Scalar([&](std::string& out) { AppendJsonString(out, v); });
  }
  bool binary(Json::binary_t&) {
    return Scalar([](std::string& out) { out += "null"; });
  }

  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool key(Json::string_t& name) {
    if (skipping_ > 0) return true;
    replace_next_ = replace_(name);
    stack_.back().name = std::move(name);
    return true;
  }
  bool end_object() {
    if (skipping_ > 0) return Close();
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    auto& members = frame.members;
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.name < b.name; });
    std::string out = "{";
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Of equal names the last one counts, as in a parsed document.
      if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, members[i].name);
      out += ':';
      out += members[i].value;
    }
    out += '}';
    Place(std::move(out));
    return true;
  }
  bool end_array() {
    if (skipping_ > 0) return Close();
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    frame.text += ']';
    Place(std::move(frame.text));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Where the next value goes: the open array, a new member of the open object, or the result.
  std::string& Slot() {
    if (stack_.empty()) return result_;
    Frame& top = stack_.back();
    if (!top.object) {
      if (top.text.size() > 1) top.text += ',';
      return top.text;
    }
    top.members.push_back({std::move(top.name), {}});
    return top.members.back().value;
  }

  void Place(std::string&& text) {
    std::string& out = Slot();
    if (out.empty()) {
      out = std::move(text);
    } else {
      out += text;
    }
  }

  template <class Write>
  bool Scalar(Write write) {
    if (skipping_ > 0) return true;
    if (std::exchange(replace_next_, false)) {
      Slot() += replacement_;
    } else {
      write(Slot());
    }
    return true;
  }

  bool Open(bool object) {
    if (skipping_ > 0 || std::exchange(replace_next_, false)) {
      // A replaced container is read to its end and written as the replacement.
      ++skipping_;
      return true;
    }
    Frame frame;
    frame.object = object;
    if (!object) frame.text = "[";
    stack_.push_back(std::move(frame));
    return true;
  }

  bool Close() {
    if (--skipping_ == 0) Slot() += replacement_;
    return true;
  }

  const std::function<bool(std::string_view)>& replace_;
  std::string replacement_;
  std::vector<Frame> stack_;
  std::string result_;
  int skipping_ = 0;
  bool replace_next_ = false;
};

}  // namespace

Result<std::string> ReencodeJson(std::string_view text,
                                 const std::function<bool(std::string_view name)>& replace,
                                 std::string_view replacement) {
  if (auto depth = CheckJsonDepth(text); !depth) return std::unexpected(depth.error());
  Reencoder reencoder(replace, replacement);
  if (!Json::sax_parse(text.begin(), text.end(), &reencoder, Json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return Fail("invalid character in JSON text", ErrorKind::kInvalidArgument);
  }
  return std::move(reencoder.Result());
}

}  // namespace orv::record
