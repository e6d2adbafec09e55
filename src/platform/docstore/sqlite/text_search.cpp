/*
 * Gathers a document's strings into one newline-separated text, and turns a search string into an
 * FTS5 query. TextContent walks the paths named by the index keys; FtsQuery scans the search once,
 * sorts what it meets into terms, phrases and negated terms, then joins them, each quoted. Neither
 * keeps state between calls.
 */
#include "platform/docstore/sqlite/text_search.hpp"

#include <vector>

#include "platform/docstore/query/path.hpp"

namespace orv::platform::docstore {

namespace {

// Member names are left out. The newline keeps the last word of one string from running into the
// first word of the next.
void CollectStrings(const Value& v, std::string& out) {
  if (v.IsString()) {
    if (!out.empty()) out.push_back('\n');
    out += v.AsString();
  } else if (v.IsArray()) {
    for (const auto& e : v.AsArray()) CollectStrings(e, out);
  } else if (v.IsDocument()) {
    for (const auto& f : v.AsDocument()) CollectStrings(f.value, out);
  }
}

// A doubled quote stays inside the FTS5 string (a"b becomes "a""b"), and quoting makes words such
// as AND or NOT plain text rather than operators.
std::string QuoteFts(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Bytes from 0x80 up count as word characters, so a UTF-8 letter of several bytes is not split.
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c >= 0x80 || c == '_'; }

}  // namespace

std::string TextContent(const Document& doc, const Document& text_keys) {
  std::string out;
  for (const auto& k : text_keys) {
    if (k.key == "$**") {
      for (const auto& f : doc) CollectStrings(f.value, out);
      continue;
    }
    auto parts = SplitPath(k.key);
    VisitQueryPathInDoc(doc, parts, 0, false, [&](const Value* v) {
      if (v && (v->IsString() || v->IsArray())) {
        if (v->IsString())
          CollectStrings(*v, out);
        else
          for (const auto& e : v->AsArray())
            if (e.IsString()) CollectStrings(e, out);
      }
      return false;
    });
  }
  return out;
}

std::optional<std::string> FtsQuery(std::string_view search) {
  std::vector<std::string> terms, phrases, negated;
  std::size_t i = 0;
  while (i < search.size()) {
    unsigned char c = static_cast<unsigned char>(search[i]);
    if (c == '"') {
      std::size_t end = search.find('"', i + 1);
      if (end == std::string_view::npos) end = search.size();
      std::string_view phrase = search.substr(i + 1, end - i - 1);
      if (!phrase.empty()) phrases.emplace_back(phrase);
      // After an unclosed quote this is one past the size, which ends the loop.
      i = end + 1;
      continue;
    }
    bool negate =
        c == '-' && i + 1 < search.size() && IsWordChar(static_cast<unsigned char>(search[i + 1]));
    if (negate) ++i;
    if (!IsWordChar(static_cast<unsigned char>(search[i]))) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < search.size() && IsWordChar(static_cast<unsigned char>(search[i]))) ++i;
    (negate ? negated : terms).emplace_back(search.substr(start, i - start));
  }
  std::string positive;
  if (!phrases.empty()) {
    // With phrases, a document must hold every phrase; the loose terms only rank.
    for (const auto& p : phrases) {
      if (!positive.empty()) positive += " AND ";
      positive += QuoteFts(p);
    }
  } else {
    for (const auto& t : terms) {
      if (!positive.empty()) positive += " OR ";
      positive += QuoteFts(t);
    }
  }
  // NOT in FTS5 needs a left operand, so negated terms alone make no query.
  if (positive.empty()) return std::nullopt;
  // NOT binds tighter than AND and OR, hence the parentheses: red car -old becomes ("red" OR
  // "car") NOT "old".
  std::string query = "(" + positive + ")";
  for (const auto& n : negated) query += " NOT " + QuoteFts(n);
  return query;
}

}  // namespace orv::platform::docstore
