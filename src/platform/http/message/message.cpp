/*
 * Holds the state of a request and its answer, in a form a connection can reuse. Header fields are
 * views, into blocks the list owns or into text the caller keeps alive; blocks stay put until the
 * list is cleared, which keeps those views good. A request parses its query and form on first use
 * and caches them. A response gathers its body in its own buffer, optionally behind a shared part,
 * and the first write or WriteHeader fixes the status; streams, websockets and protocol switches
 * are only recorded here, for the caller of the handler to act on.
 */
#include "platform/http/message/message.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/files/sealed_memory_file.hpp"
#include "platform/http/message/cookie_pairs.hpp"
#include "platform/http/message/head_text.hpp"
#include "platform/http/message/kept_storage.hpp"
#include "platform/http/message/url.hpp"

namespace orv::platform::http {

// Add copies every text, so a copy of a list of views owns its text. `other` must not view text in
// this list's store, which Clear gives up first.
Headers& Headers::operator=(const Headers& other) {
  if (this == &other) return *this;
  Clear();
  fields_.reserve(other.fields_.size());
  for (const auto& f : other.All()) Add(f.name, f.value);
  return *this;
}

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualsIgnoreCase(f.name, name)) return f.value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualsIgnoreCase(f.name, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (EqualsIgnoreCase(f.name, name)) out.push_back(f.value);
  }
  return out;
}

template <class Pred>
void Headers::EraseFrom(std::size_t from, Pred drop) {
  fields_.erase(
      std::remove_if(fields_.begin() + static_cast<std::ptrdiff_t>(from), fields_.end(), drop),
      fields_.end());
}

namespace {
// The store grows in blocks of this size (or of one text's size, for a longer text); the first
// block is kept from one request to the next.
constexpr std::size_t kStoreBlockBytes = 1024;
constexpr std::size_t kKeptFields = 64;
constexpr std::size_t kFirstFields = 16;
}  // namespace

// Hands out bytes of the last block and opens a new one when its rest is too short: with 1000 of
// 1024 taken, a call for 100 leaves 24 unused, and one for 3000 gets a block of 3000. Growing
// `blocks_` moves the owning pointers, not the bytes.
char* Headers::Room(std::size_t size) {
  if (blocks_.empty() || blocks_.back().size - used_ < size) {
    // The block being filled stays where it is: fields point into it.
    const std::size_t block = std::max(kStoreBlockBytes, size);
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(block), block});
    used_ = 0;
  }
  char* at = blocks_.back().bytes.get() + used_;
  used_ += size;
  return at;
}

std::string_view Headers::Keep(std::string_view text) {
  if (text.empty()) return {};
  char* at = Room(text.size());
  lib::PutBytes(at, text);
  return {at, text.size()};
}

// The field keeps its place and the name as first spelled; the old value's bytes, if in the store,
// stay there until Clear.
bool Headers::ReplaceFirst(std::string_view name, std::string_view value) {
  const auto same = [&](const Field& f) { return EqualsIgnoreCase(f.name, name); };
  const auto it = std::find_if(fields_.begin(), fields_.end(), same);
  if (it == fields_.end()) return false;
  it->value = value;
  EraseFrom(static_cast<std::size_t>(it - fields_.begin()) + 1, same);
  return true;
}

void Headers::SetView(std::string_view name, std::string_view value) {
  if (!ReplaceFirst(name, value)) AddView(name, value);
}

void Headers::Set(std::string_view name, std::string_view value) {
  // The copies are made before the list changes: `name` or `value` may be one of its fields.
  const std::string_view kept_value = Keep(value);
  if (!ReplaceFirst(name, kept_value)) fields_.push_back({Keep(name), kept_value});
}

void Headers::Add(std::string_view name, std::string_view value) {
  // The name and the value side by side, taken from the store in one piece.
  const std::size_t size = name.size() + value.size();
  char* at = size == 0 ? nullptr : Room(size);
  lib::PutBytes(lib::PutBytes(at, name), value);
  // A new list takes room for a usual head at once rather than growing into it step by step.
  if (fields_.capacity() == 0) fields_.reserve(kFirstFields);
  fields_.push_back({std::string_view(name.empty() ? nullptr : at, name.size()),
                     std::string_view(value.empty() ? nullptr : at + name.size(), value.size())});
}

void Headers::ViewOf(const Headers& other) {
  if (this == &other) return;
  Clear();
  // With room for the fields a forwarded request usually gains.
  fields_.reserve(std::max(kFirstFields, other.fields_.size() + 4));
  fields_.assign(other.fields_.begin(), other.fields_.end());
}

void Headers::AddView(std::string_view name, std::string_view value) {
  if (fields_.capacity() == 0) fields_.reserve(kFirstFields);
  fields_.push_back({name, value});
}

void Headers::Del(std::string_view name) {
  EraseFrom(0, [&](const Field& f) { return EqualsIgnoreCase(f.name, name); });
}

// Views into the store are dead after this: a kept block is filled again from its start.
void Headers::Clear() {
  if (fields_.capacity() > kKeptFields) {
    std::vector<Field>().swap(fields_);
  } else {
    fields_.clear();
  }
  // The first block is kept when it is of the usual size; a longer text's block is not.
  if (!blocks_.empty()) {
    if (blocks_.front().size != kStoreBlockBytes) {
      blocks_.clear();
    } else {
      blocks_.resize(1);
    }
  }
  used_ = 0;
}

