#include "dashboard/portal/api/kept_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lib/record/json_text.hpp"

namespace orv::dashboard::portal::api {
namespace {

// Places and lengths go in as their bytes: the key is only ever compared whole, never read.
template <class T>
void AppendBytes(std::string& text, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  text.append(bytes, sizeof value);
}

void AppendPlace(std::string& text, const void* place) {
  AppendBytes(text, reinterpret_cast<std::uintptr_t>(place));
}

// A value's text, told apart from any other value's: a string (with its length) or a truth
// value as it is (most request values are), anything else as JSON.
void AppendValue(std::string& text, const record::Json& value) {
  if (value.is_string()) {
    const auto& chars = value.get_ref<const std::string&>();
    text += 's';
    AppendBytes(text, chars.size());
    text.append(chars);
  } else if (value.is_boolean()) {
    text.append(value.get<bool>() ? "b1" : "b0");
  } else {
    text.append("j").append(record::DumpJson(value));
  }
  text += '\n';
}

}  // namespace

bool KeptPageKeyInto(std::string& text,
                     const std::shared_ptr<const platform::gotemplate::TemplateSet>& set,
                     std::string_view name,
                     const std::map<std::string, record::Json, std::less<>>& own,
                     const SharedValues& shared) {
  text.assign(name).append("\n");
  AppendPlace(text, set.get());
  for (const auto& [name_of_value, value] : own) {
    text.append(name_of_value).append("=");
    AppendValue(text, value);
    if (text.size() > kMaxKeptPageValuesText) return false;
  }
  // Shared values after a mark no value's name begins with (each own value ends where its
  // form says).
  text += '\0';
  for (const auto& [name_of_value, value] : shared) {
    text.append(name_of_value).append("=");
    AppendPlace(text, value.get());
    text += '\n';
  }
  return true;
}

std::optional<std::string> KeptPageKey(
    const std::shared_ptr<const platform::gotemplate::TemplateSet>& set, std::string_view name,
    const std::map<std::string, record::Json, std::less<>>& own, const SharedValues& shared) {
  std::string text;
  if (!KeptPageKeyInto(text, set, name, own, shared)) return std::nullopt;
  return text;
}

bool KeptPages::Live(const Page& page) {
  return std::ranges::none_of(page.held, [](const auto& held) { return held.expired(); });
}

std::shared_ptr<const std::string> KeptPages::Find(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = pages_.find(key);
  if (it == pages_.end() || !Live(it->second)) return nullptr;
  return it->second.html;
}

void KeptPages::Keep(std::string key,
                     const std::shared_ptr<const platform::gotemplate::TemplateSet>& set,
                     const SharedValues& shared, std::shared_ptr<const std::string> html) {
  Page page{.held = {set}, .html = std::move(html)};
  for (const auto& [name_of_value, value] : shared) page.held.emplace_back(value);
  std::lock_guard lock(mu_);
  std::erase_if(pages_, [](const auto& kept) { return !Live(kept.second); });
  if (pages_.size() >= kMaxKeptPages) pages_.clear();
  pages_.insert_or_assign(std::move(key), std::move(page));
}

KeptPages& KeptPortalPages() {
  static KeptPages pages;
  return pages;
}

}  // namespace orv::dashboard::portal::api
