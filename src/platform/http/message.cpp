/*
 * Implements the header list, the request's lookups and the response's body and status. Headers
 * keeps used slots in fields_ beyond size_, so that a cleared or shortened list can take new
 * fields without allocating. Request parses its query and form on first use and remembers the
 * result until Clear. Response settles its status at the first write and holds a body as own text,
 * as shared bytes it refers to, or as both, which Body joins on demand.
 */
#include "platform/http/message.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "platform/files/sealed_memory_file.hpp"
#include "platform/http/cookie_pairs.hpp"
#include "platform/http/kept_storage.hpp"
#include "platform/http/url.hpp"

namespace orv::platform::http {

namespace {
// Names and the tokens compared here are ASCII: only A-Z have another case.
constexpr std::array<unsigned char, 256> MakeLowerTable() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] =
        static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return table;
}
constexpr auto kLower = MakeLowerTable();
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto* x = reinterpret_cast<const unsigned char*>(a.data());
  const auto* y = reinterpret_cast<const unsigned char*>(b.data());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Equal bytes skip the table; it is looked up only where the two differ.
    if (x[i] != y[i] && kLower[x[i]] != kLower[y[i]]) return false;
  }
  return true;
}

// Adds field by field instead of copying the vector, so this list's kept slots are reused. The
// self check matters because Clear would empty the source.
Headers& Headers::operator=(const Headers& other) {
  if (this == &other) return *this;
  Clear();
  for (const auto& f : other.All()) Add(f.name, f.value);
  return *this;
}

// The first match wins. An absent field and one with an empty value both give an empty view.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& f : All()) {
    if (EqualsIgnoreCase(f.name, name)) return f.value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  const auto all = All();
  return std::any_of(all.begin(), all.end(),
                     [&](const Field& f) { return EqualsIgnoreCase(f.name, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : All()) {
    if (EqualsIgnoreCase(f.name, name)) out.push_back(f.value);
  }
  return out;
}

// Drops matching fields from index from on, keeping the others in order. Only size_ shrinks: the
// slots behind it stay in fields_ for Add to reuse.
template <class Pred>
void Headers::EraseFrom(std::size_t from, Pred drop) {
  const auto first = fields_.begin() + static_cast<std::ptrdiff_t>(from);
  const auto last = fields_.begin() + static_cast<std::ptrdiff_t>(size_);
  size_ = static_cast<std::size_t>(std::remove_if(first, last, drop) - fields_.begin());
}

// Replaces the first match where it stands and removes later ones: setting A to 9 in A=1, B=2, A=3
// gives A=9, B=2. Without a match the field is added at the end.
void Headers::Set(std::string_view name, std::string_view value) {
  const auto same = [&](const Field& f) { return EqualsIgnoreCase(f.name, name); };
  const auto all = All();
  const auto it = std::find_if(all.begin(), all.end(), same);
  if (it == all.end()) return Add(name, value);
  const auto at = static_cast<std::size_t>(it - all.begin());
  fields_[at].value.assign(value);
  EraseFrom(at + 1, same);
}

namespace {

// `into` holding `text`, in the storage it has when that is big enough (as it is for the kept
// slot of a usual field): a plain copy, without the general assignment's cases.
void CopyInto(std::string& into, std::string_view text) {
  // The size handed to the operation may be more than asked for (the storage's new capacity):
  // the text's own length is what is copied and kept.
  into.resize_and_overwrite(text.size(), [&](char* data, std::size_t) {
    // An empty view may have a null pointer, which memmove must not be given even for zero bytes.
    if (!text.empty()) std::memmove(data, text.data(), text.size());
    return text.size();
  });
}

}  // namespace

void Headers::Add(std::string_view name, std::string_view value) {
  if (size_ == fields_.size()) {
    // Copied before the list may move: `name` or `value` may be one of its own fields.
    fields_.push_back({std::string(name), std::string(value)});
  } else {
    // A kept slot lies beyond the fields: no view handed out points into it.
    CopyInto(fields_[size_].name, name);
    CopyInto(fields_[size_].value, value);
  }
  ++size_;
}

void Headers::Del(std::string_view name) {
  EraseFrom(0, [&](const Field& f) { return EqualsIgnoreCase(f.name, name); });
}

// Keeps storage for the next message, but within bounds: a list of more than 64 slots is freed
// whole, and in a smaller one a name or value with room for over 4096 bytes gives it up.
void Headers::Clear() {
  constexpr std::size_t kKeptFields = 64;
  constexpr std::size_t kKeptFieldBytes = 4096;
  if (fields_.size() > kKeptFields) {
    std::vector<Field>().swap(fields_);
  } else {
    for (std::size_t i = 0; i < size_; ++i) {
      if (fields_[i].name.capacity() > kKeptFieldBytes) std::string().swap(fields_[i].name);
      if (fields_[i].value.capacity() > kKeptFieldBytes) std::string().swap(fields_[i].value);
    }
  }
  size_ = 0;
}

// Parsed once, so a change to raw_query after the first call is not seen until Clear drops the
// result.
const Values& Request::QueryValues() const {
  if (!query_) query_ = ParseQuery(raw_query);
  return *query_;
}

std::string Request::Query(std::string_view key) const {
  const auto& q = QueryValues();
  auto it = q.find(std::string(key));
  if (it == q.end() || it->second.empty()) return {};
  return it->second.front();
}

bool Request::HasQuery(std::string_view key) const {
  return QueryValues().contains(std::string(key));
}

const Values& Request::PostForm() const {
  if (!post_form_) {
    // Filled in even when the body is no form, so that an empty result is remembered too.
    post_form_.emplace();
    std::string_view type = headers.Get("Content-Type");
    // Cuts off parameters such as "; charset=utf-8". Without a semicolon find gives npos, and
    // substr keeps the whole value.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if ((method == "POST" || method == "PUT" || method == "PATCH") &&
        EqualsIgnoreCase(type, "application/x-www-form-urlencoded")) {
      *post_form_ = ParseQuery(body);
    }
  }
  return *post_form_;
}

