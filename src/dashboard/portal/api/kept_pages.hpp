#pragma once
// Portal pages rendered for nobody in particular (no developer signed in), kept for the next
// request that would render the same page: the same template set and template, the same
// request values (compared by their JSON text) and the very same shared values (a kept view's,
// held weakly: a value let go of since, or another one made at its address, never matches).
// What a page shows comes from its values alone (the templates' functions read nothing else),
// so a kept page is the page the values would render now. Pages whose values are gone are
// dropped when the next page is kept; at most kMaxKeptPages are kept.
//
//   std::string key;   // its room kept from one page to the next
//   if (KeptPageKeyInto(key, set, "indexPage", own_values, shared_values))
//     if (auto html = KeptPortalPages().Find(key)) ...
//   // else render, then KeptPortalPages().Keep(key, set, shared_values, html)
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/record/json.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::dashboard::portal::api {

inline constexpr std::size_t kMaxKeptPages = 256;
// Request values whose text is longer than this are not kept by (a form's own data, say).
inline constexpr std::size_t kMaxKeptPageValuesText = 4096;

using SharedValues = std::map<std::string, std::shared_ptr<const record::Json>, std::less<>>;

// The text a page is kept by: the template, the own values' text and the places of the
// template set and the shared values. None when the own values' text is too long.
std::optional<std::string> KeptPageKey(
    const std::shared_ptr<const platform::gotemplate::TemplateSet>& set, std::string_view name,
    const std::map<std::string, record::Json, std::less<>>& own, const SharedValues& shared);
// The same text written over `text`, which keeps its room (a page looked up and found costs
// no allocation); false (and `text` unusable) when the own values' text is too long.
bool KeptPageKeyInto(std::string& text,
                     const std::shared_ptr<const platform::gotemplate::TemplateSet>& set,
                     std::string_view name,
                     const std::map<std::string, record::Json, std::less<>>& own,
                     const SharedValues& shared);

class KeptPages {
 public:
  std::shared_ptr<const std::string> Find(std::string_view key) const;
  // Keeps the page rendered from the set and shared values that `key` was made of.
  void Keep(std::string key, const std::shared_ptr<const platform::gotemplate::TemplateSet>& set,
            const SharedValues& shared, std::shared_ptr<const std::string> html);

 private:
  struct Page {
    std::vector<std::weak_ptr<const void>> held;  // the template set and the shared values
    std::shared_ptr<const std::string> html;
  };
  static bool Live(const Page& page);

  // Looked up by the key's view, without a copy.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  mutable std::mutex mu_;
  std::unordered_map<std::string, Page, KeyHash, std::equal_to<>> pages_;
};

// The portal's kept pages.
KeptPages& KeptPortalPages();

}  // namespace orv::dashboard::portal::api