// Name and value are judged apart, and a text only partly in the range is left as it is.
// std::less_equal orders pointers into unrelated buffers, which plain <= need not do.
void Headers::CopyTextWithin(const char* begin, const char* end) {
  const auto within = [&](std::string_view text) {
    return !text.empty() && std::less_equal<>()(begin, text.data()) &&
           std::less_equal<>()(text.data() + text.size(), end);
  };
  for (auto& f : fields_) {
    if (within(f.name)) f.name = Keep(f.name);
    if (within(f.value)) f.value = Keep(f.value);
  }
}

ORV_COPY_MOVE_HERE(Request)

const Values& Request::QueryValues() const {
  // Parsed once and cached without a lock, so first calls from two threads at once would race.
  // Assigning `raw_query` directly afterwards leaves the old values in place; SetRawQuery drops
  // them.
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

// An empty result is cached too, so the method, Content-Type and body must be final before the
// first call.
const Values& Request::PostForm() const {
  if (!post_form_) {
    post_form_.emplace();
    std::string_view type = headers.Get("Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if ((method == "POST" || method == "PUT" || method == "PATCH") &&
        EqualsIgnoreCase(type, "application/x-www-form-urlencoded")) {
      *post_form_ = ParseQuery(body);
    }
  }
  return *post_form_;
}

// A key posted with an empty value returns that empty value; only a key absent from the form falls
// back to the query.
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
  peer_certificates_der.clear();
  params.clear();
  body_stream.reset();
  io_context = nullptr;
  prepared.reset();
  query_.reset();
  post_form_.reset();
}

void Request::SetRawQuery(std::string query) {
  // Without a '?', find gives npos, the minimum is the size and nothing is erased. "/a?x=1"
  // becomes "/a?y=2" for the query "y=2", and "/a" for an empty one.
  target.erase(std::min(target.find('?'), target.size()));
  if (!query.empty()) target += "?" + query;
  raw_query = std::move(query);
  query_.reset();
}

bool Request::IsWebSocketUpgrade() const {
  std::string_view upgrade = headers.Get("Upgrade");
  if (!EqualsIgnoreCase(upgrade, "websocket")) return false;
  std::string lower;
  for (auto v : headers.Values("Connection")) {
    for (char c : v)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // The comma keeps the end of one field and the start of the next from running together into a
    // match.
    lower.push_back(',');
  }
  return lower.find("upgrade") != std::string::npos;
}

// Later calls change nothing, so Write can pass `status_` each time: 200 on a first write without
// WriteHeader. The headers are not copied here; Header() does that before it lets them be changed.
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

// The swap leaves the caller's string with the body's old storage. When something is there
// already, the data is appended and so copied.
void Response::WriteOwned(std::string&& data) {
  if (!body_.empty() || HasShared()) return Write(data);
  Commit(status_);
  body_.swap(data);
}

std::string Response::TakeBodyStorage() {
  std::string storage;
  if (body_.empty() && !HasShared()) storage.swap(body_);
  return storage;
}

std::string_view Response::Body() const {
  if (!HasShared()) return body_;
  if (body_.empty()) return shared_view_;
  // The length alone tells whether the join is current, since until Reset the shared part stays
  // and `body_` only grows: 100 bytes shared and 20 written make 120, and 5 more written force a
  // new join, which may void a view returned earlier.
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
  // substr throws for an offset past the end, so the offset is clamped and gives an empty view; a
  // length past the end is cut by substr itself.
  std::string_view view = std::string_view(*bytes).substr(std::min(offset, bytes->size()), length);
  if (!body_.empty() || HasShared()) {  // appended to what is there already
    Write(view);
    return;
  }
  shared_view_ = view;
  shared_body_ = std::move(bytes);
}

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
  StartStream(std::move(start), StreamOptions{});
}

// Fixes neither status nor headers and calls nothing yet; a second call replaces both `start` and
// the options.
void Response::StartStream(std::function<void(std::shared_ptr<StreamWriter>)> start,
                           StreamOptions options) {
  stream_start_ = std::move(start);
  stream_options_ = options;
}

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
  // Given back outright, unlike `body_`, which may keep up to kKeptBytes of storage.
  joined_ = std::string();
  stream_start_ = nullptr;
  stream_options_ = StreamOptions{};
  websocket_.reset();
  switch_ = nullptr;
  completion_.reset();
  answering_later_ = false;
}

// Only a weak reference is kept, so the completion lives as long as its holders: while one has it,
// another call returns the same object and raises the count, and once all have let go a call makes
// a new one. With no maker, or one that returns null, the result is null and the count stays.
std::shared_ptr<AnswerCompletion> Response::AnswerLater() {
  if (auto existing = completion_.lock()) {
    ++answer_later_calls_;
    return existing;
  }
  if (!make_completion_) return nullptr;
  auto made = make_completion_();
  completion_ = made;
  answering_later_ = made != nullptr;
  if (made) ++answer_later_calls_;
  return made;
}

}  // namespace orv::platform::http