// A form field comes before a query value of the same name, even when the form's value is an empty
// string.
std::string Request::FormValue(std::string_view key) const {
  std::string k(key);
  if (auto it = PostForm().find(k); it != PostForm().end() && !it->second.empty()) {
    return it->second.front();
  }
  return Query(key);
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  std::optional<std::string> first;
  detail::ForEachCookie(headers, name, [&](std::string_view value) {
    first.emplace(value);
    return true;
  });
  return first;
}

std::vector<std::string> Request::CookieValues(std::string_view name) const {
  std::vector<std::string> values;
  detail::ForEachCookie(headers, name, [&](std::string_view value) {
    values.emplace_back(value);
    return false;
  });
  return values;
}

// Unlike header names, parameter names must match in case; an unknown one gives an empty view.
std::string_view Request::Param(std::string_view name) const {
  for (const auto& p : params) {
    if (p.name == name) return p.value;
  }
  return {};
}

void Request::Clear() {
  method.clear();
  target.clear();
  path.clear();
  raw_query.clear();
  version = 11;
  headers.Clear();
  detail::ClearKeepingSmallStorage(body);
  remote_addr.clear();
  tls = false;
  server_name.clear();
  params.clear();
  // Without these two resets the next request would be answered from this one's parsed values.
  query_.reset();
  post_form_.reset();
}

bool Request::IsWebSocketUpgrade() const {
  std::string_view upgrade = headers.Get("Upgrade");
  if (!EqualsIgnoreCase(upgrade, "websocket")) return false;
  std::string lower;
  for (auto v : headers.Values("Connection")) {
    for (char c : v)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // The comma keeps separate Connection fields apart, so "up" and "grade" do not join into
    // "upgrade".
    lower.push_back(',');
  }
  return lower.find("upgrade") != std::string::npos;
}

// The first status stays: WriteHeader(404) after a Write changes nothing, because that Write has
// already committed the status.
void Response::Commit(int status) {
  if (committed_) return;
  committed_ = true;
  status_ = status;
}

void Response::WriteHeader(int status) { Commit(status); }

void Response::Write(std::string_view data) {
  Commit(status_);
  body_.append(data);
}

// Shared bytes come before own text. The join is rebuilt when its size no longer fits: with 100
// shared and 20 own bytes it holds 120, and 5 more written make it 125 at the next call. A later
// write can therefore invalidate a view returned earlier.
std::string_view Response::Body() const {
  if (!HasShared()) return body_;
  if (body_.empty()) return shared_view_;
  if (joined_.size() != shared_view_.size() + body_.size()) {
    joined_.assign(shared_view_);
    joined_.append(body_);
  }
  return joined_;
}

void Response::WriteShared(std::shared_ptr<const std::string> bytes, std::size_t offset,
                           std::size_t length) {
  Commit(status_);
  if (!bytes) return;
  // substr throws for an offset past the end, so the offset is capped: 12 in a 10-byte string
  // becomes 10 and gives an empty view. A length that is too long is cut by substr itself.
  std::string_view view = std::string_view(*bytes).substr(std::min(offset, bytes->size()), length);
  if (!body_.empty() || HasShared()) {  // appended to what is there already
    Write(view);
    return;
  }
  shared_view_ = view;
  // Keeps the string alive for shared_view_; moving the pointer does not move the bytes.
  shared_body_ = std::move(bytes);
}

// Works like WriteShared for a whole file: the bytes are referred to when the body is still empty,
// and copied behind it otherwise. A null file still commits the status.
void Response::WriteSharedFile(std::shared_ptr<const files::SealedMemoryFile> file) {
  Commit(status_);
  if (!file) return;
  if (!body_.empty() || HasShared()) {  // appended to what is there already
    Write(file->Bytes());
    return;
  }
  shared_view_ = file->Bytes();
  shared_file_ = std::move(file);
}

void Response::StartStream(std::function<void(std::shared_ptr<StreamWriter>)> start) {
  stream_start_ = std::move(start);
}

// The handlers are kept only for an upgrade request; on false the response is unchanged.
bool Response::AcceptWebSocket(const Request& request, WebSocketHandlers handlers) {
  if (!request.IsWebSocketUpgrade()) return false;
  websocket_ = std::move(handlers);
  return true;
}

void Response::Reset() {
  status_ = 200;
  committed_ = false;
  sent_kept_ = false;
  headers_.Clear();
  sent_headers_.Clear();
  detail::ClearKeepingSmallStorage(body_);
  shared_body_.reset();
  shared_file_.reset();
  shared_view_ = {};
  // Has to be emptied: Body compares sizes only, so a later answer of the same total length would
  // get this one's text.
  joined_ = std::string();
  stream_start_ = nullptr;
  websocket_.reset();
}

}  // namespace orv::platform::http
