/*
 * Remembers answers about one request so that later steps need not work them out again. The key
 * hash and the path rules are stored with their inputs, which are compared before reuse. For the
 * rules, one string holds method, path and an optional separate relative path back to back, with
 * sizes marking the parts, so PathRulesFor has to run before either KeepRelativePath. Returned
 * views point into these strings and last only until the next call that rewrites them.
 */
#include "gatewaylib/ctx/request_facts.hpp"

#include "gatewaylib/request/real_ip.hpp"

namespace orv::gatewaylib::ctx {

const std::string& RequestFacts::ClientAddress(const platform::http::Request& request) const {
  if (!client_known_ || client_from_headers_) {
    request::ClientAddress found = request::FindClientAddress(request);
    client_ = std::move(found.host);
    client_from_headers_ = found.from_headers;
    client_known_ = true;
  }
  return client_;
}

std::string_view RequestFacts::KeptKeyHash(std::string_view key) const {
  const std::string_view kept = kept_key_hash_;
  // The size is compared as well as the prefix, since key and hash sit in one string: with
  // org1alice kept, org1alicf fails on the text and org1alice2 on the size.
  if (kept.empty() || kept_key_size_ != key.size() || kept.substr(0, kept_key_size_) != key) {
    return {};
  }
  return kept.substr(kept_key_size_);
}

void RequestFacts::KeepKeyHash(std::string_view key, std::string_view hash) {
  kept_key_hash_.assign(key);
  kept_key_hash_.append(hash);
  kept_key_size_ = key.size();
}

RequestFacts::PathRules& RequestFacts::PathRulesFor(const apidef::APIDefinition* api,
                                                    const apidef::VersionInfo* version,
                                                    std::string_view path,
                                                    std::string_view method) const {
  const std::string_view text = rules_text_;
  // Both sizes count because the joined text is ambiguous: GET with /api/a and GE with T/api/a
  // give the same characters. A null API never matches, so it starts afresh on each call.
  const bool same = api != nullptr && rules_api_ == api && rules_version_ == version &&
                    rules_method_size_ == method.size() && rules_path_size_ == path.size() &&
                    text.substr(0, method.size()) == method &&
                    text.substr(method.size(), path.size()) == path;
  if (!same) {
    rules_api_ = api;
    rules_version_ = version;
    rules_text_.assign(method);
    rules_text_.append(path);
    rules_method_size_ = method.size();
    rules_path_size_ = path.size();
    relative_size_ = 0;
    // Clearing the bits is enough; stale entries in `first` are not valid without their bit.
    rules_.looked = 0;
  }
  return rules_;
}

std::string_view RequestFacts::RelativePath() const {
  return std::string_view(rules_text_).substr(relative_at_, relative_size_);
}

std::string_view RequestFacts::KeepRelativePath(std::size_t at) const {
  // For GET and /api/a, `at` 4 gives offset 3 + 4 = 7 and size 6 - 4 = 2: the view "/a".
  relative_at_ = rules_method_size_ + at;
  relative_size_ = rules_path_size_ - at;
  return RelativePath();
}

std::string_view RequestFacts::KeepRelativePath(std::string_view rooted) const {
  // Cuts off a separate path left by an earlier call, so that repeated calls do not pile up text.
  rules_text_.resize(rules_method_size_ + rules_path_size_);
  rules_text_.append(rooted);
  relative_at_ = rules_method_size_ + rules_path_size_;
  relative_size_ = rooted.size();
  return RelativePath();
}

}  // namespace orv::gatewaylib::ctx
